// The station with vehicles attached and none of them selected (the operator chooses), as after
// a fleet attached all at once: the stack's own vehicle and one more simulated vehicle per uid
// are connected and attached, the stack's first and alone, so that the station selects it; its
// connection is then closed. Resolves with the vehicles left, in the station's order.
import { connectVehicle, startSimVehicle, until, type Stack } from "./harness";

interface SnapshotView {
  selectedVehicleKey: string | null;
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean }; localization?: unknown }[];
}

export async function attachUnselected(stack: Stack, uids: string[]): Promise<{ keys: string[]; vehicles: { stop(): Promise<void> }[] }> {
  const snapshot = () => stack.api<SnapshotView>("GET", "/tessnet/snapshot");
  const first = await connectVehicle(stack);
  const vehicles: { stop(): Promise<void> }[] = [];
  for (const uid of uids) {
    const vehicle = await startSimVehicle(["--endpoint-uid", uid]);
    vehicles.push(vehicle);
    await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  }
  const count = uids.length + 1;
  const listed = await until(`${count} vehicles`, async () => {
    const s = await snapshot();
    return s.vehicles.length === count ? s.vehicles.map((v) => v.descriptor.vehicleKey) : undefined;
  }, 90000);
  // The stack's vehicle alone first, selected by the station as its only candidate.
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: first.vehicleKey });
  await until("the first vehicle selected", async () => ((await snapshot()).selectedVehicleKey === first.vehicleKey ? true : undefined), 60000);
  for (const vehicleKey of listed.filter((k) => k !== first.vehicleKey)) await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until(`${count} vehicles attached`, async () => ((await snapshot()).vehicles.every((v) => v.descriptor.attached === true) ? true : undefined), 60000);
  await stack.api("POST", "/tessnet/disconnect", { connectionId: first.connectionId });
  const keys = await until(`${uids.length} attached vehicles, none selected, each localized`, async () => {
    const s = await snapshot();
    const ready = s.vehicles.length === uids.length && s.vehicles.every((v) => v.descriptor.attached === true && v.localization);
    return ready && s.selectedVehicleKey === null ? s.vehicles.map((v) => v.descriptor.vehicleKey) : undefined;
  }, 60000);
  return { keys, vehicles };
}
