// One loader per screen and slot; it cancels its load when the screen goes away.

import { useEffect, useMemo } from "react";
import { PointCloudLoader, type LoaderOptions } from "./pointCloudLoader";
import { slotActions, type SlotName } from "./pointCloudSlots";

export function usePointCloudLoader(slot: SlotName, options: Omit<LoaderOptions, "slot">): PointCloudLoader {
  const loader = useMemo(() => new PointCloudLoader({ ...options, slot: slotActions(slot) }), [slot, options.bridge]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => loader.cancelPointCloudLoad(), [loader]);
  return loader;
}
