// The device details of a vehicle or an advertised entity: the fixed attribute rows, then
// every other attribute by key.
import { DialogPortal } from "../../layout/DialogPortal";
import { Modal } from "@carbon/react";
import { t } from "../../../platform/runtime/texts";
import type { JsonObject } from "../../../platform/bridge/records";
import { detailLabelKey, detailRows } from "./deviceDetails";

export function DeviceDetailsDialog({ descriptor, label, onClose }: { descriptor: JsonObject | null; label: string; onClose: () => void }) {
  const rows = descriptor ? detailRows(descriptor) : [];
  return (
    <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open={descriptor !== null} passiveModal size="sm" data-testid="device-details" modalHeading={descriptor ? `${t("shell.entry.connection.agentInfo.title")}: ${label}` : ""} onRequestClose={onClose}>
      {descriptor &&
        (rows.length === 0 ? (
          <p>{t("shell.entry.connection.agentInfo.empty")}</p>
        ) : (
          <dl>
            {rows.map(([name, value]) => {
              const labelKey = detailLabelKey(name);
              return (
              <div key={name}>
                <dt>{labelKey ? t(labelKey) : name}</dt>
                <dd>{value}</dd>
              </div>
              );
            })}
          </dl>
        ))}
    </Modal></DialogPortal>
  );
}
