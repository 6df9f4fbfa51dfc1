// The scene's visual subscriptions against the real program and the simulated vehicle: the
// module's requests go to the gateway's route, its timers run on a manual clock.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  VISUAL_MAX_PAYLOAD_BYTES,
  VISUAL_MAX_RATE_HZ,
  VisualTopicSubscriptions,
  type SubscriptionClock,
  type VisualSubscription,
} from "../../platform/visual/visualTopicSubscriptions";
import { TopicHolds } from "../../platform/runtime/topicHolds";
import { DataMonitorSession } from "../../components/workspaces/diagnostics/dataMonitorSession";
import type { MonitorScope, TopicRecord } from "../../components/workspaces/diagnostics/dataMonitorModel";
import { connectVehicle, startStack, until, type Stack } from "./harness";

let stack: Stack;
let connectionId: string;
let topics: string[];

beforeAll(async () => {
  stack = await startStack({ vehicleArgs: ["--telemetry-profile", "--topic", "/chatter", "--topic", "/scan"] });
  ({ connectionId } = await connectVehicle(stack));
  topics = await until("the topic list", async () => {
    await stack.api("POST", "/tessnet/topics/list", { connectionId });
    const snapshot = await stack.api<{ connections: { connectionId: string; topicList?: { topics?: { name: string }[] } | null }[] }>("GET", "/tessnet/snapshot");
    const names = snapshot.connections.find((c) => c.connectionId === connectionId)?.topicList?.topics?.map((t) => t.name) ?? [];
    return names.length >= 2 ? names : undefined;
  }, 60000);
}, 240000);
afterAll(async () => {
  await stack?.stop();
});

class ManualClock implements SubscriptionClock {
  t = 1000;
  timers: { at: number; ms: number; run: () => void }[] = [];
  now = () => this.t;
  setTimeout = (run: () => void, ms: number) => {
    const timer = { at: this.t + ms, ms, run };
    this.timers.push(timer);
    return timer;
  };
  clearTimeout = (handle: unknown) => {
    this.timers = this.timers.filter((t) => t !== handle);
  };
  // Moves to the next timer and runs it.
  next(): number {
    const timer = this.timers.sort((a, b) => a.at - b.at).shift();
    if (!timer) throw new Error("no timer");
    this.t = timer.at;
    timer.run();
    return timer.ms;
  }
}

type Sent = { topicName: string; subscribe: boolean; maxRateHz: number; maxPayloadBytes: number; outcome: "ok" | string };

function subject(holds?: TopicHolds) {
  const sent: Sent[] = [];
  const clock = new ManualClock();
  // Runs as each request goes out, before it reaches the program.
  const hooks: { onRequest?: (request: { topicName: string; subscribe: boolean }) => void } = {};
  const subscriptions = new VisualTopicSubscriptions(
    {
      ...(holds ? { keptElsewhere: (c: string, t: string) => holds.heldByOthers("scene", c, t) } : {}),
      requestTessnetTopicSubscription: async (request) => {
        hooks.onRequest?.(request);
        try {
          const result = await stack.api("POST", "/tessnet/topics/subscription", request);
          sent.push({ ...request, outcome: "ok" });
          return result;
        } catch (error) {
          sent.push({ ...request, outcome: (error as Error).message });
          throw error;
        }
      },
    },
    clock,
  );
  return { sent, clock, subscriptions, hooks };
}

const visual = (topicName: string): VisualSubscription => ({
  connectionId,
  sessionId: null,
  streamUid: topicName,
  topicName,
  maxRateHz: VISUAL_MAX_RATE_HZ,
  maxPayloadBytes: VISUAL_MAX_PAYLOAD_BYTES,
});

describe("visual topic subscriptions", () => {
  it("subscribes the set at 10 Hz and 8,388,608 bytes, re-subscribes a silent stream or a new catalog, and release unsubscribes", async () => {
    const { sent, clock, subscriptions } = subject();
    const set = topics.slice(0, 2).map(visual);
    const release = subscriptions.acquire(`scene:${connectionId}`, set);
    await subscriptions.drained();
    expect(sent).toEqual(set.map((s) => ({ connectionId, topicName: s.topicName, subscribe: true, maxRateHz: 10, maxPayloadBytes: 8_388_608, outcome: "ok" })));
    expect(set.map((s) => subscriptions.entryState(s)?.confirmed)).toEqual([true, true]);

    // The first stream keeps sending, the second falls silent.
    const observe = (now: number, revision: string) =>
      subscriptions.observe(`scene:${connectionId}`, set, [
        { streamUid: set[0].streamUid, catalogRevision: revision, newestSample: { receivedAtMs: now - 100, sequence: now } },
        { streamUid: set[1].streamUid, catalogRevision: revision, newestSample: null },
      ], now);
    observe(clock.t + 2999, "r1");
    await subscriptions.drained();
    expect(sent).toHaveLength(2);
    observe(clock.t + 3000, "r1");
    await subscriptions.drained();
    expect(sent.slice(2).map((s) => [s.topicName, s.subscribe, s.outcome])).toEqual([[set[1].topicName, true, "ok"]]);

    // A new topic-list revision subscribes every stream again.
    clock.t += 10;
    observe(clock.t, "r2");
    await subscriptions.drained();
    expect(sent.slice(3).map((s) => [s.topicName, s.subscribe]).sort()).toEqual(set.map((s) => [s.topicName, true]).sort());

    release();
    await subscriptions.drained();
    expect(sent.slice(5).map((s) => [s.topicName, s.subscribe, s.outcome]).sort()).toEqual(set.map((s) => [s.topicName, false, "ok"]).sort());
    expect(subscriptions.entryState(set[0])).toBeNull();
  }, 120000);

  it("retries a failing subscribe after 500, 1000, 2000 and 4000 ms while it is held", async () => {
    const { sent, clock, subscriptions } = subject();
    const missing = visual("not-in-the-catalog");
    const release = subscriptions.acquire(`scene:${connectionId}`, [missing]);
    await subscriptions.drained();
    const delays: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      delays.push(clock.next());
      await subscriptions.drained();
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 4000]);
    expect(sent).toHaveLength(6);
    expect(sent[0].outcome).toContain("topic is not in current Wire v2 stream catalog: not-in-the-catalog");
    release();
    await subscriptions.drained();
    expect(clock.timers).toEqual([]);
    // A subscribe was sent, so release sends the unsubscribe (refused for an unknown topic).
    expect(sent[6]).toMatchObject({ subscribe: false });
  }, 120000);

  it("a newer acquisition of the same connection stops the retries of entries it does not hold", async () => {
    const { clock, subscriptions } = subject();
    subscriptions.acquire("scene:a", [visual("not-in-the-catalog")]);
    await subscriptions.drained();
    expect(clock.timers).toHaveLength(1);
    const release = subscriptions.acquire("scene:b", [visual(topics[0])]);
    await subscriptions.drained();
    clock.next();
    await subscriptions.drained();
    expect(clock.timers).toHaveLength(0);
    release();
    await subscriptions.drained();
  }, 120000);
});

interface HostSubscription {
  topicName: string;
  subscribed: boolean;
  pending: boolean;
}
async function hostSubscription(topicName: string): Promise<HostSubscription | undefined> {
  const snapshot = await stack.api<{ connections: { connectionId: string; topicSubscriptions?: HostSubscription[] }[] }>("GET", "/tessnet/snapshot");
  return snapshot.connections.find((c) => c.connectionId === connectionId)?.topicSubscriptions?.find((t) => t.topicName === topicName);
}
const settled = (topicName: string, subscribed: boolean) =>
  until(`${topicName} ${subscribed ? "subscribed" : "unsubscribed"} at the program`, async () => {
    const found = await hostSubscription(topicName);
    return found && !found.pending && found.subscribed === subscribed ? found : undefined;
  }, 60000);

// The Data Monitor's session, talking to the program's route, in the given holds table.
function monitor(holds: TopicHolds) {
  const session = new DataMonitorSession(
    { requestTessnetTopicSubscription: async (request) => void (await stack.api("POST", "/tessnet/topics/subscription", request)) },
    holds,
  );
  const scope: MonitorScope = { key: connectionId, connectionId, connected: true, topics: [], subscriptions: [], topicSamples: [], visualSamples: [] };
  session.setScope(scope, 0);
  return session;
}
const plainTopic = (name: string): TopicRecord => ({
  name,
  typeName: "",
  streamUid: name,
  schemaDigest: "",
  encoding: "",
  visualKind: "",
  visualRole: "",
  streamClass: "",
  metadata: {},
  publisherNodes: null,
  sourceSystem: "",
  ownerEntityUid: "",
});

describe("a topic shared by the scene and the Data Monitor", () => {
  it.each([
    { order: "the monitor inspects first", monitorFirst: true },
    { order: "the scene subscribes first", monitorFirst: false },
  ])("stays subscribed when the scene lets go ($order), and the operator's stop ends it", async ({ monitorFirst }) => {
    const holds = new TopicHolds();
    const { sent, subscriptions } = subject(holds);
    const session = monitor(holds);
    const name = topics[0];
    const topic = plainTopic(name);
    let release = () => undefined as void;
    if (monitorFirst) {
      await session.inspect(topic, false);
      release = subscriptions.acquire(`scene:${connectionId}`, [visual(name)]);
      await subscriptions.drained();
    } else {
      release = subscriptions.acquire(`scene:${connectionId}`, [visual(name)]);
      await subscriptions.drained();
      await settled(name, true);
      await session.inspect(topic, true);
    }
    release();
    await subscriptions.drained();
    expect(sent.map((r) => [r.topicName, r.subscribe, r.outcome])).toEqual([[name, true, "ok"]]);
    await settled(name, true);

    await session.stop(topic);
    await settled(name, false);
  }, 120000);
});

describe("unsubscribes of a released set", () => {
  it.each([
    { when: "before its subscribe had its turn", releaseOn: null, expected: [] as [boolean, string][] },
    { when: "while its subscribe is on the way", releaseOn: true, expected: [[true, "ok"], [false, "ok"]] as [boolean, string][] },
  ])("a set released $when sends at most the one unsubscribe it owes", async ({ releaseOn, expected }) => {
    const { sent, subscriptions, hooks } = subject();
    const name = topics[1];
    let release = () => undefined as void;
    hooks.onRequest = (request) => {
      if (releaseOn !== null && request.subscribe === releaseOn) release();
    };
    release = subscriptions.acquire(`scene:${connectionId}`, [visual(name)]);
    if (releaseOn === null) release();
    await subscriptions.drained();
    expect(sent.map((r) => [r.subscribe, r.outcome])).toEqual(expected);
    expect(subscriptions.entryState(visual(name))).toBeNull();
    if (expected.length) await settled(name, false);
  }, 120000);
});
