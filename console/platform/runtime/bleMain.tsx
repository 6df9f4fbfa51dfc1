// The Bluetooth window's start-up: the texts, the bridge, the preferences and host information,
// then the Bluetooth workbench in stand-alone mode. A failed bootstrap leaves the defaults.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { Button, Theme } from "@carbon/react";
import { createDesktopBridge, getDesktopBridge, setDesktopBridge } from "../bridge/desktopBridge";
import type { BleStatusSnapshot } from "../bridge/records";
import { applyUiScale, resolveTheme } from "./shellSettings";
import { applyStoredLocale, initTexts } from "./texts";
import { shellStore } from "./store/shellStore";
import { useShell } from "../../components/layout/useShell";
import "../../styles/console.css";
import "../../styles/fonts.css";
import "../../components/layout/workbench.scss";

async function bootstrapBle(): Promise<void> {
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
  } catch (error) {
    console.error("Bluetooth workbench bootstrap failed", error);
  }
}

function closeWindow(): void {
  window.vantorHost?.invoke("close_ble_workbench_window", {}).catch((error: unknown) => console.error(error));
}

// Stands in for the Bluetooth workbench page: the worker's status and the close action.
function BleWorkbench() {
  const theme = useShell((s) => s.resolvedTheme);
  const [status, setStatus] = useState<BleStatusSnapshot | null>(null);
  useEffect(() => {
    let live = true;
    getDesktopBridge()
      .bleStatus()
      .then((s) => live && setStatus(s))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return (
    <Theme theme={theme === "light" ? "g10" : "g100"} className="gcs-app" data-ble={status ? "ready" : "starting"}>
      <h1>蓝牙配网</h1>
      {status && <p data-testid="ble-scanning">{status.scanning ? "扫描中" : "空闲"}</p>}
      <Button kind="secondary" onClick={closeWindow}>
        ×
      </Button>
    </Theme>
  );
}

const element = document.getElementById("root");
if (element) {
  void bootstrapBle().then(() => {
    try {
      createRoot(element).render(
        <StrictMode>
          <BleWorkbench />
        </StrictMode>,
      );
    } catch (error) {
      console.error("Bluetooth workbench failed to start", error);
    }
  });
}
