import { describe, expect, it, vi } from "vitest";
import type { BleStatusSnapshot, JsonValue } from "../../platform/bridge/records";
import { asBleStatus, bleStage, BleWorkbenchModel, buildBleError, type BleBridge } from "../../components/ble/bleWorkbenchModel";

const status = (over: Record<string, JsonValue> = {}): BleStatusSnapshot => ({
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
  ...over,
});

// A bridge whose every call is answered by the test, so it decides order and outcome.
function scripted(first: BleStatusSnapshot) {
  let emit: (s: BleStatusSnapshot) => void = () => {};
  const calls: string[] = [];
  const pending: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const hold = (name: string) => () =>
    new Promise<never>((resolve, reject) => {
      calls.push(name);
      pending.push({ name, resolve: resolve as (v: unknown) => void, reject });
    });
  const provision = vi.fn((ssid: string, password?: string | null) => hold(`provision:${ssid}`)() as Promise<BleStatusSnapshot>);
  const bridge: BleBridge = {
    bleScanStart: hold("scanStart"),
    bleScanStop: hold("scanStop"),
    bleConnect: (name) => hold(`connect:${name}`)(),
    bleWifiScan: hold("wifiScan"),
    bleWifiProvision: provision,
    bleDisconnect: async () => {
      calls.push("disconnect");
      return status();
    },
    bleStatus: async () => first,
    onBleEvent: async (handler) => {
      emit = handler;
      return () => (emit = () => {});
    },
  };
  const closeWindow = vi.fn(async () => {});
  const model = new BleWorkbenchModel(bridge, closeWindow);
  const answer = async (name: string, outcome: { value?: unknown; error?: unknown }) => {
    const index = pending.findIndex((p) => p.name === name);
    const [call] = pending.splice(index, 1);
    if ("error" in outcome) call.reject(outcome.error);
    else call.resolve(outcome.value);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { model, calls, answer, emit: (s: BleStatusSnapshot) => emit(s), provision, closeWindow };
}

const connected = status({ connectedName: "kestrane-01", candidates: [{ name: "kestrane-01" }], wifiNetworks: [{ ssid: "field", channel: 6 }] });

describe("Bluetooth page", () => {
  it("opened with a device connected shows the provisioning pane and scans nothing", async () => {
    const s = scripted(connected);
    await s.model.mount();
    expect(s.calls).toEqual([]);
    expect(bleStage(s.model.state)).toBe("wifiReady");
  });

  it("opened with nothing connected starts a scan", async () => {
    const s = scripted(status());
    await s.model.mount();
    expect(s.calls).toEqual(["scanStart"]);
    expect(bleStage(s.model.state)).toBe("deviceScanning");
  });

  it.each([
    ["wifi-scan", "unknown command: wifi.scan", "shell.connectionManager.ble.errors.wifiUnsupported"],
    ["wifi-scan", "Unknown Command: SET_ALIAS", "shell.connectionManager.ble.errors.aliasUnsupported"],
    ["device-connect", "unknown command: system.status", "shell.connectionManager.ble.errors.statusUnsupported"],
    ["device-connect", "unknown command: reboot", "shell.connectionManager.ble.errors.commandUnsupported"],
    ["device-scan", "adapter gone: secret-password", "shell.connectionManager.ble.errors.device-scan"],
  ] as const)("%s failing with %j shows its own text", (operation, failure, message) => {
    const error = buildBleError(operation, new Error(failure));
    expect(error.message).toBe(message);
    expect(error.title).toBe(`shell.connectionManager.ble.errorTitles.${operation}`);
    expect(JSON.stringify(error)).not.toContain(failure);
  });

  it("a Wi-Fi scan the device does not know offers a retry that scans again", async () => {
    const s = scripted(connected);
    await s.model.mount();
    void s.model.scanNetworks();
    await s.answer("wifiScan", { error: "device said: unknown command: wifi.scan" });
    expect(s.model.state.error).toMatchObject({ operation: "wifi-scan", message: "shell.connectionManager.ble.errors.wifiUnsupported", recovery: "retry" });
    void s.model.retry();
    expect(s.calls.at(-1)).toBe("wifiScan");
  });

  it.each([
    ["an empty password is sent as null", "", null],
    ["blanks are sent as typed", "  pa ss  ", "  pa ss  "],
  ])("%s", async (_name, typed, sent) => {
    const s = scripted(connected);
    await s.model.mount();
    s.model.selectNetwork(" field ");
    s.model.setPassword(typed);
    const done = s.model.configure();
    await s.answer("provision:field", { value: connected });
    expect(await done).toBe(true);
    expect(s.provision).toHaveBeenCalledWith("field", sent);
    expect(s.model.state.completedSsid).toBe("field");
    expect(bleStage(s.model.state)).toBe("completed");
  });

  it("a disconnect clears the chosen network and password, also when the device goes away", async () => {
    const s = scripted(connected);
    await s.model.mount();
    s.model.selectNetwork("field");
    s.model.setPassword("secret");
    await s.model.disconnect();
    expect(s.model.state).toMatchObject({ selectedSsid: "", password: "" });
    s.emit(connected);
    s.model.selectNetwork("field");
    s.model.setPassword("secret");
    s.emit(status());
    expect(s.model.state).toMatchObject({ selectedSsid: "", password: "" });
  });

  it("closing during a connect drops its outcome and disconnects", async () => {
    const s = scripted(status({ candidates: [{ name: "kestrane-02" }], scanning: true }));
    await s.model.mount();
    const connecting = s.model.connect("kestrane-02");
    await s.model.close();
    await s.answer("connect:kestrane-02", { value: status({ connectedName: "kestrane-02", candidates: [] }) });
    expect(await connecting).toBe(false);
    expect(s.model.state.status.connectedName).toBeNull();
    expect(s.calls).toContain("disconnect");
    expect(s.closeWindow).toHaveBeenCalledOnce();
  });

  it("a failed connect names the device and its retry connects to it again", async () => {
    const s = scripted(status({ candidates: [{ name: "kestrane-03" }] }));
    await s.model.mount();
    await s.answer("scanStart", { value: undefined });
    void s.model.connect("kestrane-03");
    await s.answer("connect:kestrane-03", { error: new Error("timeout") });
    expect(s.model.state.error).toMatchObject({ operation: "device-connect", target: "kestrane-03" });
    void s.model.retry();
    expect(s.calls.at(-1)).toBe("connect:kestrane-03");
  });

  it("the password leaves the page only in the provisioning call", async () => {
    const logged: unknown[] = [];
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((level) => vi.spyOn(console, level).mockImplementation((...args) => void logged.push(...args)));
    const s = scripted(connected);
    await s.model.mount();
    s.model.selectNetwork("field");
    s.model.setPassword("hunter2-secret");
    void s.model.configure();
    await s.answer("provision:field", { error: new Error("wifi join failed with password hunter2-secret") });
    await s.model.close();
    spies.forEach((spy) => spy.mockRestore());
    expect(s.provision).toHaveBeenCalledWith("field", "hunter2-secret");
    expect(JSON.stringify(s.model.state.error)).not.toContain("hunter2");
    expect(JSON.stringify(logged)).not.toContain("hunter2");
    expect(s.calls.filter((c) => c !== "provision:field").join(" ")).not.toContain("hunter2");
  });

  it("takes only results that are statuses", () => {
    expect(asBleStatus({ candidates: [] })).toBeNull();
    expect(asBleStatus(null)).toBeNull();
    expect(asBleStatus({ candidates: [{ name: "a" }], connectedName: null })?.candidates).toEqual([{ name: "a" }]);
  });
});
