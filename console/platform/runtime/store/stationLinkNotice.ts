// The store's side of the page's link to its ground station: while the station is lost the
// cards are drawn again from the last snapshot (every connection then reads as not live), and
// one notice says that the station, not a vehicle, went silent.

import { onStationLink, stationReachable } from "../../bridge/stationLink";
import { textKey } from "../commands/textRef";
import type { ShellStore } from "./shellStore";

export const STATION_NOTICE_ID = "station-unreachable";

export function followStationLink(store: ShellStore): () => void {
  const apply = (reachable: boolean) => {
    const state = store.getState();
    if (state.stationReachable === reachable) return;
    store.setState({ stationReachable: reachable });
    const snapshot = state.tessnetMonitor.snapshot;
    if (snapshot) store.getState().ingestTessnetSnapshot(snapshot, state.tessnetMonitor.busy);
    if (reachable) store.getState().dismissViewportNotification(STATION_NOTICE_ID);
    else
      store.getState().upsertViewportNotification({
        id: STATION_NOTICE_ID,
        title: textKey("shell.header.stationUnreachable"),
        detail: textKey("shell.header.stationUnreachableDetail"),
        severity: "error",
        source: "station",
        dismissPolicy: "persistent",
      });
  };
  apply(stationReachable());
  return onStationLink(apply);
}
