// About: the product, its version and platform, and the update center.
import { useTexts } from "../../../platform/runtime/texts";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { updateCenterOf } from "../../../platform/runtime/store/updateCenterSlice";
import { useShell } from "../../layout/useShell";
import { UpdatePanel } from "./UpdatePanel";
import icon from "../../../assets/icon.svg";

// The release date the build records for its version, when it records one.
const RELEASE_DATE: string = typeof import.meta.env?.VITE_RELEASE_DATE === "string" ? import.meta.env.VITE_RELEASE_DATE : "";

export function aboutLine(appVersion: string, releaseDate: string, platform: string): string {
  return [`v${appVersion}`, releaseDate, platform || "—"].filter((part) => part !== "").join(" · ");
}

export function AboutSection() {
  const { t } = useTexts();
  const host = useShell((s) => s.hostInfo);
  const theme = useShell((s) => s.resolvedTheme);
  return (
    <div className="gcs-settings-section" data-section="About">
      <h2>{t("settings.about.heading")}</h2>
      <img src={icon} alt="" width={48} height={48} className={`gcs-settings-icon gcs-settings-icon--${theme}`} />
      <p className="gcs-settings-product">{t("shell.app.headerBrand")}</p>
      <p data-testid="settings-about-line">{aboutLine(host.appVersion, RELEASE_DATE, host.platform)}</p>
      {/* Only the desktop program updates itself: a browser's answers would come from the demo data. */}
      {window.__VANTOR_CONSOLE__?.kind === "host" ? (
        <UpdatePanel store={shellStore} operations={updateCenterOf(shellStore)} t={(key, values) => t(key, values)} />
      ) : (
        <p data-testid="updates-in-desktop">{t("settings.about.updatesManagedByDesktop")}</p>
      )}
    </div>
  );
}
