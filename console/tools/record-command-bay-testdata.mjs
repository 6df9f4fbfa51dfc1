// Records what the command bay's tests take in: monitor snapshots of the real program with a
// simulated UAV (complete control contract) and a simulated UGV behind it, each attached,
// selected and holding its lease, all on loopback. The UGV stands at a held pose whose local
// frame sits turned in the scene, so the navigation goal meets a transform that is not the
// identity. Run from console/ with
//   VANTOR_GCS_PROGRAM=... VANTOR_SIM_VEHICLE=... \
//   node node_modules/vite-node/vite-node.mjs tools/record-command-bay-testdata.mjs
// It writes console/testdata/commandbay-*.json.

import { connectVehicle, startStack, until } from "../tests/browser/harness.ts";
import { testdataWriter } from "./testdata.mjs";

const save = testdataWriter();

const held = (lease) => lease && lease.state === "CONTROLLER" && !lease.requiresRevalidation && lease.remainingMs > 15000;

// Every block the gates read has arrived and the primary lease is held.
function ready(entry, kind) {
  if (!entry?.descriptor.attached || entry.controllerOdomFresh !== true || !entry.controllerNavigationFrameId) return false;
  if (!entry.localization?.valid || !entry.localization.sceneFromLocal || !entry.localization.scenePose) return false;
  const scope = kind === "ugv" ? "org.tessnet.mobility" : "com.kestrane.vantor";
  if (!held((entry.authorityLeases ?? []).find((lease) => lease.scope === scope))) return false;
  return kind === "ugv" ? entry.ugvControlStateFresh === true : entry.uavControlStateFresh === true;
}

async function record(name, kind, vehicleArgs) {
  const stack = await startStack({ vehicleArgs });
  try {
    const vehicle = await connectVehicle(stack);
    await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
    await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: vehicle.vehicleKey });
    await stack.api("POST", "/tessnet/authority/request", { vehicleKey: vehicle.vehicleKey });
    const snapshot = await until(`the ready ${kind}`, async () => {
      const current = await stack.api("GET", "/tessnet/snapshot");
      const entry = current.vehicles?.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey);
      return ready(entry, kind) ? current : undefined;
    }, 60000);
    save(name, snapshot);
  } finally {
    await stack.stop();
  }
}

await record("commandbay-uav.json", "uav", ["--uav-contract", "complete", "--control-streams"]);
await record("commandbay-ugv.json", "ugv", [
  "--kind", "ugv", "--drive-type", "0", "--control-streams", "--pose", "2,3,0", "--scene-from-local", "10,-4,0.5,90",
]);
