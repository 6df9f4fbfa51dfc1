// The protocol monitor page drawn on the page's store: what it asks of the back end.

import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { TessnetWorkspace } from "../../components/workspaces/tessnet/TessnetWorkspace";
import { setDesktopBridge, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { TessnetMonitorSnapshot } from "../../platform/bridge/records";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { startTessnetDiscovery } from "../../platform/runtime/store/connectionsOps";
import { recorded } from "./storeRecords";
import { drawOnPage } from "./drawOnPage";


describe("protocol monitor page", () => {
  it("joins the connection manager's running scan when opened and on a rescan, so the back end is asked once", async () => {
    const started = recorded("connected");
    started.runtimeStarted = true;
    let finish: (snapshot: TessnetMonitorSnapshot) => void = () => {};
    const discovery = vi.fn(() => new Promise<TessnetMonitorSnapshot>((resolve) => (finish = resolve)));
    const fixture = createInPageFixture({ scenario: null });
    setDesktopBridge({ ...fixture, startTessnetDiscovery: discovery } as DesktopBridge);
    shellStore.getState().ingestTessnetSnapshot(started, false);
    const managerScan = startTessnetDiscovery(true);

    const container = await drawOnPage(<TessnetWorkspace />);
    const rescan = [...container.querySelectorAll("button")].find((b) => b.textContent === "重新扫描")!;
    await act(async () => {
      rescan.click();
      rescan.click();
    });
    expect(discovery).toHaveBeenCalledTimes(1);
    await act(async () => finish(started as unknown as TessnetMonitorSnapshot));
    await managerScan;
  });
});
