// "Confirm navigation goal": the picked point in the scene, published in the controller frame.
// The 3-D view opens it with the picked position and heading.

import { useState } from "react";
import type { JsonObject } from "../../../platform/bridge/records";
import { navGoalCommand, type NavGoalFollower, type PlanePoint } from "../../../platform/runtime/commands/navGoal";
import { asNumber, asObject, asText, descriptorOf, vehicleKindOf } from "../../../platform/runtime/commands/snapshotView";

const N = "shell.viewport.navGoal";

export function NavGoalDialog(props: {
  vehicleKey: string;
  vehicle: JsonObject;
  scene: PlanePoint;
  yawRad: number;
  follower: NavGoalFollower;
  t: (key: string) => string;
  onClose: () => void;
}) {
  const { vehicle, scene, yawRad, t } = props;
  const [failure, setFailure] = useState("");
  const [sending, setSending] = useState(false);
  const kind = vehicleKindOf(vehicle);
  const localization = asObject(vehicle.localization);
  const frame = asText(asObject(localization?.localPose)?.frameId);
  const z = kind === "ugv" ? 0 : asNumber(asObject(vehicle.controllerOdom)?.zM) ?? 0;
  let preview = "";
  try {
    navGoalCommand(vehicle, scene, yawRad);
  } catch (error) {
    preview = error instanceof Error ? error.message : String(error);
  }
  const publish = async () => {
    setSending(true);
    try {
      await props.follower.publish(props.vehicleKey, scene, yawRad);
      props.onClose();
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setSending(false);
    }
  };
  return (
    <div role="dialog" aria-modal="true" className="bay-dialog" data-testid="nav-goal-dialog">
      <h3>{t(`${N}.confirmTitle`)}</h3>
      <p>
        {t(`${N}.vehicle`)}: {asText(descriptorOf(vehicle).displayName) || props.vehicleKey} · {kind.toUpperCase()}
      </p>
      <p>
        {t(`${N}.frame`)}: {frame || "-"}
      </p>
      <p>
        X {scene.x.toFixed(2)} m · Y {scene.y.toFixed(2)} m · Z {z.toFixed(2)} m · {t(`${N}.yaw`)} {yawRad.toFixed(2)} rad
      </p>
      <p>{t(kind === "ugv" ? `${N}.confirmCopyUgv` : `${N}.confirmCopyUav`)}</p>
      {(failure || preview) && (
        <p className="bay-error" role="alert">
          {t(`${N}.sendFailed`)}: {failure || preview}
        </p>
      )}
      <button type="button" onClick={props.onClose}>
        {t(`${N}.cancel`)}
      </button>
      <button type="button" disabled={sending} onClick={() => void publish()}>
        {t(`${N}.confirm`)}
      </button>
    </div>
  );
}
