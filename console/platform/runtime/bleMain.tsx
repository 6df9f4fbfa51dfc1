import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { createDesktopBridge, setDesktopBridge } from "../bridge/desktopBridge";
import type { BleStatusSnapshot } from "../bridge/records";
import "../../styles/console.css";
import "../../styles/fonts.css";
import { applyStoredLocale, initTexts } from "./texts";

initTexts();

// The Bluetooth window's page until its workbench lands: the bridge and the worker's status.
function BlePage() {
  const [status, setStatus] = useState<BleStatusSnapshot | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    void (async () => {
      try {
        const bridge = await createDesktopBridge();
        setDesktopBridge(bridge);
        const settings = await bridge.loadSettings().catch(() => null);
        await applyStoredLocale(settings?.locale);
        setStatus(await bridge.bleStatus());
      } catch (error) {
        console.error("Bluetooth workbench bootstrap failed", error);
        setFailure(error instanceof Error ? error.message : String(error));
      }
    })();
  }, []);
  return (
    <main className="gcs-start" data-ble={status ? "ready" : "starting"}>
      <div className="eyebrow">VantorGCS</div>
      <h1>蓝牙配网</h1>
      {failure && <p className="failure">{failure}</p>}
      {status && <p data-testid="ble-scanning">{status.scanning ? "扫描中" : "空闲"}</p>}
    </main>
  );
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<StrictMode><BlePage /></StrictMode>);
