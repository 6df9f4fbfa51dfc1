// The banner over every screen while the page shows the in-page demo data: without it a page
// that lost its gateway (a restart, a LAN browser too early) would show a vehicle that
// "connects" and "arms" as if it were real.
import { InlineNotification } from "@carbon/react";
import { t } from "../../platform/runtime/texts";

export function showsDemoData(): boolean {
  return typeof window !== "undefined" && window.__VANTOR_CONSOLE__?.kind === "fixture";
}

export function DemoDataBanner() {
  if (!showsDemoData()) return null;
  return (
    <div className="gcs-demo-banner" role="status" data-testid="demo-data-banner">
      <InlineNotification kind="warning" lowContrast hideCloseButton title={t("shell.stage.demoData")} />
    </div>
  );
}
