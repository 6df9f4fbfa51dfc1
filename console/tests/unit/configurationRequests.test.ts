// The store's configuration requests against a station that, like the real one, drops every
// description and read it holds when the vehicle's list reply comes.

import { describe, expect, it } from "vitest";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import { configurationRequests } from "../../platform/runtime/store/configurationRequests";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { recorded } from "./storeRecords";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

type Snapshot = ReturnType<typeof recorded> & { configurationFields?: Record<string, unknown[]> };

// A station whose answers come when the test lets them go, lists and descriptions each in
// the order they were asked.
function station() {
  const base = recorded("attached");
  const fields: Record<string, unknown[]> = {};
  const answer = (): Snapshot => ({ ...structuredClone(base), configurationFields: { ...fields } });
  const held = { lists: [] as (() => void)[], describes: [] as (() => void)[] };
  let describes = 0;
  const bridge = {
    requestTessnetConfigurationList: () =>
      new Promise((resolve) => held.lists.push(() => {
        for (const key of Object.keys(fields)) delete fields[key];
        resolve(answer());
      })),
    requestTessnetConfigurationDescribe: (_c: string, resourceId: string) => {
      describes += 1;
      return new Promise((resolve) => held.describes.push(() => {
        fields[resourceId] = [{ path: "a.b" }];
        resolve(answer());
      }));
    },
  } as unknown as DesktopBridge;
  const release = async (kind: keyof typeof held) => {
    await settle();
    held[kind].shift()!();
    await settle();
  };
  return { base, bridge, release, describes: () => describes, held };
}

const shownFields = () => Object.keys((shellStore.getState().tessnetMonitor.snapshot as unknown as Snapshot | null)?.configurationFields ?? {});

describe("configuration requests", () => {
  it("a description asked beside a list is not lost to the list's answer", async () => {
    const s = station();
    shellStore.getState().ingestTessnetSnapshot(s.base, false);
    const key = s.base.vehicles![0].descriptor.vehicleKey;
    shellStore.setState({ connectedDroneIds: [key], selectedDroneId: key, sessionStage: "live" });
    const requests = configurationRequests(shellStore, () => s.bridge);

    // A list and a description at once (a tool opened again on a module it had shown): the
    // description waits for the list's answer.
    const listed = requests.list();
    const described = requests.describe("vantor.params.uav_control", "zh-CN");
    await s.release("lists");
    await s.release("describes");
    await Promise.all([listed, described]);
    expect(shownFields()).toEqual(["vantor.params.uav_control"]);
    expect(s.describes()).toBe(1);

    // A list started while a description is out, answered after it: the description is
    // asked again once the list has answered.
    const second = requests.describe("vantor.params.uav_planner", "zh-CN");
    await settle();
    const relisted = requests.list();
    await s.release("describes");
    await s.release("lists");
    await s.release("describes");
    await Promise.all([second, relisted]);
    expect(shownFields()).toEqual(["vantor.params.uav_planner"]);
    expect(s.describes()).toBe(3);
    expect(s.held.lists.length + s.held.describes.length).toBe(0);
  });
});
