import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { createDesktopBridge, setDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import { BleWorkbench } from "../../components/ble/BleWorkbench";
import "../../styles/console.css";

// The Bluetooth window closes through its host; a plain browser tab just closes itself.
async function closeBleWindow(): Promise<void> {
  const host = typeof window !== "undefined" ? window.vantorHost : undefined;
  if (host) await host.invoke("close_ble_workbench_window", {});
  else window.close();
}

function BlePage() {
  const [bridge, setBridge] = useState<DesktopBridge | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    void (async () => {
      try {
        const created = await createDesktopBridge();
        setDesktopBridge(created);
        setBridge(created);
      } catch (error) {
        console.error("Bluetooth workbench bootstrap failed", error);
        setFailure(error instanceof Error ? error.message : String(error));
      }
    })();
  }, []);
  if (bridge) return <BleWorkbench bridge={bridge} closeWindow={closeBleWindow} standalone />;
  return (
    <main className="gcs-start" data-ble="starting">
      <div className="eyebrow">VantorGCS</div>
      <h1>蓝牙配网</h1>
      {failure && <p className="failure">{failure}</p>}
    </main>
  );
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<StrictMode><BlePage /></StrictMode>);
