// Records what the Data Monitor's tests take in: snapshots of the real program with the
// simulated vehicle behind it (a bridged string topic and a lidar point cloud), all on
// loopback. Run from console/ with
//   VANTOR_GCS_PROGRAM=... VANTOR_SIM_VEHICLE=... \
//   node node_modules/vite-node/vite-node.mjs tools/record-data-monitor-testdata.mjs
// It writes console/testdata/datamonitor-*.json.

import { connectVehicle, startStack, until } from "../tests/browser/harness.ts";
import { testdataWriter } from "./testdata.mjs";

// Topic payloads are cut (the tests read their shape); the lidar's frames are small and kept
// whole, so the preview decodes a real frame.
const save = testdataWriter(4096);

const connectionOf = (snapshot, id) => snapshot.connections?.find((c) => c.connectionId === id);

const stack = await startStack({ vehicleArgs: ["--telemetry-profile", "--point-cloud", "--point-cloud-role", "lidar", "--topic", "/chatter"] });
try {
  const vehicle = await connectVehicle(stack);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
  await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: vehicle.vehicleKey });
  const listed = await until("the stream catalog", async () => {
    await stack.api("POST", "/tessnet/topics/list", { connectionId: vehicle.connectionId });
    const snapshot = await stack.api("GET", "/tessnet/snapshot");
    const topics = connectionOf(snapshot, vehicle.connectionId)?.topicList?.topics ?? [];
    return topics.some((t) => t.visualKind === "point_cloud") && topics.some((t) => t.name === "/chatter") ? snapshot : undefined;
  }, 60000);
  save("datamonitor-listed.json", listed);

  const topics = connectionOf(listed, vehicle.connectionId).topicList.topics;
  const lidar = topics.find((t) => t.visualKind === "point_cloud");
  await stack.api("POST", "/tessnet/topics/subscription", { connectionId: vehicle.connectionId, topicName: "/chatter", subscribe: true, maxRateHz: 10, maxPayloadBytes: 65536 });
  await stack.api("POST", "/tessnet/topics/subscription", { connectionId: vehicle.connectionId, topicName: lidar.name, subscribe: true, maxRateHz: 10, maxPayloadBytes: 8388608 });
  const receiving = async (least) =>
    until(`samples of both streams (${least})`, async () => {
      const snapshot = await stack.api("GET", "/tessnet/snapshot");
      const c = connectionOf(snapshot, vehicle.connectionId);
      const chatter = c?.topicSamples?.find((s) => s.topicName === "/chatter");
      const cloud = c?.visualSamples?.find((s) => s.streamUid === lidar.streamUid);
      return chatter && cloud && chatter.receiveCount >= least && cloud.receiveCount >= least ? snapshot : undefined;
    }, 60000);
  save("datamonitor-receiving.json", await receiving(1));
  save("datamonitor-later.json", await receiving(3));
} finally {
  await stack.stop();
}
