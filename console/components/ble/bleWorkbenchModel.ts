// The Bluetooth provisioning page's own state and actions, apart from its drawing: find a
// vehicle by its BLE name, connect, and hand its onboard computer a Wi-Fi network. All radio
// work is the worker's; this only calls the bridge and keeps what the page shows.
//
// The Wi-Fi password lives only in `password` and leaves the page only as the argument of the
// provisioning call: errors carry fixed texts, never the failure's own text, and nothing here
// logs or reports the state.

import type { DesktopBridge, Unsubscribe } from "../../platform/bridge/desktopBridge";
import type { BleStatusSnapshot, JsonValue } from "../../platform/bridge/records";

export type BleBridge = Pick<DesktopBridge, "bleScanStart" | "bleScanStop" | "bleConnect" | "bleWifiScan" | "bleWifiProvision" | "bleDisconnect" | "bleStatus" | "onBleEvent">;

export interface BleCandidate {
  name: string;
}
export interface BleNetwork {
  ssid: string;
  channel: JsonValue;
}
export interface BleStatus {
  scanning: boolean;
  connectingName: string | null;
  connectedName: string | null;
  pendingDeviceName: string | null;
  lastError: string | null;
  deviceHostname: string | null;
  deviceIp: string | null;
  deviceSystem: JsonValue;
  candidates: BleCandidate[];
  wifiNetworks: BleNetwork[];
}

export const emptyBleStatus = (): BleStatus => ({
  scanning: false,
  connectingName: null,
  connectedName: null,
  pendingDeviceName: null,
  lastError: null,
  deviceHostname: null,
  deviceIp: null,
  deviceSystem: null,
  candidates: [],
  wifiNetworks: [],
});

export type BleOperation = "device-scan" | "device-connect" | "wifi-scan" | "wifi-provision";
export type BleActivity = { kind: "deviceScan" } | { kind: "deviceConnect"; target: string } | { kind: "wifiScan" } | { kind: "wifiProvision"; target: string };

export interface BleWorkbenchError {
  operation: BleOperation;
  title: string;
  message: string;
  recovery: "scan-again" | "retry";
  target?: string;
}

export interface BlePageState {
  status: BleStatus;
  activity: BleActivity | null;
  scanRequested: boolean;
  selectedSsid: string;
  password: string;
  completedSsid: string | null;
  error: BleWorkbenchError | null;
}

export const BLE_TEXT_ROOT = "shell.connectionManager.ble.";
export const SCAN_PREFIX = "kestrane";

const str = (value: JsonValue | undefined): string | null => (typeof value === "string" ? value : null);

// A command result is a status only when it carries both the candidate list and the
// connected name; anything else leaves the status as it was.
export function asBleStatus(value: unknown): BleStatus | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as BleStatusSnapshot;
  if (!("candidates" in record) || !("connectedName" in record)) return null;
  const list = (v: JsonValue | undefined) => (Array.isArray(v) ? v.filter((x): x is { [k: string]: JsonValue } => !!x && typeof x === "object" && !Array.isArray(x)) : []);
  return {
    scanning: record.scanning === true,
    connectingName: str(record.connectingName),
    connectedName: str(record.connectedName),
    pendingDeviceName: str(record.pendingDeviceName),
    lastError: str(record.lastError),
    deviceHostname: str(record.deviceHostname),
    deviceIp: str(record.deviceIp),
    deviceSystem: record.deviceSystem ?? null,
    candidates: list(record.candidates).map((c) => ({ name: String(c.name ?? "") })),
    wifiNetworks: list(record.wifiNetworks).map((n) => ({ ssid: String(n.ssid ?? ""), channel: n.channel ?? null })),
  };
}

// The error shown for a failed operation: a command the device does not know gets its own
// text; otherwise the operation's text. The failure's own text is never shown.
export function buildBleError(operation: BleOperation, failure: unknown, target?: string): BleWorkbenchError {
  const text = failure instanceof Error ? failure.message : String(failure);
  const match = /unknown command:\s*([a-z0-9._-]+)/i.exec(text);
  let key = `errors.${operation}`;
  if (match) {
    const name = match[1].toLowerCase();
    if (name.includes("set_alias") || name.includes("alias")) key = "errors.aliasUnsupported";
    else if (name.includes("wifi")) key = "errors.wifiUnsupported";
    else if (name.includes("system.status") || name.includes("capabilities")) key = "errors.statusUnsupported";
    else key = "errors.commandUnsupported";
  }
  const error: BleWorkbenchError = {
    operation,
    title: `${BLE_TEXT_ROOT}errorTitles.${operation}`,
    message: BLE_TEXT_ROOT + key,
    recovery: operation === "device-scan" ? "scan-again" : "retry",
  };
  if (target !== undefined) error.target = target;
  return error;
}

export type BleStage = "error" | "completed" | "deviceScanning" | "deviceConnecting" | "wifiScanning" | "provisioning" | "wifiSelected" | "wifiReady" | "deviceList";

export function bleStage(state: BlePageState): BleStage {
  if (state.error) return "error";
  if (state.completedSsid !== null) return "completed";
  switch (state.activity?.kind) {
    case "deviceScan":
      return "deviceScanning";
    case "deviceConnect":
      return "deviceConnecting";
    case "wifiScan":
      return "wifiScanning";
    case "wifiProvision":
      return "provisioning";
  }
  if (state.status.connectedName !== null) return state.selectedSsid !== "" ? "wifiSelected" : "wifiReady";
  return state.scanRequested ? "deviceList" : "deviceScanning";
}

export const bleConnected = (s: BlePageState) => s.status.connectedName !== null;
export const bleScanning = (s: BlePageState) => s.activity?.kind === "deviceScan" || s.status.scanning;
export const bleBusy = (s: BlePageState) => s.activity !== null;

export class BleWorkbenchModel {
  private current: BlePageState = { status: emptyBleStatus(), activity: null, scanRequested: false, selectedSsid: "", password: "", completedSsid: null, error: null };
  private token = 0;
  private mounted = false;
  private unsubscribe: Unsubscribe | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly bridge: BleBridge,
    private readonly closeWindow: () => Promise<void>,
  ) {}

  get state(): BlePageState {
    return this.current;
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  // A device that went away takes the network choice and the typed password with it.
  private takeStatus(status: BleStatus) {
    const lost = this.current.status.connectedName !== null && status.connectedName === null;
    this.update(lost ? { status, selectedSsid: "", password: "", completedSsid: null } : { status });
  }
  private update(change: Partial<BlePageState>) {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  async mount(): Promise<void> {
    this.mounted = true;
    const unsubscribe = await this.bridge.onBleEvent((payload) => {
      if (!this.mounted) return;
      const status = asBleStatus(payload);
      if (status) this.takeStatus(status);
    });
    if (!this.mounted) {
      unsubscribe();
      return;
    }
    this.unsubscribe = unsubscribe;
    let status = emptyBleStatus();
    try {
      status = asBleStatus(await this.bridge.bleStatus()) ?? emptyBleStatus();
    } catch {
      // An unreadable status reads as the empty one.
    }
    if (!this.mounted) return;
    this.update({ status });
    if (status.connectedName === null && !status.scanning) void this.scan();
  }

  unmount(): void {
    this.mounted = false;
    this.token += 1;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  private async run(activity: BleActivity, operation: BleOperation, call: () => Promise<unknown>, target?: string): Promise<boolean> {
    this.token += 1;
    const mine = this.token;
    this.update({ error: null, activity });
    const live = () => this.mounted && this.token === mine;
    try {
      const result = await call();
      if (!live()) return false;
      const status = asBleStatus(result);
      if (status) this.takeStatus(status);
      return true;
    } catch (failure) {
      if (live()) this.update({ error: buildBleError(operation, failure, target) });
      return false;
    } finally {
      if (live()) this.update({ activity: null });
    }
  }

  scan(): Promise<boolean> {
    this.update({ scanRequested: true });
    return this.run({ kind: "deviceScan" }, "device-scan", () => this.bridge.bleScanStart(SCAN_PREFIX));
  }

  async stop(): Promise<void> {
    this.update({ error: null });
    try {
      await this.bridge.bleScanStop();
    } catch (failure) {
      if (this.mounted) this.update({ error: buildBleError("device-scan", failure) });
    }
  }

  connect(name: string): Promise<boolean> {
    this.update({ selectedSsid: "", password: "", completedSsid: null, error: null });
    return this.run({ kind: "deviceConnect", target: name }, "device-connect", () => this.bridge.bleConnect(name), name);
  }

  scanNetworks(): Promise<boolean> {
    return this.run({ kind: "wifiScan" }, "wifi-scan", () => this.bridge.bleWifiScan());
  }

  selectNetwork(ssid: string): void {
    this.update({ selectedSsid: ssid });
  }
  setPassword(password: string): void {
    this.update({ password });
  }

  async configure(): Promise<boolean> {
    const ssid = this.current.selectedSsid.trim();
    if (ssid === "") return false;
    // Sent as typed: blanks are part of a password. An empty one means an open network.
    const password = this.current.password;
    const ok = await this.run({ kind: "wifiProvision", target: ssid }, "wifi-provision", () => this.bridge.bleWifiProvision(ssid, password === "" ? null : password), ssid);
    if (ok && this.mounted) this.update({ completedSsid: ssid });
    return ok;
  }

  async disconnect(): Promise<void> {
    const device = this.current.status.connectedName ?? undefined;
    try {
      await this.bridge.bleDisconnect();
      if (this.mounted) this.update({ selectedSsid: "", password: "", completedSsid: null, error: null, activity: null });
    } catch (failure) {
      if (this.mounted) this.update({ error: buildBleError("device-connect", failure, device) });
    }
  }

  async close(): Promise<void> {
    this.token += 1;
    await this.bridge.bleDisconnect().catch(() => undefined);
    try {
      await this.closeWindow();
    } catch (failure) {
      console.error("closing the Bluetooth window failed", failure instanceof Error ? failure.message : String(failure));
    }
  }

  retry(): Promise<unknown> {
    const error = this.current.error;
    if (error?.operation === "device-scan") return this.scan();
    if (error?.operation === "device-connect" && error.target !== undefined) return this.connect(error.target);
    if (error?.operation === "wifi-scan") return this.scanNetworks();
    return this.configure();
  }

  configureAgain(): void {
    this.update({ completedSsid: null, password: "", error: null });
  }
}
