// The emergency stop's confirmation, drawn by the object panel for the focused vehicle so
// that it opens wherever the stop was asked for and no confirmation moves the bay.
import { Button, ComposedModal, ModalBody, ModalFooter, ModalHeader } from "@carbon/react";
import { WarningAltFilled } from "@carbon/icons-react";
import { DialogPortal } from "../DialogPortal";
import { cancelEmergencyStop } from "../../../platform/runtime/commands/emergencyStop";
import { asText, descriptorOf, findVehicle } from "../../../platform/runtime/commands/snapshotView";
import { useBay } from "./useBay";

export function EmergencyStopDialog() {
  const bay = useBay();
  const { ops, t } = bay;
  if (!bay.emergency.open) return null;
  // The stop goes to the vehicle the dialog was opened for, and names it.
  const target = bay.emergency.vehicleKey;
  const title = asText(descriptorOf(findVehicle(bay.snapshot, target)).displayName) || target;
  return (
    <DialogPortal>
      <ComposedModal
        open
        danger
        size="sm"
        className="bay-dialog"
        data-testid="bay-emergency-dialog"
        preventCloseOnClickOutside
        onClose={() => {
          ops.setEmergencyState(cancelEmergencyStop(ops.emergencyState()));
          return false;
        }}
      >
        <ModalHeader iconDescription={t("shell.app.closeDialog")} title={t("widgets.emergency.modal.title")} />
        <ModalBody>
          <p className="bay-warning">
            <WarningAltFilled size={16} className="gcs-state__icon" data-tone="error" aria-hidden="true" />
            <strong>{t("widgets.emergency.modal.label")}</strong>
          </p>
          <p>{t("widgets.emergency.modal.consequence")}</p>
          <p>
            {t("widgets.emergency.modal.target")}: <strong>{title}</strong>
          </p>
          <p>{t("widgets.emergency.modal.restartRequired")}</p>
        </ModalBody>
        <ModalFooter>
          <Button kind="secondary" onClick={() => ops.setEmergencyState(cancelEmergencyStop(ops.emergencyState()))}>
            {t("widgets.emergency.modal.cancel")}
          </Button>
          <Button kind="danger" className="bay-emergency" onClick={() => void ops.confirmEmergencyStop()}>
            {t("widgets.emergency.modal.confirm")}
          </Button>
        </ModalFooter>
      </ComposedModal>
    </DialogPortal>
  );
}
