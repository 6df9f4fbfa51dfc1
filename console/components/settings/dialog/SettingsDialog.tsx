// The settings dialog: a navigation list and the chosen section. The section chosen is stored,
// so the dialog reopens where it was left, also after a restart.
import { Button } from "@carbon/react";
import { useEffect, useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import { useShell, store } from "../../layout/useShell";
import { SETTINGS_SECTIONS } from "../../../platform/runtime/shellSettings";
import { isKnownSection, SECTION_KEYS } from "./settingsDialogRules";
import { PreferencesSection } from "./PreferencesSection";
import { NotificationsSection } from "./NotificationsSection";
import { ConsoleLogsSection } from "./ConsoleLogsSection";
import { GatewaySection } from "./GatewaySection";
import { AboutSection } from "./AboutSection";
import { DemoDisplayPanel } from "./DemoDisplayPanel";
import { useDemoUnlock } from "./demoUnlock";
import "./settingsDialog.scss";

function SectionBody({ section }: { section: string }) {
  const { t } = useTexts();
  switch (section) {
    case "Preferences":
      return <PreferencesSection />;
    case "Notifications":
      return <NotificationsSection />;
    case "Console & Logs":
      return <ConsoleLogsSection />;
    case "Workspace":
      return <GatewaySection />;
    case "About":
      return <AboutSection />;
    default:
      return (
        <div className="gcs-settings-section">
          <h2>{t(SECTION_KEYS[section] ?? section)}</h2>
        </div>
      );
  }
}

// Escape belongs to the innermost layer: a dialog opened from a section, a modal beside the
// shell, or an open menu closes on it; only with none of them open does it close settings.
function innerLayerOpen(event: KeyboardEvent): boolean {
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('[aria-expanded="true"]')) return true;
  // A closed Carbon modal stays in the document (its dialog hidden): only a shown one counts.
  const layers = document.querySelectorAll('.gcs-settings-dialog [role="dialog"], .gcs-dialog-layer [role="dialog"], .cds--modal.is-visible');
  return [...layers].some((layer) => {
    const modal = layer.closest(".cds--modal");
    return !modal || modal.classList.contains("is-visible");
  });
}

export default function SettingsDialog() {
  const { t } = useTexts();
  const section = useShell((s) => s.lastSettingsSection);
  const demo = useShell((s) => s.demoDisplay);
  const [demoShown, setDemoShown] = useState(false);
  const unlocked = demo?.unlocked === true;
  const showingDemo = demoShown && unlocked && demo !== null;
  const unlockedNote = useDemoUnlock();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || innerLayerOpen(event)) return;
      store().setSettingsDialogOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="gcs-settings-dialog" role="dialog" aria-modal="true" aria-label={t("settings.dialog.title")} data-testid="settings-dialog">
      <nav className="gcs-settings-nav" aria-label={t("settings.dialog.title")}>
        <ul>
          {SETTINGS_SECTIONS.map((name) => (
            <li key={name}>
              <Button kind="tertiary" size="sm"
                type="button"
                data-section={name}
                aria-current={!showingDemo && section === name ? "page" : undefined}
                onClick={() => {
                  setDemoShown(false);
                  store().setSettingsSection(name);
                }}
              >
                {t(SECTION_KEYS[name])}
              </Button>
            </li>
          ))}
          {unlocked && (
            <li>
              <Button kind="tertiary" size="sm" type="button" data-section="demo" aria-current={showingDemo ? "page" : undefined} onClick={() => setDemoShown(true)}>
                {t("settings.demoDisplay.heading")}
              </Button>
            </li>
          )}
        </ul>
        {unlockedNote && (
          <p role="status" className="gcs-settings-unlocked" data-testid="demo-unlocked-note">
            {t("settings.demoDisplay.unlocked")}
          </p>
        )}
      </nav>
      <div className="gcs-settings-detail" data-active-section={showingDemo ? "demo" : section}>
        {showingDemo ? <DemoDisplayPanel record={demo} /> : <SectionBody key={isKnownSection(section) ? section : "unknown"} section={section} />}
      </div>
    </div>
  );
}
