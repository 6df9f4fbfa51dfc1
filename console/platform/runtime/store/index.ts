// The console's state store: `ShellStore`, its hook, the live visual sample registry beside
// it, and the pure rules the store is made of.

export { createShellStore, shellStore, useShellStore, type ShellStore, type ShellStoreOptions } from "./shellStore";
export { connectionEvidence, cardLinkState, registryLinkState, type ConnectionEvidence } from "./connectionEvidence";
export { liveVisualSampleRegistry, VisualSampleRegistry, type RegistryEntry } from "./visualRegistry";
export { visibleWorkspaces } from "./derived";
export { invalidEntriesText } from "./intake";
export { initialShellData, TEMPLATE_CARDS } from "./initialState";
export * from "./types";
export type * from "./snapshotTypes";
export { applySettingsToStore, settingsFromStore, ShellSettingsPersistence, SAVE_QUIET_MS } from "./preferences";
export { startShellStore } from "./startShell";
export { createDataMonitorOps, dataMonitorOps, type DataMonitorOps, type TopicSubscriptionRequest } from "./dataMonitorOps";
