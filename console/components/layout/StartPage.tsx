import type { AppShellSettings } from "../../platform/runtime/shellSettings";
import type { HostInfo } from "../../platform/bridge/records";

export type BridgeKind = "host" | "gateway" | "fixture";

export interface StartState {
  phase: "starting" | "running" | "failed";
  bridgeKind?: BridgeKind;
  hostInfo?: HostInfo;
  settings?: AppShellSettings;
  gatewayPort?: number;
  failure?: string;
  refused?: boolean;
}

const BRIDGE_TEXT: Record<BridgeKind, string> = {
  host: "Desktop host",
  gateway: "Embedded gateway",
  fixture: "In-page preview (no back end)",
};

// The start page until the workbench lands: which bridge the console runs on, or why it
// could not start.
export function StartPage({ state }: { state: StartState }) {
  if (state.phase === "failed") {
    return (
      <main className="gcs-start" role="alert" data-startup="failed" data-refused={state.refused ? "true" : "false"}>
        <div className="eyebrow">VantorGCS</div>
        <h1>{state.refused ? "网关拒绝访问" : "地面站启动失败"}</h1>
        <p>{state.refused ? "The gateway refused this browser: open the LAN address with its access token." : "必要资源未能完整加载"}</p>
        <p className="failure" data-testid="startup-failure">{state.failure}</p>
        <button type="button" onClick={() => window.location.reload()}>
          重新加载
        </button>
      </main>
    );
  }
  if (state.phase === "starting") {
    return (
      <main className="gcs-start" data-startup="starting">
        <div className="eyebrow">VantorGCS</div>
        <h1>正在启动地面站</h1>
      </main>
    );
  }
  const kind = state.bridgeKind ?? "fixture";
  return (
    <main className="gcs-start" data-startup="running" data-bridge={kind}>
      <div className="eyebrow">VantorGCS</div>
      <h1>Ground station ready</h1>
      <p data-testid="bridge-kind">{BRIDGE_TEXT[kind]}</p>
      {kind === "gateway" && state.gatewayPort !== undefined && (
        <p data-testid="gateway-port">Served by the embedded gateway on port {state.gatewayPort}.</p>
      )}
      {state.hostInfo && (
        <p data-testid="host-info">
          {state.hostInfo.platform} · {state.hostInfo.appVersion}
        </p>
      )}
      {state.settings && <p data-testid="locale">{state.settings.locale}</p>}
    </main>
  );
}
