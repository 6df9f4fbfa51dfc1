// The page drawn over the console's store with a recorded snapshot: sorting by the header,
// selecting without subscribing, inspecting on demand, and the receive states it reads.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createInPageFixture } from "../../../platform/bridge/webFixture";
import { setDesktopBridge, type DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, OperationRequest, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { changeLocale } from "../../../platform/runtime/texts";
import DataMonitorWorkspace from "../../../components/workspaces/diagnostics/Workspace";
import { connectionOf, listOf, recordedMonitor } from "./records";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLDivElement;
const sent: OperationRequest[] = [];
let answer: JsonObject;

beforeAll(async () => {
  await changeLocale("en-US");
  const fixture = createInPageFixture({ scenario: null });
  const bridge: DesktopBridge = Object.create(fixture);
  bridge.requestTessnetTopicSubscription = async (request) => {
    sent.push(request);
    return answer as unknown as TessnetMonitorSnapshot;
  };
  setDesktopBridge(bridge);
});

beforeEach(() => {
  vi.useFakeTimers();
  sent.length = 0;
  container = document.createElement("div");
  document.body.append(container);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

// Draws at `nowMs`, after the page's first 500 ms clock tick.
async function draw(snapshot: JsonObject, nowMs: number) {
  vi.setSystemTime(nowMs - 500);
  shellStore.getState().ingestTessnetSnapshot(snapshot, false);
  root = createRoot(container);
  await act(async () => root!.render(<DataMonitorWorkspace />));
  await act(async () => vi.advanceTimersByTime(500));
}

const rows = () => [...container.querySelectorAll<HTMLTableRowElement>(".dm-table tbody tr[data-topic]")];
const names = () => rows().map((r) => r.dataset.topic);
const row = (name: string) => rows().find((r) => r.dataset.topic === name)!;
const click = async (element: Element | null | undefined) => {
  await act(async () => (element as HTMLElement).click());
  await act(async () => vi.advanceTimersByTime(200));
};
const sampleTime = (snapshot: JsonObject) => Number(listOf(connectionOf(snapshot), "visualSamples")[0].receivedAtMs);

describe("Data Monitor page", () => {
  it("lists the recorded streams, and the publisher header cycles ascending, descending, grouped and back", async () => {
    const later = recordedMonitor("later");
    await draw(later, sampleTime(later) + 100);
    expect(names()).toEqual(["/chatter", "/lidar/points"]);
    expect(row("/chatter").querySelector(".dm-type")!.textContent).toBe("std_msgs/String");
    const publisher = container.querySelector('th[data-column="publisher"] button');
    const seen: string[][] = [];
    const groups: string[][] = [];
    for (let i = 0; i < 4; i += 1) {
      await click(publisher);
      seen.push(names() as string[]);
      groups.push(rows().filter((r) => r.dataset.groupStart !== undefined).map((r) => r.dataset.topic!));
    }
    expect(seen).toEqual([
      ["/lidar/points", "/chatter"],
      ["/chatter", "/lidar/points"],
      ["/lidar/points", "/chatter"],
      ["/lidar/points", "/chatter"],
    ]);
    expect(groups).toEqual([[], [], ["/lidar/points", "/chatter"], []]);
  });

  it("a sample 3 s old reads Stale sample; the inspector shows the point cloud and its facts", async () => {
    const later = recordedMonitor("later");
    await draw(later, sampleTime(later) + 3000);
    expect(row("/lidar/points").querySelector(".dm-state")!.textContent).toBe("Stale sample");
    expect(row("/lidar/points").querySelector(".dm-age")!.textContent).toBe("3.0 s");
    expect(row("/lidar/points").querySelector("button")!.textContent).toBe("Stop stream");
    expect(container.querySelector('[data-testid="dm-inspector-empty"]')!.textContent).toContain("Select a data stream");
    await click(row("/lidar/points"));
    const inspector = container.querySelector(".dm-inspector")!;
    expect(inspector.querySelector("h3")!.textContent).toBe("/lidar/points");
    expect(inspector.querySelector(".dm-sequence")!.textContent).toBe("Sequence: 20");
    const preview = inspector.querySelector('[data-testid="dm-visual-preview"]')!;
    expect(preview.getAttribute("data-kind")).toBe("point_cloud");
    expect(preview.querySelector("dl")!.textContent).toBe("Formatpoint_cloudEncodingapplication/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1IntensityYesFramemapData size1,040 B");
    expect(sent).toEqual([]);
  });

  it("selecting a stream does not subscribe; inspecting a status string asks 10 Hz and 65,536 bytes and then awaits its first frame", async () => {
    const listed = recordedMonitor("listed");
    await draw(listed, Number(connectionOf(listed).lastProbeConfirmedAtMs ?? 0));
    await click(row("/chatter"));
    expect(sent).toEqual([]);
    expect(container.querySelector('[data-testid="dm-no-sample"]')!.textContent).toContain("Waiting for first message");
    const receiving = recordedMonitor("receiving");
    connectionOf(receiving).topicSamples = [];
    answer = receiving;
    await click(row("/chatter").querySelector("button"));
    expect(sent).toEqual([{ connectionId: connectionOf(listed).connectionId, topicName: "/chatter", subscribe: true, maxRateHz: 10, maxPayloadBytes: 65_536 }]);
    expect(row("/chatter").querySelector(".dm-state")!.textContent).toBe("Awaiting first frame");
    expect(row("/chatter").querySelector(".dm-received")!.textContent).toBe("0");
    expect(container.querySelector('[data-testid="dm-loading"]')!.getAttribute("aria-label")).toBe("Loading data");
    expect([...container.querySelectorAll(".dm-active__list li")].map((li) => li.getAttribute("data-topic"))).toEqual(["/chatter", "/lidar/points"]);
  });

  it("a recorded std_msgs/String sample shows its text, not the JSON parser's complaint", async () => {
    const receiving = recordedMonitor("receiving");
    await draw(receiving, Number(connectionOf(receiving).lastProbeConfirmedAtMs ?? 0));
    await click(row("/chatter"));
    const inspector = container.querySelector(".dm-inspector")!;
    expect(inspector.querySelector('[data-testid="dm-unsupported"]')).toBeNull();
    expect(inspector.textContent).toContain("sim topic sample");
    expect(inspector.textContent).not.toMatch(/Unexpected token|JSON/);
  });

  it("without a connection the catalog says the device is not connected", async () => {
    const listed = recordedMonitor("listed");
    connectionOf(listed).topicList = null;
    connectionOf(listed).state = "DISCONNECTED";
    await draw(listed, 0);
    expect(container.querySelector('[data-testid="dm-offline"]')!.textContent).toBe("Device not connectedConnect a TessNet session to inspect remote data streams.");
  });
});
