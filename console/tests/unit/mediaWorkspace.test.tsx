// The Media workspace drawn on the page's store: what it asks of the host while it is shown.

import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import MediaWorkspace from "../../components/workspaces/video/Workspace";
import { CAMERA_CAPABILITY, LIVE_CAPABILITY } from "../../components/workspaces/video/mediaWorkspaceModel";
import { setDesktopBridge, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { shellStore } from "../../platform/runtime/store/shellStore";
import type { MonitorSnapshot } from "../../platform/runtime/store/snapshotTypes";
import { recorded } from "./storeRecords";
import { t } from "../../platform/runtime/texts";
import { drawOnPage } from "./drawOnPage";


// The recorded attached vehicle, offering a camera with live view.
function withCamera(): MonitorSnapshot {
  const snapshot = recorded("attached");
  const vehicle = snapshot.vehicles![0];
  vehicle.descriptor.capabilities = [...(vehicle.descriptor.capabilities ?? []), CAMERA_CAPABILITY, LIVE_CAPABILITY];
  return snapshot;
}

describe("Media workspace", () => {
  it("asks for the camera list once when shown, not again for each snapshot that follows", async () => {
    const fixture = createInPageFixture({ scenario: null });
    const requestCameraList = vi.fn(async (_vehicleKey: string) => ({
      cameras: [{ cameraUid: "cam-1", name: "Camera 1", online: true, liveViewSupported: true }],
      cameraManagerAvailable: true,
    }));
    const getTessnetMonitorSnapshot = vi.fn(async () => withCamera());
    const bridge: DesktopBridge = { ...fixture, requestCameraList, getTessnetMonitorSnapshot } as DesktopBridge;
    setDesktopBridge(bridge);
    shellStore.getState().ingestTessnetSnapshot(withCamera(), false);
    shellStore.setState({ activeWorkspace: "video" });

    const container = await drawOnPage(<MediaWorkspace />);
    await vi.waitFor(() => expect(container.querySelector("[data-testid=camera-toggle-cam-1]")).not.toBeNull(), { timeout: 10000 });
    // The list's own snapshot refresh and a few polls later.
    for (let i = 0; i < 5; i += 1) {
      await act(async () => {
        shellStore.getState().ingestTessnetSnapshot(withCamera(), false);
        await new Promise((resolve) => setTimeout(resolve, 10));
      });
    }
    expect(requestCameraList).toHaveBeenCalledTimes(1);

    // Shown again, it asks again.
    await act(async () => shellStore.setState({ activeWorkspace: "operations" }));
    await act(async () => shellStore.setState({ activeWorkspace: "video" }));
    // The request is made on a timer, so a loaded machine may take a while to send it.
    await vi.waitFor(() => expect(requestCameraList).toHaveBeenCalledTimes(2), { timeout: 10000 });
  });

  it("shows what the vehicle answers to a photo and a recording, and a started recording until it is stopped", async () => {
    const fixture = createInPageFixture({ scenario: null });
    const calls: string[] = [];
    const bridge: DesktopBridge = {
      ...fixture,
      // The vehicle's camera list never says it records.
      requestCameraList: async () => ({ cameras: [{ cameraUid: "cam-1", name: "Camera 1", online: true }], cameraManagerAvailable: true }),
      getTessnetMonitorSnapshot: async () => withCamera(),
      takeCameraPhoto: async () => (calls.push("photo"), { success: false, message: "camera busy" }),
      startCameraRecording: async () => (calls.push("start"), { success: true, message: "" }),
      stopCameraRecording: async () => (calls.push("stop"), { success: true, message: "" }),
    } as DesktopBridge;
    setDesktopBridge(bridge);
    shellStore.getState().ingestTessnetSnapshot(withCamera(), false);
    shellStore.setState({ activeWorkspace: "video" });
    const container = await drawOnPage(<MediaWorkspace />);
    await vi.waitFor(() => expect(container.querySelector("[data-testid=camera-photo]:not([disabled])")).not.toBeNull(), { timeout: 10000 });
    const button = (label: string) => [...container.querySelectorAll<HTMLButtonElement>("[data-testid=camera-details] button")].find((b) => b.textContent === label);
    const notice = () => container.querySelector("[data-testid=media-notice-text]")?.textContent;
    const W = "shell.videoWorkspace";

    await act(async () => container.querySelector<HTMLButtonElement>("[data-testid=camera-photo]")!.click());
    await vi.waitFor(() => expect(container.querySelector("[data-testid=media-notice-error]")).not.toBeNull());
    expect(notice()).toBe(t(`${W}.notice.vehicleRefused`, { message: "camera busy" }));

    await act(async () => button(t(`${W}.actions.startRecording`))!.click());
    await vi.waitFor(() => expect(button(t(`${W}.actions.stopRecording`))).toBeDefined());
    expect(notice()).toBe(t(`${W}.notice.recordingStarted`));
    expect(container.querySelector("[data-testid=camera-details] .gcs-media__rec")).not.toBeNull();

    await act(async () => button(t(`${W}.actions.stopRecording`))!.click());
    await vi.waitFor(() => expect(button(t(`${W}.actions.startRecording`))).toBeDefined());
    expect(notice()).toBe(t(`${W}.notice.recordingComplete`));
    expect(calls).toEqual(["photo", "start", "stop"]);
  });
});
