// Reading the monitor snapshot's records: a vehicle's identity lives in its descriptor.
import type { JsonObject, JsonValue, TessnetMonitorSnapshot } from "../../bridge/records";
import { objectList } from "./candidates";

export function descriptorOf(vehicle: JsonObject | undefined): JsonObject {
  const d = vehicle?.descriptor;
  return d && typeof d === "object" && !Array.isArray(d) ? d : {};
}

export function vehicleKeyOf(vehicle: JsonObject | undefined): string {
  const key = descriptorOf(vehicle).vehicleKey ?? vehicle?.vehicleKey;
  return typeof key === "string" ? key : "";
}

export function vehicleConnectionOf(vehicle: JsonObject | undefined): string {
  const id = descriptorOf(vehicle).connectionId ?? vehicle?.connectionId;
  return typeof id === "string" ? id : "";
}

export function isAttached(vehicle: JsonObject | undefined): boolean {
  return descriptorOf(vehicle).attached === true;
}

export function vehiclesOf(snapshot: TessnetMonitorSnapshot | null | undefined): JsonObject[] {
  return objectList(snapshot?.vehicles);
}

export function connectionsOf(snapshot: TessnetMonitorSnapshot | null | undefined): JsonObject[] {
  return objectList(snapshot?.connections);
}

export function findVehicle(snapshot: TessnetMonitorSnapshot | null | undefined, key: string): JsonObject | undefined {
  return vehiclesOf(snapshot).find((v) => vehicleKeyOf(v) === key);
}

export function withDescriptor(vehicle: JsonObject, patch: { [key: string]: JsonValue }): JsonObject {
  return { ...vehicle, descriptor: { ...descriptorOf(vehicle), ...patch } };
}
