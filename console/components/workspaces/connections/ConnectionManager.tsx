// The connection manager dialog: "manage" lists the connected endpoints and their vehicles,
// "discover" finds endpoints and connects the chosen devices.
import { useRef } from "react";
import { ComposedModal, ModalBody, ModalHeader } from "@carbon/react";
import { useShell } from "../../layout/useShell";
import { t } from "../../../platform/runtime/texts";
import { closeConnectionManager } from "../../../platform/runtime/store/connectionManager";
import { DiscoverView } from "./DiscoverView";
import { DIALOG_LAYER_SELECTOR } from "../../layout/DialogPortal";
import { ManageView } from "./ManageView";

export function ConnectionManager() {
  const open = useShell((s) => s.connectionManagerOpen);
  const view = useShell((s) => s.connectionManagerView);
  // Inner dialogs (manual connection, details, Bluetooth) hold the manager open.
  const innerOpen = useRef(0);
  const holdOpen = (delta: number) => {
    innerOpen.current = Math.max(0, innerOpen.current + delta);
  };
  return (
    <ComposedModal
      open={open}
      size="lg"
      data-testid="connection-manager"
      data-view={view}
      preventCloseOnClickOutside
      selectorsFloatingMenus={[DIALOG_LAYER_SELECTOR]}
      onClose={() => {
        if (innerOpen.current > 0) return false;
        closeConnectionManager();
        return true;
      }}
    >
      <ModalHeader iconDescription={t("shell.app.closeDialog")} title={view === "discover" ? t("shell.entry.connection.heading") : t("shell.connectionManager.title")} />
      <ModalBody>{open && (view === "discover" ? <DiscoverView holdOpen={holdOpen} /> : <ManageView holdOpen={holdOpen} />)}</ModalBody>
    </ComposedModal>
  );
}
