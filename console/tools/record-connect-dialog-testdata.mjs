// Records what the connect dialog's tests take in: monitor snapshots of the real program
// with a simulated vehicle found by discovery on loopback, whose control lease another
// station holds (the vehicle's --occupied). Run from console/ with
//   VANTOR_GCS_PROGRAM=... VANTOR_SIM_VEHICLE=... \
//   node node_modules/vite-node/vite-node.mjs tools/record-connect-dialog-testdata.mjs
// It writes console/testdata/connect-*.json; the tests read those files, never hand-written records.

import { SECRET, startStack, until } from "../tests/browser/harness.ts";
import { testdataWriter } from "./testdata.mjs";

const save = testdataWriter();

// Discovery accepts only endpoint uids of the fielded forms (six hex digits here).
const stack = await startStack({ discovery: true, vehicleArgs: ["--endpoint-uid", "0CC0DE", "--occupied"] });
try {
  const defaults = await stack.api("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
  const discovered = await until("the discovered vehicle", async () => {
    const snapshot = await stack.api("POST", "/tessnet/discovery/start", {});
    return snapshot.discoveredDevices?.length && snapshot.discoveredDevices[0].managedEntities?.length ? snapshot : undefined;
  });
  save("connect-discovered.json", discovered);

  const device = discovered.discoveredDevices[0];
  await stack.api("POST", "/tessnet/connect/discovered", { deviceId: device.id });
  const vehicle = await until("the vehicle directory", async () => {
    const snapshot = await stack.api("GET", "/tessnet/snapshot");
    return snapshot.vehicles?.[0]?.descriptor;
  });
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
  await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: vehicle.vehicleKey });
  const attached = await until("the attachment", async () => {
    const snapshot = await stack.api("GET", "/tessnet/snapshot");
    return snapshot.vehicles?.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey)?.descriptor.attached ? snapshot : undefined;
  });
  save("connect-attached.json", attached);

  // The claim meets the other station's lease; the answer may come with the reply or later.
  await stack.api("POST", "/tessnet/authority/request", { vehicleKey: vehicle.vehicleKey }).catch((error) => console.log(`the claim failed: ${error.message}`));
  const occupied = await until("the refused claim", async () => {
    const snapshot = await stack.api("GET", "/tessnet/snapshot");
    const entry = snapshot.vehicles?.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey);
    const lease = entry?.authorityLeases?.find((l) => l.scope === "com.kestrane.vantor");
    return lease && lease.pending === false && (entry.authorityState === "CONFLICT" || lease.reasonCode === 11) ? snapshot : undefined;
  });
  save("connect-occupied.json", occupied);
} finally {
  await stack.stop();
}
