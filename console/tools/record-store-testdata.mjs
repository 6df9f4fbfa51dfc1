// Records what the store's tests take in: monitor snapshots and telemetry events of the real
// program with the simulated vehicle behind it, all on loopback. Run from console/ with
//   VANTOR_GCS_PROGRAM=... VANTOR_SIM_VEHICLE=... \
//   node node_modules/vite-node/vite-node.mjs tools/record-store-testdata.mjs
// It writes console/testdata/*.json; the tests read those files, never hand-written records.

import { connectVehicle, startStack, until } from "../tests/browser/harness.ts";
import { testdataWriter } from "./testdata.mjs";

// Sample payloads are cut: the tests read the records' shape, not the bytes.
const save = testdataWriter();

// The gateway's telemetry stream (the events the window would carry) until `limit` events of
// the vehicle came, at least `flights` of them with its flight-control state, or `ms` passed.
async function recordTelemetry(stack, vehicleKey, ms, limit, flights) {
  const controller = new AbortController();
  const events = [];
  const response = await fetch(`${stack.base}/api/v1/tessnet/telemetry`, { signal: controller.signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  const stopping = setTimeout(() => controller.abort(), ms);
  try {
    const flightCount = () => events.filter((e) => e.flightControlState !== undefined).length;
    while (events.length < limit || flightCount() < flights) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      let end;
      while ((end = text.indexOf("\n\n")) >= 0) {
        const frame = text.slice(0, end);
        text = text.slice(end + 2);
        const data = frame.split("\n").filter((line) => line.startsWith("data:")).map((line) => line.slice(5).trimStart()).join("\n");
        const event = data ? JSON.parse(data) : null;
        if (event && event.vehicleKey === vehicleKey) events.push(event);
      }
    }
  } catch (error) {
    if (error?.name !== "AbortError") throw error;
  } finally {
    clearTimeout(stopping);
    controller.abort();
  }
  return events;
}

const stack = await startStack();
try {
  const started = await stack.api("GET", "/tessnet/snapshot");
  save("snapshot-idle.json", started);

  const vehicle = await connectVehicle(stack);
  save("snapshot-connected.json", await stack.api("GET", "/tessnet/snapshot"));

  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
  await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: vehicle.vehicleKey });
  const attached = await until("the localization of the attached vehicle", async () => {
    const snapshot = await stack.api("GET", "/tessnet/snapshot");
    const entry = snapshot.vehicles?.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey);
    return entry?.descriptor.attached && entry.localization ? snapshot : undefined;
  }, 60000);
  save("snapshot-attached.json", attached);

  // The default simulated vehicle's telemetry is its flight-control state at 5 Hz: its pose goes
  // out on streams the monitor does not select (no "protobuf" localization, no "odom_state"),
  // which the recorded snapshots keep as the vehicle lacking odometry.
  const events = await recordTelemetry(stack, vehicle.vehicleKey, 10000, 40, 3);
  if (!events.some((e) => e.flightControlState !== undefined)) throw new Error(`no flight-control state among ${events.length} telemetry events in 10 s`);
  save("telemetry-events.json", events);

  save("snapshot-authority.json", await stack.api("POST", "/tessnet/authority/request", { vehicleKey: vehicle.vehicleKey }));
  save("snapshot-later.json", await stack.api("GET", "/tessnet/snapshot"));

  save("snapshot-disconnected.json", await stack.api("POST", "/tessnet/disconnect", { connectionId: vehicle.connectionId }));
} finally {
  await stack.stop();
}
