// The header: the connection manager button with its count, one card per open vehicle, and
// the settings button with the product name and version.
import { memo, type RefObject, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Button } from "@carbon/react";
import { Close, Location, Network_3, Settings, ArrowLeft } from "@carbon/icons-react";
import { StateIcon, linkTone, localizationTone } from "./StateMark";
import { store, useShell } from "./useShell";
import { activeCardId, badgeText, batteryText, cardTitle, localizationState, visibleCardIds, type LocalizationFacts } from "./shellRules";
import { t } from "../../platform/runtime/texts";
import { openConnectionManager, removeConnectedDrone } from "../../platform/runtime/store/connectionManager";
import { connectionClass } from "../../platform/runtime/connections/monitorWaits";
import { descriptorOf, isAttached, vehicleConnectionOf } from "../../platform/runtime/connections/snapshotView";
import { leaseHeldElsewhere } from "../../platform/runtime/commands/snapshotView";
import { vehicleStopped } from "../../platform/runtime/commands/emergencyStop";
import type { JsonObject } from "../../platform/bridge/records";
import { cardTitle as vehicleCardTitle } from "../../platform/runtime/store/cards";
import type { TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";
import { demoDisplayActive, useDemoSwitch } from "../settings/dialog/demoSwitch";

export const APP_VERSION_TEXT = "v0.8.2";

function facts(vehicle: JsonObject | undefined, connection: JsonObject | undefined): LocalizationFacts {
  const d = descriptorOf(vehicle);
  const cls = connectionClass(connection);
  const loc = (vehicle?.localization && typeof vehicle.localization === "object" && !Array.isArray(vehicle.localization) ? vehicle.localization : {}) as JsonObject;
  return {
    linkState: cls === "active" ? "connected" : cls === "interrupted" ? "degraded" : "lost",
    detachedOrOffline: !isAttached(vehicle) || d.availability === "offline",
    connection: cls,
    status: typeof loc.status === "string" ? loc.status : undefined,
    valid: loc.valid === true,
    localValid: typeof loc.localValid === "boolean" ? loc.localValid : undefined,
    hasScenePose: loc.scenePose !== undefined && loc.scenePose !== null,
    hasSceneFromLocal: loc.sceneFromLocal !== undefined && loc.sceneFromLocal !== null,
    localOdomFresh: vehicle?.localOdomFresh === true,
  };
}

function battery(vehicle: JsonObject | undefined): number | null {
  const kind = String(descriptorOf(vehicle).vehicleKind ?? "").toLowerCase();
  const block = kind === "ugv" ? vehicle?.ugvControlState : kind === "uav" ? vehicle?.flightControlState : vehicle?.telemetry;
  const fresh = kind === "ugv" ? vehicle?.ugvControlStateFresh : kind === "uav" ? vehicle?.flightControlStateFresh : vehicle?.telemetryFresh;
  if (!block || typeof block !== "object" || Array.isArray(block) || fresh === false) return null;
  const value = block.batteryPercent;
  return typeof value === "number" && value >= 0 && value <= 100 ? value : null;
}

// One header card from plain values, drawn again only when one of them changes: with a fleet
// the store changes twenty times a second, mostly for other vehicles' cards.
interface HeaderCardProps {
  id: string;
  title: string;
  name: string;
  stateText: string;
  stateTone: ReturnType<typeof localizationTone>;
  conflict: boolean;
  // The vehicle stands emergency-stopped (this console's stop or its own report).
  stopped: boolean;
  isActive: boolean;
  link: ReturnType<typeof connectionClass>;
  percent: number | null;
  batteryShown: string;
  removing: boolean;
  onRemove: (id: string) => void;
  // A lost ground station greys every card: what it shows is only the last the station sent.
  stationUp: boolean;
  // Texts of the current language, passed in so that a language switch draws the card again.
  stationText: string;
  disconnectedText: string;
  occupiedText: string;
  removeText: string;
}

const HeaderCard = memo(function HeaderCard({ id, title, name, stateText, stateTone, conflict, stopped, isActive, link, percent, batteryShown, removing, onRemove, stationUp, stationText, disconnectedText, occupiedText, removeText }: HeaderCardProps) {
  const realTime = stationUp && link === "active";
  const tone = stationUp ? linkTone(link) : "idle";
  return (
    <div
      className="gcs-card"
      data-card={id}
      data-active={isActive}
      data-link={tone}
      data-station={stationUp ? undefined : "lost"}
      // The card's state line may be cut short: its whole text is in the hover.
      title={!stationUp ? stationText : `${link !== "active" ? disconnectedText : conflict ? `${title} · ${occupiedText}` : title} · ${stateText}`}
    >
      <button type="button" className="gcs-card__select cds--tile cds--tile--clickable" aria-label={name} aria-pressed={isActive} onClick={() => store().selectDrone(id)}>
        <span className="gcs-card__row">
          <StateIcon tone={tone} />
          <span className="gcs-card__title">{title}</span>
        </span>
        <span className="gcs-card__row gcs-card__row--meta">
          <span className="gcs-card__meta" data-tone={!stationUp ? "idle" : stopped ? "error" : conflict ? "warning" : stateTone} data-testid={stopped ? "card-emergency-stopped" : conflict ? "card-authority-conflict" : undefined}>
            {!stationUp ? <StateIcon tone="idle" /> : stopped ? <StateIcon tone="error" /> : conflict ? <StateIcon tone="warning" /> : isActive ? <Location size={16} className="gcs-card__marker" aria-hidden="true" /> : <StateIcon tone={stateTone} />}
            <span className="gcs-card__meta-text">{stateText}</span>
          </span>
          <span className="gcs-card__battery" data-level={percent === null || !realTime ? "none" : percent < 20 ? "low" : percent < 40 ? "mid" : "ok"}>
            <span className="gcs-card__battery-bar" aria-hidden="true">
              <span style={{ width: batteryShown === "--" ? "0%" : batteryShown }} />
            </span>
            <span className="gcs-card__battery-text">{batteryShown}</span>
          </span>
        </span>
      </button>
      <Button
        kind="ghost"
        size="sm"
        className="gcs-card__close"
        hasIconOnly
        renderIcon={Close}
        iconDescription={removeText}
        tooltipPosition="bottom"
        aria-label={removeText}
        disabled={removing}
        onClick={() => onRemove(id)}
      />
    </div>
  );
});

// Which cards the header's strip shows, and those within half its width on either side: only
// those follow the store (a fleet's hundred cards changing twenty times a second); the others
// keep what they last showed until they scroll near. Null while nothing is known (no observer,
// or before its first answer): every card follows.
function useCardsInView(strip: RefObject<HTMLDivElement | null>, idsKey: string): ReadonlySet<string> | null {
  const [shown, setShown] = useState<ReadonlySet<string> | null>(null);
  useLayoutEffect(() => {
    const element = strip.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const near = new Set<string>();
    const observer = new IntersectionObserver(
      (entries) => {
        let changed = false;
        for (const entry of entries) {
          const id = (entry.target as HTMLElement).dataset.card;
          if (id === undefined) continue;
          if (entry.isIntersecting === near.has(id)) continue;
          if (entry.isIntersecting) near.add(id);
          else near.delete(id);
          changed = true;
        }
        if (changed) setShown(new Set(near));
      },
      { root: element, rootMargin: "0px 50%" },
    );
    for (const card of element.querySelectorAll<HTMLElement>(":scope > .gcs-card")) observer.observe(card);
    return () => observer.disconnect();
  }, [strip, idsKey]);
  return shown;
}

export function ShellHeader() {
  const openIds = useShell((s) => s.connectedDroneIds);
  const selected = useShell((s) => s.selectedDroneId);
  const snapshotSelected = useShell((s) => {
    const key = s.tessnetMonitor.snapshot?.selectedVehicleKey;
    return typeof key === "string" ? key : null;
  });
  const vehicles = useShell((s) => s.tessnetMonitor.vehiclesById as unknown as Record<string, JsonObject>);
  const connections = useShell((s) => s.tessnetMonitor.connectionsById as unknown as Record<string, JsonObject>);
  const labels = useShell((s) => s.entityLabels);
  const fleet = useShell((s) => s.fleet);
  const settingsOpen = useShell((s) => s.settingsDialogOpen);
  const stationUp = useShell((s) => s.stationReachable);
  const emergency = useShell((s) => s.emergencyStop);
  const [removing, setRemoving] = useState<Set<string>>(new Set());
  const strip = useRef<HTMLDivElement>(null);
  const drawn = useRef(new Map<string, HeaderCardProps>());
  const demoActive = demoDisplayActive(useDemoSwitch(), useShell((s) => s.demoDisplay));
  const settingsLabel = `${t("shell.app.settingsAriaLabel")}${demoActive ? t("shell.app.demoActive") : ""}`;

  const titles = useMemo(() => new Map(fleet.map((c) => [c.id, c.title] as const)), [fleet]);
  const attached = new Set(Object.entries(vehicles).filter(([, v]) => isAttached(v)).map(([k]) => k));
  const cards = visibleCardIds(openIds, attached, removing);
  const active = activeCardId(cards, selected, snapshotSelected);
  const near = useCardsInView(strip, cards.join("\n"));
  const label = cards.length > 0 ? t("shell.header.connectionManagerWithCount", { count: cards.length }) : t("shell.header.connectionManager");

  const remove = useCallback((id: string) => {
    setRemoving((r) => new Set(r).add(id));
    void removeConnectedDrone(id).finally(() =>
      setRemoving((r) => {
        const next = new Set(r);
        next.delete(id);
        return next;
      }),
    );
  }, []);

  // The same for every card: looked up once per drawing, not once per card.
  const cardTexts = {
    station: t("shell.header.stationUnreachable"),
    conflict: t("shell.header.authorityConflict"),
    stopped: t("shell.header.emergencyStopped"),
    activeDevice: t("shell.header.activeDevice"),
    disconnected: t("shell.header.disconnected"),
    occupied: t("shell.entry.connection.accessModal.copy.occupied"),
    remove: t("shell.header.removeConnection"),
  };

  const cardProps = (id: string): HeaderCardProps => {
    const vehicle = vehicles[id];
    const d = descriptorOf(vehicle);
    const connection = connections[vehicleConnectionOf(vehicle)];
    // Without an agent id the card's own title stands (the vehicle's name, or the
    // candidate's on a template card); the operator's label follows it.
    const own = titles.get(id) ?? (vehicle ? vehicleCardTitle(vehicle as unknown as TessnetVehicleSnapshot, {}) : id);
    const title = cardTitle(typeof d.vehicleKind === "string" ? d.vehicleKind : undefined, typeof d.agentId === "number" ? d.agentId : undefined, own, labels[id]);
    const state = localizationState(facts(vehicle, connection));
    // A lease another station holds outranks the localization line: the operator must
    // see it before trying a command the vehicle will refuse.
    const conflict = leaseHeldElsewhere(vehicle);
    // A stopped vehicle reads as stopped before anything else it could say.
    const stopped = vehicleStopped(emergency, id, vehicle);
    // A lost ground station is said as such: the vehicles' state is only the last it sent.
    const stateText = !stationUp ? cardTexts.station : stopped ? cardTexts.stopped : conflict ? cardTexts.conflict : t(`shell.header.localization.${state}`);
    const isActive = id === active;
    const name = `${isActive ? `${cardTexts.activeDevice} · ` : ""}${title}, ${stateText}`;
    const link = connectionClass(connection);
    const realTime = stationUp && link === "active";
    const percent = battery(vehicle);
    const batteryShown = batteryText(percent, realTime);
    return {
      id,
      title,
      name,
      stateText,
      stateTone: localizationTone(state),
      conflict,
      stopped,
      isActive,
      link,
      percent,
      batteryShown,
      removing: removing.has(id),
      onRemove: remove,
      stationUp,
      stationText: cardTexts.station,
      disconnectedText: cardTexts.disconnected,
      occupiedText: cardTexts.occupied,
      removeText: cardTexts.remove,
    };
  };
  // Cards no longer open are forgotten.
  const open = new Set(cards);
  for (const id of drawn.current.keys()) if (!open.has(id)) drawn.current.delete(id);

  return (
    <header className="gcs-header" aria-label={t("shell.app.headerAriaLabel")}>
      <Button kind="ghost" size="lg" className="gcs-header__manager" aria-label={label} data-testid="connection-manager-button" onClick={openConnectionManager}>
        <Network_3 size={20} className="gcs-btn__lead" aria-hidden="true" />
        <span className="gcs-header__manager-label">{t("shell.header.connectionManager")}</span>
        {cards.length > 0 && (
          <span className="gcs-badge" data-testid="connection-count">
            {badgeText(cards.length)}
          </span>
        )}
      </Button>
      <div className="gcs-header__cards" ref={strip}>
        {cards.map((id) => {
          // A card away from the strip's view keeps its vehicle's last state: nothing of it is
          // worked out or drawn again. Which card is active, being removed, or the station's
          // loss still shows at once.
          let kept = near !== null && !near.has(id) ? drawn.current.get(id) : undefined;
          if (kept && (kept.isActive !== (id === active) || kept.removing !== removing.has(id) || kept.stationUp !== stationUp)) kept = undefined;
          const props = kept ?? cardProps(id);
          drawn.current.set(id, props);
          return <HeaderCard key={id} {...props} />;
        })}
      </div>
      {settingsOpen ? (
        <Button kind="ghost" size="lg" data-testid="settings-back" aria-label={t("settings.workspace.back")} onClick={() => store().setSettingsDialogOpen(false)}>
          <ArrowLeft size={20} className="gcs-btn__lead" aria-hidden="true" />
          {t("settings.workspace.back")}
        </Button>
      ) : (
        <Button
          kind="ghost"
          size="lg"
          data-testid="settings-button"
          className={demoActive ? "gcs-settings-button--demo" : undefined}
          aria-label={settingsLabel}
          title={settingsLabel}
          onClick={() => store().setSettingsDialogOpen(true)}
        >
          <Settings size={20} className="gcs-btn__lead" aria-hidden="true" />
          <span className="gcs-header__settings-label">{t("shell.app.settingsAriaLabel")}</span>
        </Button>
      )}
      <span className="gcs-header__brand">{t("shell.app.headerBrand")}</span>
      <span className="gcs-header__version">{APP_VERSION_TEXT}</span>
    </header>
  );
}
