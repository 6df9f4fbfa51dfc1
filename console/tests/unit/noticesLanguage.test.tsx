// Notices already on screen when the operator switches the language speak the new one: the
// stack and the log console draw every notice again (a command's, the station's, a vehicle's
// protection event, a failed import), while a vehicle's own words stay as they came.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NotificationStack } from "../../components/layout/NotificationStack";
import { LogConsole } from "../../components/layout/LogConsole";
import { slotActions } from "../../components/workspaces/pointcloud/pointCloudSlots";
import { setStationReachable } from "../../platform/bridge/stationLink";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { bayOperations } from "../../platform/runtime/commands/bayOperations";
import { textIn } from "../../platform/runtime/commands/screenTexts";
import { textKey } from "../../platform/runtime/commands/textRef";
import { followStationLink } from "../../platform/runtime/store/stationLinkNotice";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { changeLocale } from "../../platform/runtime/texts";
import type { ConsoleLocale } from "../../platform/runtime/texts";
import { drawOnPage } from "./drawOnPage";

const metric = (key: string, value: string) => ({ key, value: { kind: "text", value }, unit: "", quality: "valid" });
const P = "com.kestrane.vantor.protection.e0";
const E = "widgets.emergency.modal";

let stopStation: () => void = () => {};
beforeEach(async () => {
  setDesktopBridge(createInPageFixture({ scenario: null }));
  await changeLocale("en-US");
});
afterEach(async () => {
  stopStation();
  setStationReachable(true);
  slotActions("scene").clear();
  await changeLocale("zh-CN");
});

// Switches as the settings dialog does: the store's preference and the texts' language.
async function switchTo(locale: ConsoleLocale): Promise<void> {
  await act(async () => {
    shellStore.getState().setLocale(locale);
    await changeLocale(locale);
  });
}

describe("notices after a language switch", () => {
  it("the stack and the log console show every notice in the new language", async () => {
    shellStore.setState({ notificationOverlayEnabled: true, notificationErrorDismissMs: 0, notificationWarningDismissMs: 0, notificationSuccessDismissMs: 0 });
    shellStore.getState().setLocale("en-US");
    const page = await drawOnPage(
      <>
        <NotificationStack />
        <LogConsole />
      </>,
    );
    // The oldest: three are shown at most, so this one waits in the log.
    await act(async () => {
      slotActions("scene").begin("bad.pcd");
      slotActions("scene").fail("PCD missing x/y/z fields.");
    });
    await act(async () => {
      bayOperations().notifications.upsert({
        id: "safety:emergency:c1::uav-1",
        source: "safety",
        title: textKey(`${E}.title`),
        detail: textKey("alerts.logs.emergencySent"),
        severity: "warning",
        phase: "command-sent",
        dismissPolicy: "persistent",
        vehicleKey: "c1::uav-1",
        correlationId: null,
      });
      stopStation = followStationLink(shellStore);
      setStationReachable(false);
      shellStore.setState((s) => ({
        tessnetMonitor: {
          ...s.tessnetMonitor,
          vehiclesById: {
            "c1::uav-1": {
              descriptor: { vehicleKey: "c1::uav-1", connectionId: "c1", entityUid: "uav-1" },
              statusSummaryFresh: true,
              statusSummary: { metrics: [metric(`${P}.id`, "1797455576320693539-low_battery"), metric(`${P}.title`, "Battery low"), metric(`${P}.detail`, "Returning home")] },
            },
          },
        },
      }));
    });
    await act(async () => shellStore.getState().toggleConsole());
    const stack = () => page.querySelector("[data-testid=notification-stack]")?.textContent ?? "";
    const log = () => page.querySelector("[data-testid=log-rows]")?.textContent ?? "";
    const inEach = (locale: ConsoleLocale) => [
      textIn(locale, textKey(`${E}.title`)),
      textIn(locale, textKey("alerts.logs.emergencySent")),
      textIn(locale, textKey("shell.header.stationUnreachable")),
      textIn(locale, textKey("shell.viewport.notifications.protectionTime", { time: "" })).trim(),
    ];
    expect(new Set([...inEach("en-US"), ...inEach("zh-CN")]).size).toBe(8);
    for (const text of inEach("en-US")) expect(stack()).toContain(text);

    await switchTo("zh-CN");
    for (const text of inEach("zh-CN")) expect(stack()).toContain(text);
    for (const text of inEach("en-US")) expect(stack()).not.toContain(text);
    // The vehicle's own words are its own in every language.
    expect(stack()).toContain("Battery low");
    expect(stack()).toContain("Returning home");
    // The log console's rows too, the import failure's among them.
    expect(log()).toContain(textIn("zh-CN", textKey("shell.viewport.pointCloud.importErrorTitle")));
    expect(log()).toContain(textIn("zh-CN", textKey("shell.header.stationUnreachable")));
    expect(log()).not.toContain(textIn("en-US", textKey("shell.header.stationUnreachable")));
    expect(log()).not.toContain(textIn("en-US", textKey("shell.viewport.pointCloud.importErrorTitle")));

    // And back: nothing of the first switch stays behind.
    await switchTo("en-US");
    for (const text of inEach("en-US")) expect(stack()).toContain(text);
    for (const text of inEach("zh-CN")) expect(stack()).not.toContain(text);
  });
});
