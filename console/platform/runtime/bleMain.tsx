// The Bluetooth window's start-up: the texts, the bridge, the preferences and host information,
// then the Bluetooth workbench in stand-alone mode. A failed bootstrap leaves the defaults and
// still shows the workbench, with its close button.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Theme } from "@carbon/react";
import { createDesktopBridge, setDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import { applyUiScale, resolveTheme } from "./shellSettings";
import { applyStoredLocale, initTexts } from "./texts";
import { shellStore } from "./store/shellStore";
import { followSystemColourScheme } from "./store/startShell";
import { useShell } from "../../components/layout/useShell";
import { BleWorkbench } from "../../components/ble/BleWorkbench";
import type { BleBridge } from "../../components/ble/bleWorkbenchModel";
import { useThemeZone } from "../../components/layout/themeZone";
import "../../styles/console.css";
import "../../styles/fonts.css";
import "../../components/layout/workbench.scss";

// What the page works through when no bridge could be made: every Bluetooth call fails with
// the start-up's own error, so the workbench shows its failure and retry like any other.
function unreachableBridge(cause: unknown): BleBridge {
  const fail = () => Promise.reject(cause instanceof Error ? cause : new Error(String(cause)));
  return {
    bleScanStart: fail,
    bleScanStop: fail,
    bleConnect: fail,
    bleWifiScan: fail,
    bleWifiProvision: fail,
    bleDisconnect: fail,
    bleStatus: fail,
    onBleEvent: () => Promise.resolve(() => undefined),
  };
}

// A failed step leaves the defaults (language, theme, scale) and the workbench still starts.
async function bootstrapBle(): Promise<{ bridge: BleBridge; ready: boolean }> {
  initTexts();
  document.documentElement.dataset.gcsBleWindow = "true";
  const state = shellStore.getState();
  let bridge: DesktopBridge | null = null;
  try {
    bridge = await createDesktopBridge();
    setDesktopBridge(bridge);
    const [settings, hostInfo] = await Promise.all([bridge.loadSettings(), bridge.getHostInfo()]);
    applyUiScale(settings.uiScalePercent);
    await applyStoredLocale(settings.locale);
    state.setLocale(settings.locale);
    state.setThemeMode(settings.themeMode);
    state.setUiScalePercent(settings.uiScalePercent);
    state.setHostInfo(hostInfo);
    return { bridge, ready: true };
  } catch (error) {
    console.error("Bluetooth workbench bootstrap failed", error);
    return { bridge: bridge ?? unreachableBridge(error), ready: false };
  } finally {
    state.syncResolvedTheme(resolveTheme(shellStore.getState().themeMode, window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? null));
    followSystemColourScheme(shellStore);
  }
}

// The Bluetooth window closes through its host; a plain browser tab just closes itself.
async function closeBleWindow(): Promise<void> {
  const host = typeof window !== "undefined" ? window.vantorHost : undefined;
  if (host) await host.invoke("close_ble_workbench_window", {});
  else window.close();
}

function BlePage({ bridge, ready }: { bridge: BleBridge; ready: boolean }) {
  const zone = useThemeZone(useShell((s) => s.resolvedTheme));
  return (
    <Theme theme={zone} className="gcs-app" data-ble={ready ? "ready" : "failed"}>
      <BleWorkbench bridge={bridge} closeWindow={closeBleWindow} standalone />
    </Theme>
  );
}

const element = document.getElementById("root");
if (element) {
  void bootstrapBle().then(({ bridge, ready }) => {
    try {
      createRoot(element).render(
        <StrictMode>
          <BlePage bridge={bridge} ready={ready} />
        </StrictMode>,
      );
    } catch (error) {
      console.error("Bluetooth workbench failed to start", error);
    }
  });
}
