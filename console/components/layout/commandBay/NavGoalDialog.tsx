// "Confirm navigation goal": the picked point in the scene, published in the controller frame.
// The 3-D view opens it with the picked position and heading.

import { useState } from "react";
import { Button, ComposedModal, ModalBody, ModalFooter, ModalHeader } from "@carbon/react";
import { DialogPortal } from "../../layout/DialogPortal";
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
    <DialogPortal>
      <ComposedModal open size="sm" className="bay-dialog" data-testid="nav-goal-dialog" preventCloseOnClickOutside onClose={() => { props.onClose(); return false; }}>
        <ModalHeader iconDescription={t("shell.app.closeDialog")} title={t(`${N}.confirmTitle`)} />
        <ModalBody>
          <dl className="bay-status">
            <dt>{t(`${N}.vehicle`)}</dt>
            <dd>
              {asText(descriptorOf(vehicle).displayName) || props.vehicleKey} · {kind.toUpperCase()}
            </dd>
            <dt>{t(`${N}.frame`)}</dt>
            <dd>{frame || "-"}</dd>
            <dt>X · Y · Z</dt>
            <dd className="gcs-num">
              {scene.x.toFixed(2)} m · {scene.y.toFixed(2)} m · {z.toFixed(2)} m
            </dd>
            <dt>{t(`${N}.yaw`)}</dt>
            <dd className="gcs-num">{yawRad.toFixed(2)} rad</dd>
          </dl>
          <p>{t(kind === "ugv" ? `${N}.confirmCopyUgv` : `${N}.confirmCopyUav`)}</p>
          {(failure || preview) && (
            <p className="bay-error" role="alert">
              {t(`${N}.sendFailed`)}: {failure || preview}
            </p>
          )}
        </ModalBody>
        <ModalFooter>
          <Button kind="secondary" onClick={props.onClose}>
            {t(`${N}.cancel`)}
          </Button>
          <Button kind="primary" disabled={sending} onClick={() => void publish()}>
            {t(`${N}.confirm`)}
          </Button>
        </ModalFooter>
      </ComposedModal>
    </DialogPortal>
  );
}
