// A live tile: one camera's live view with its name, a dot lit while live, the state text and
// a retry button after a failure. It opens when it becomes active and closes when it becomes
// inactive; a tile that is merely hidden (another page of the monitor) stays active and plays.

import { Button } from "@carbon/react";
import { useCallback, useEffect, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import type { TessnetCameraDescriptor, TessnetLiveSessionDiagnostics } from "../../../platform/bridge/records";
import type { Translate } from "./liveErrorText";
import { LiveViewController, deriveLiveDisplayState, type LiveViewDependencies } from "./liveViewController";
import { t } from "../../../platform/runtime/texts";
import "./liveTile.css";

export interface LiveTileProps {
  vehicleKey: string;
  camera: TessnetCameraDescriptor | null;
  available: boolean;
  unavailableReason?: string | null;
  diagnostics?: TessnetLiveSessionDiagnostics | null;
  active: boolean;
  hidden?: boolean;
  recording?: boolean;
  onError: (text: string) => void;
  // The texts this tile reported, once it plays again: a notice of them has had its answer.
  onRecovered?: (texts: readonly string[]) => void;
  onClose?: () => void;
  translate?: Translate;
  dependencies?: LiveViewDependencies;
}

export function LiveTile(props: LiveTileProps) {
  // The page's language unless the caller chose one (the Media workspace re-renders its
  // tiles when the language changes).
  const translate = props.translate ?? t;
  const reported = useRef<string[]>([]);
  const inputs = {
    vehicleKey: props.vehicleKey,
    camera: props.camera,
    available: props.available,
    unavailableReason: props.unavailableReason ?? null,
    diagnostics: props.diagnostics ?? null,
    onError: (text: string) => {
      reported.current.push(text);
      props.onError(text);
    },
    translate,
  };
  const controllerRef = useRef<LiveViewController | null>(null);
  if (controllerRef.current === null) controllerRef.current = new LiveViewController(inputs, props.dependencies);
  const controller = controllerRef.current;
  useLayoutEffect(() => controller.update(inputs));

  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const picture = useSyncExternalStore(controller.subscribe, controller.getPicture);
  const shown = deriveLiveDisplayState(state, inputs.diagnostics, picture);
  const onRecovered = props.onRecovered;
  useEffect(() => {
    if (state !== "live" || reported.current.length === 0) return;
    const texts = reported.current;
    reported.current = [];
    onRecovered?.(texts);
  }, [state, onRecovered]);
  const attach = useCallback((video: HTMLVideoElement | null) => controller.attach(video), [controller]);

  // Opened once per activation. Deactivation closes quietly; removal, or a new vehicle or
  // camera, tears the view down and reports a failed close.
  const cameraUid = props.camera?.cameraUid ?? null;
  const latest = useRef({ vehicleKey: props.vehicleKey, cameraUid });
  useLayoutEffect(() => {
    latest.current = { vehicleKey: props.vehicleKey, cameraUid };
  });
  const unmounted = useRef(false);
  useLayoutEffect(() => {
    unmounted.current = false;
    return () => {
      unmounted.current = true;
    };
  }, []);
  const { active, vehicleKey } = props;
  useEffect(() => {
    if (!active) return undefined;
    void controller.open();
    return () => {
      const now = latest.current;
      if (unmounted.current || now.vehicleKey !== vehicleKey || now.cameraUid !== cameraUid) controller.teardown();
      else void controller.close(false);
    };
  }, [controller, active, vehicleKey, cameraUid]);
  useEffect(() => () => controller.teardown(), [controller]);

  const name = props.camera ? props.camera.name || props.camera.cameraUid : "";
  return (
    <section
      className="gcs-live-tile"
      data-live-tile={cameraUid ?? ""}
      data-live-state={shown}
      hidden={props.hidden === true}
      aria-label={name}
    >
      <header className="gcs-live-tile__bar">
        <span className={shown === "live" ? "gcs-live-tile__dot is-live" : "gcs-live-tile__dot"} aria-hidden="true" />
        <span className="gcs-live-tile__name">{name}</span>
        {props.recording && <span className="gcs-live-tile__rec">REC</span>}
        <span className="gcs-live-tile__state" data-testid="live-state-text">
          {translate(`shell.videoWorkspace.live.state.${shown}`)}
        </span>
        {props.onClose && (
          <Button kind="secondary" size="sm" type="button" className="gcs-live-tile__close" onClick={props.onClose}>
            {translate("shell.videoWorkspace.actions.closeLive")}
          </Button>
        )}
      </header>
      <video ref={attach} className="gcs-live-tile__video" autoPlay muted playsInline />
      {state === "failed" && (
        <Button kind="secondary" size="sm" type="button" className="gcs-live-tile__retry" onClick={() => void controller.open()}>
          {translate("shell.videoWorkspace.actions.retry")}
        </Button>
      )}
    </section>
  );
}
