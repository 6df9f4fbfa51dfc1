// The Bluetooth window's start-up: the texts, the bridge, the preferences and host information,
// then the Bluetooth workbench in stand-alone mode. A failed bootstrap leaves the defaults.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Theme } from "@carbon/react";
import { createDesktopBridge, setDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import { applyUiScale, resolveTheme } from "./shellSettings";
import { applyStoredLocale, initTexts } from "./texts";
import { shellStore } from "./store/shellStore";
import { useShell } from "../../components/layout/useShell";
import { BleWorkbench } from "../../components/ble/BleWorkbench";
import { useThemeZone } from "../../components/layout/themeZone";
import "../../styles/console.css";
import "../../styles/fonts.css";
import "../../components/layout/workbench.scss";

async function bootstrapBle(): Promise<DesktopBridge | null> {
  initTexts();
  document.documentElement.dataset.gcsBleWindow = "true";
  try {
    const bridge = await createDesktopBridge();
    setDesktopBridge(bridge);
    const [settings, hostInfo] = await Promise.all([bridge.loadSettings(), bridge.getHostInfo()]);
    applyUiScale(settings.uiScalePercent);
    await applyStoredLocale(settings.locale);
    const state = shellStore.getState();
    state.setLocale(settings.locale);
    state.setThemeMode(settings.themeMode);
    state.setUiScalePercent(settings.uiScalePercent);
    state.syncResolvedTheme(resolveTheme(settings.themeMode, window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? null));
    state.setHostInfo(hostInfo);
    return bridge;
  } catch (error) {
    console.error("Bluetooth workbench bootstrap failed", error);
    return null;
  }
}

// The Bluetooth window closes through its host; a plain browser tab just closes itself.
async function closeBleWindow(): Promise<void> {
  const host = typeof window !== "undefined" ? window.vantorHost : undefined;
  if (host) await host.invoke("close_ble_workbench_window", {});
  else window.close();
}

function BlePage({ bridge }: { bridge: DesktopBridge | null }) {
  const zone = useThemeZone(useShell((s) => s.resolvedTheme));
  return (
    <Theme theme={zone} className="gcs-app" data-ble={bridge ? "ready" : "failed"}>
      {bridge ? (
        <BleWorkbench bridge={bridge} closeWindow={closeBleWindow} standalone />
      ) : (
        <main className="gcs-start" data-ble="failed">
          <div className="eyebrow">VantorGCS</div>
          <h1>蓝牙配网</h1>
        </main>
      )}
    </Theme>
  );
}

const element = document.getElementById("root");
if (element) {
  void bootstrapBle().then((bridge) => {
    try {
      createRoot(element).render(
        <StrictMode>
          <BlePage bridge={bridge} />
        </StrictMode>,
      );
    } catch (error) {
      console.error("Bluetooth workbench failed to start", error);
    }
  });
}
