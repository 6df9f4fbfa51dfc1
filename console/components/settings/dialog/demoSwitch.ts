// The demo display's on/off switch: page state, off at every start, on only while the stored
// record is unlocked. The header and the scene read it.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { DemoDisplaySettings } from "../../../platform/runtime/shellSettings";

export const demoSwitch = createStore<{ on: boolean }>()(() => ({ on: false }));

export const demoDisplayActive = (on: boolean, record: DemoDisplaySettings | null) => on && record?.unlocked === true;

export function setDemoSwitch(on: boolean, record: DemoDisplaySettings | null): void {
  demoSwitch.setState({ on: on && record?.unlocked === true });
}

export const useDemoSwitch = () => useStore(demoSwitch, (s) => s.on);
