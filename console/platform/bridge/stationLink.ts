// Whether the page still reaches its ground station. In the desktop window the station is the
// page's own host and always reachable; in a LAN browser the gateway bridge sets it from its
// event socket and its probes. What depends on the station reads it, so that a lost station
// is said as such instead of being taken for silent vehicles.

type Listener = (reachable: boolean) => void;

let reachable = true;
const listeners = new Set<Listener>();

export function stationReachable(): boolean {
  return reachable;
}

export function setStationReachable(value: boolean): void {
  if (reachable === value) return;
  reachable = value;
  for (const listener of [...listeners]) listener(value);
}

export function onStationLink(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
