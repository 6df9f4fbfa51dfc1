// The gimbal overlay of the selected tile: four held direction buttons, centre, zoom and an
// information popover with the lock reason and the gimbal's attitude.

import { Button } from "@carbon/react";
import { KitSlider } from "../../layout/KitSlider";
import { useEffect, useId, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { bayOperations } from "../../../platform/runtime/commands/bayOperations";
import type { JsonObject } from "../../../platform/bridge/records";
import {
  clampZoom,
  degreesText,
  GimbalController,
  gimbalLockReason,
  gimbalShown,
  ZOOM_BUTTON_STEP,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_STEP,
  zoomText,
  type GimbalActionState,
  type GimbalDirection,
  type GimbalVehicleView,
} from "./gimbalControl";

const G = "shell.videoWorkspace.gimbal";

export interface GimbalPanelProps {
  t: (key: string, values?: Record<string, unknown>) => string;
  cameraUid: string;
  vehicleKey: string;
  vehicle: GimbalVehicleView;
  gimbalState: JsonObject | null;
  actionStates: JsonObject[];
  active: boolean;
  onError(text: string): void;
}

function isPressKey(event: ReactKeyboardEvent): boolean {
  return event.key === " " || event.key === "Enter";
}

export function GimbalPanel(props: GimbalPanelProps) {
  const { t } = props;
  const latest = useRef(props);
  latest.current = props;
  const controllerRef = useRef<GimbalController | null>(null);
  controllerRef.current ??= new GimbalController({
    send: (command) => bayOperations().sendTessnetMonitorCommandForVehicle(latest.current.vehicleKey, command),
    onError: (text) => {
      if (text) latest.current.onError(text);
    },
  });
  const controller = controllerRef.current;
  const pressed = useSyncExternalStore(controller.subscribe, controller.getPressed);
  const [info, setInfo] = useState(false);
  const sliderId = useId();
  const [zoom, setZoom] = useState<number>(() => clampZoom(typeof props.gimbalState?.zoom === "number" ? props.gimbalState.zoom : ZOOM_MIN));

  const shown = gimbalShown(props.cameraUid, props.vehicle);
  const lock = gimbalLockReason(props.vehicle);
  const ready = shown && lock === null && props.active;

  // Losing readiness or leaving ends any press.
  useEffect(() => {
    if (!ready) controller.end();
  }, [ready, controller]);
  useEffect(() => () => controller.end(), [controller]);
  useEffect(() => {
    controller.observe(props.actionStates as unknown as GimbalActionState[], t(`${G}.operationFailed`));
  }, [props.actionStates, controller, t]);
  useEffect(() => {
    const blur = () => controller.end();
    window.addEventListener("blur", blur);
    return () => window.removeEventListener("blur", blur);
  }, [controller]);

  if (!shown) return null;
  const state = props.gimbalState ?? {};
  const direction = (d: GimbalDirection) => (
    <Button kind="secondary" size="sm"
      key={d}
      type="button"
      className={`gcs-gimbal__dir is-${d}`}
      aria-label={t(`${G}.directions.${d}`)}
      aria-pressed={pressed === d}
      data-testid={`gimbal-${d}`}
      disabled={!ready}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        controller.begin(d);
      }}
      onPointerUp={() => controller.end()}
      onPointerCancel={() => controller.end()}
      onLostPointerCapture={() => controller.end()}
      onKeyDown={(e) => {
        if (isPressKey(e) && !e.repeat) controller.begin(d);
      }}
      onKeyUp={(e) => {
        if (isPressKey(e)) controller.end();
      }}
      onBlur={() => controller.end()}
    >
      {d === "up" ? "▲" : d === "down" ? "▼" : d === "left" ? "◀" : "▶"}
    </Button>
  );
  const setZoomTo = (value: number) => {
    const next = clampZoom(value);
    setZoom(next);
    void controller.zoom(next);
  };
  const reason = lock === null ? t(`${G}.ready`) : t(`${G}.lockReasons.${lock}`);
  return (
    <div className="gcs-gimbal" role="group" aria-label={t(`${G}.ariaLabel`)} data-testid="gimbal-overlay" data-ready={ready}>
      <div className="gcs-gimbal__pad" aria-label={t(`${G}.rateControl`)}>
        {(["up", "left", "right", "down"] as const).map(direction)}
      </div>
      <Button kind="secondary" size="sm" type="button" disabled={!ready} onClick={() => void controller.center()}>
        {t(`${G}.center`)}
      </Button>
      <div className="gcs-gimbal__zoom">
        <Button kind="secondary" size="sm" type="button" aria-label={t(`${G}.zoomOut`)} disabled={!ready} onClick={() => setZoomTo(zoom - ZOOM_BUTTON_STEP)}>
          −
        </Button>
        <KitSlider id={`${sliderId}-zoom`} label={t(`${G}.zoom`)} min={ZOOM_MIN} max={ZOOM_MAX} step={ZOOM_STEP} value={zoom} disabled={!ready} withField={false} format={zoomText} onChange={setZoomTo} />
        <Button kind="secondary" size="sm" type="button" aria-label={t(`${G}.zoomIn`)} disabled={!ready} onClick={() => setZoomTo(zoom + ZOOM_BUTTON_STEP)}>
          +
        </Button>
      </div>
      <Button kind="secondary" size="sm" type="button" aria-expanded={info} onClick={() => setInfo((v) => !v)}>
        {t(`${G}.showInformation`)}
      </Button>
      {info && (
        <dl className="gcs-gimbal__info" data-testid="gimbal-info">
          <dt>{reason}</dt>
          <dd>Yaw {degreesText(state.yawRad)}</dd>
          <dd>Pitch {degreesText(state.pitchRad)}</dd>
          <dd>Roll {degreesText(state.rollRad)}</dd>
          <dd>Zoom {zoomText(state.zoom)}</dd>
        </dl>
      )}
    </div>
  );
}
