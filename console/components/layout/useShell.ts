// The frame's reading of the store.
import { useStore } from "zustand";
import { shellStore, type ShellStore } from "../../platform/runtime/store/shellStore";

type State = ReturnType<ShellStore["getState"]>;

export function useShell<T>(select: (s: State) => T): T {
  return useStore(shellStore, select);
}

export const store = () => shellStore.getState();
