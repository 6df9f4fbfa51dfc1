// The update center as part of the shell store: one set of operations per store, made on first
// use, and the hook the panel reads the record with.
import { getDesktopBridge } from "../../bridge/desktopBridge";
import { shellStore, type ShellStore } from "./shellStore";
import { updateCenterOperations, type UpdateCenterOperations, type UpdateCenterOptions } from "./updateCenter";

const operationsByStore = new WeakMap<ShellStore, UpdateCenterOperations>();

export function updateCenterOf(store: ShellStore = shellStore, options?: Partial<UpdateCenterOptions>): UpdateCenterOperations {
  let operations = operationsByStore.get(store);
  if (!operations) {
    operations = updateCenterOperations(store, { bridge: options?.bridge ?? getDesktopBridge, platformText: options?.platformText });
    operationsByStore.set(store, operations);
  }
  return operations;
}
