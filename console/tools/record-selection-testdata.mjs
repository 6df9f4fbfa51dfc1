// Records what the selection tests take in: the real program with two simulated vehicles
// attached and none of them selected at the station (the operator chooses), and its answers to
// selecting each, all on loopback. Run from console/ with
//   VANTOR_GCS_PROGRAM=... VANTOR_SIM_VEHICLE=... \
//   node node_modules/vite-node/vite-node.mjs tools/record-selection-testdata.mjs
// It writes console/testdata/selection-*.json.

import { startStack } from "../tests/browser/harness.ts";
import { attachUnselected } from "../tests/browser/unselectedPair.ts";
import { testdataWriter } from "./testdata.mjs";

const save = testdataWriter();
const stack = await startStack();
const extra = [];
try {
  const { keys, vehicles } = await attachUnselected(stack, ["PICKA", "PICKB"]);
  extra.push(...vehicles);
  save("selection-none.json", await stack.api("GET", "/tessnet/snapshot"));
  save("selection-first.json", await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: keys[0] }));
  save("selection-second.json", await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: keys[1] }));
} finally {
  for (const vehicle of extra) await vehicle.stop();
  await stack.stop();
}
