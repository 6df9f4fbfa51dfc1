// The connect dialog's target and phase rules on monitor snapshots recorded from the real
// program (tools/record-connect-dialog-testdata.mjs: a simulated vehicle found by discovery on
// loopback, whose control lease another station holds; tools/record-store-testdata.mjs: one
// whose claim was granted).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { JsonObject, TessnetMonitorSnapshot } from "../../platform/bridge/records";
import { freshCandidates, objectList } from "../../platform/runtime/connections/candidates";
import { endpointGroups } from "../../components/workspaces/connections/groups";
import {
  AUTHORITY_ANSWER_WAIT_MS,
  agentIdText,
  broadcastEntityUids,
  broadcastTarget,
  claimAnswer,
  connectErrorText,
  connectPhase,
  manualTarget,
  type ConnectAttempt,
  type ConnectPhase,
  connectFailureText,
  shownConnectError,
} from "../../components/workspaces/connections/connectDialog";
import { backendErrorText } from "../../platform/runtime/connections/backendErrors";
import { SUPPORTED_LOCALES } from "../../platform/runtime/texts/languages";
import { changeLocale, t } from "../../platform/runtime/texts";
import { recorded } from "./storeRecords";

const folder = join(__dirname, "..", "..", "testdata");
const record = (name: "discovered" | "attached" | "occupied"): TessnetMonitorSnapshot =>
  JSON.parse(readFileSync(join(folder, `connect-${name}.json`), "utf8")) as TessnetMonitorSnapshot;
const asSnapshot = (name: "authority" | "connected"): TessnetMonitorSnapshot => recorded(name) as unknown as TessnetMonitorSnapshot;

const keyOf = (snapshot: TessnetMonitorSnapshot): string => String((objectList(snapshot.vehicles)[0]?.descriptor as JsonObject | undefined)?.vehicleKey ?? "");
const vehicleOf = (snapshot: TessnetMonitorSnapshot): JsonObject => objectList(snapshot.vehicles)[0];

function group() {
  const devices = objectList(record("discovered").discoveredDevices);
  const groups = endpointGroups(freshCandidates(devices), devices);
  expect(groups).toHaveLength(1);
  return groups[0];
}

describe("what the dialog shows of a discovered endpoint", () => {
  it("the broadcast's own identity and address, the agent as type and id", () => {
    const device = objectList(record("discovered").discoveredDevices)[0];
    const target = broadcastTarget(group());
    expect(target).toEqual({
      source: "tessnet",
      name: device.displayName,
      address: `127.0.0.1:${device.tcpListenPort}`,
      agentType: device.agentType || null,
      agentId: device.agentId,
      nodeName: device.nodeName !== device.displayName ? device.nodeName : null,
      endpointId: "0CC0DE",
    });
    // Without ticks the endpoint's advertised entities are what the attempt connects.
    expect(broadcastEntityUids(group(), [])).toEqual(objectList(device.managedEntities).map((e) => e.entityUid));
    expect(broadcastEntityUids(group(), ["uav-9"])).toEqual(["uav-9"]);
  });

  const base = manualTarget("127.0.0.1", 9696);
  it.each([
    { name: "a manual target before its session answers", target: base, text: null },
    { name: "type and id", target: { ...base, agentType: "uav", agentId: 3 }, text: "UAV · 3" },
    { name: "an id without a type", target: { ...base, agentId: 7 }, text: "AGENT · 7" },
    { name: "id 0 is an id", target: { ...base, agentType: "ugv", agentId: 0 }, text: "UGV · 0" },
  ])("agent id: $name", ({ target, text }) => {
    expect(agentIdText(target)).toBe(text);
  });
});

describe("the phase of an attempt", () => {
  const occupied = record("occupied");
  const attached = record("attached");
  const granted = asSnapshot("authority");
  const detached = asSnapshot("connected");
  const T = 1_000_000;
  const running: ConnectAttempt = { finished: false, finishedAtMs: null, failure: null, attachedKeys: [] };
  const finished = (snapshot: TessnetMonitorSnapshot, failure: string | null = null): ConnectAttempt => ({ finished: true, finishedAtMs: T, failure, attachedKeys: failure ? [] : [keyOf(snapshot)] });

  it("the recordings are what their names say", () => {
    expect(claimAnswer(vehicleOf(occupied))).toBe("occupied");
    expect(claimAnswer(vehicleOf(attached))).toBe("waiting");
    expect(claimAnswer(vehicleOf(granted))).toBe("granted");
    expect(claimAnswer(vehicleOf(detached))).toBe("unclaimed");
  });

  interface Case {
    name: string;
    snapshot: TessnetMonitorSnapshot;
    attempt: ConnectAttempt;
    error?: string | null;
    now?: number;
    phase: ConnectPhase;
  }
  const cases: Case[] = [
    { name: "running", snapshot: attached, attempt: running, phase: "connecting" },
    { name: "running when the claim has already been refused", snapshot: occupied, attempt: running, error: "设备当前正被其他控制端占用", phase: "occupied" },
    { name: "attached, the claim unanswered", snapshot: attached, attempt: finished(attached), now: T + AUTHORITY_ANSWER_WAIT_MS - 1, phase: "connecting" },
    { name: "attached, the claim unanswered in time", snapshot: attached, attempt: finished(attached), now: T + AUTHORITY_ANSWER_WAIT_MS, phase: "done" },
    { name: "attached and granted", snapshot: granted, attempt: finished(granted), phase: "done" },
    { name: "attached, the lease held by another station", snapshot: occupied, attempt: finished(occupied), phase: "occupied" },
    { name: "occupied stays occupied however long it is shown", snapshot: occupied, attempt: finished(occupied), now: T + 10 * AUTHORITY_ANSWER_WAIT_MS, phase: "occupied" },
    { name: "nothing left to claim", snapshot: detached, attempt: finished(detached), phase: "done" },
    { name: "the run failed", snapshot: attached, attempt: finished(attached, "uav-1: The target device is offline. Wait for discovery to refresh."), phase: "failed" },
    { name: "the run failed on the occupied code", snapshot: attached, attempt: finished(attached, "uav-1: 设备当前正被其他控制端占用"), phase: "occupied" },
    { name: "an unrelated store error", snapshot: attached, attempt: finished(attached), error: "TessNet disconnect timed out", now: T, phase: "connecting" },
  ];
  it.each(cases)("$name", ({ snapshot, attempt, error, now, phase }) => {
    expect(connectPhase(snapshot, attempt, error ?? null, now ?? T)).toBe(phase);
  });

  it("the text under the copy: the run's failure, else the lease's own words", () => {
    expect(connectErrorText(attached, finished(attached, "boom"), null)).toBe("boom");
    // The run's own report is shown as it is; what it threw gets the back end's lead-in once.
    const own = "uav-1: " + t("shell.entry.connection.accessModal.errors.backend", { reason: "boom" });
    expect(shownConnectError(attached, { ...finished(attached, own), failureWorded: true }, null, t)).toBe(own);
    expect(shownConnectError(attached, finished(attached, "boom"), null, t)).toBe(t("shell.entry.connection.accessModal.errors.backend", { reason: "boom" }));
    const lease = objectList(vehicleOf(occupied).authorityLeases).find((l) => l.scope === "com.kestrane.vantor");
    expect(connectErrorText(occupied, finished(occupied), null)).toBe(lease?.detail || null);
    expect(connectErrorText(granted, finished(granted), null)).toBeNull();
  });
});

describe("connect failure texts", () => {
  // The monitor's words for an endpoint that never answered the hand-shake.
  const NOT_AUTHENTICATED = "Wire v2 session not authenticated: the endpoint did not accept the shared secret";
  it.each(SUPPORTED_LOCALES)("in %s: a refused secret gets the console's own text, other failures a lead-in before the back end's words", async (locale) => {
    await changeLocale(locale);
    const translate = (key: string, values?: Record<string, string>) => t(key, values);
    const refused = connectFailureText(NOT_AUTHENTICATED, translate);
    expect(refused).toBe(translate("shell.entry.connection.accessModal.errors.notAuthenticated"));
    expect(refused).not.toContain("Wire v2");
    const other = connectFailureText("Wire v2 session Active timed out", translate);
    expect(other).toBe(translate("shell.entry.connection.accessModal.errors.backend", { reason: "Wire v2 session Active timed out" }));
    expect(other.endsWith("Wire v2 session Active timed out")).toBe(true);
    expect(other.length).toBeGreaterThan("Wire v2 session Active timed out".length);
  });

  // A library result code reaches the console as its Chinese description and
  // "（Wire v2 错误码 N）"; only a Chinese screen may show it without the operator's own words.
  const CODED = "设备暂不支持该通信能力（Wire v2 错误码 12）";
  it.each<[string, string, string]>([
    ["en-US", CODED, "The device does not support this capability (Wire v2 code 12). Device message: " + CODED],
    ["uk-UA", CODED, "Пристрій не підтримує цю можливість (код Wire v2 12). Повідомлення пристрою: " + CODED],
    ["zh-CN", CODED, CODED],
    ["en-US", "TessNet 通信异常（Wire v2 错误码 40）", "TessNet communication fault (Wire v2 code 40). Device message: TessNet 通信异常（Wire v2 错误码 40）"],
    ["en-US", "configuration conflict: stale revision", "Device message: configuration conflict: stale revision"],
  ])("in %s the back end's %s reads %s", async (locale, raw, shown) => {
    await changeLocale(locale);
    expect(backendErrorText(raw)).toBe(shown);
    expect(connectFailureText(raw, t)).toBe(shown);
  });
});
