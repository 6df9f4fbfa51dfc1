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

function subject() {
  const sent: Sent[] = [];
  const clock = new ManualClock();
  const subscriptions = new VisualTopicSubscriptions(
    {
      requestTessnetTopicSubscription: async (request) => {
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
  return { sent, clock, subscriptions };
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
