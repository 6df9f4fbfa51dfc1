// The session stage before any workbench: the operator is asked to find and connect devices.
// The discovery itself runs in the connection manager, opened from here; the hand-over takes
// the stage to "live".
import { Button } from "@carbon/react";
import { t } from "../../../platform/runtime/texts";
import { openAddConnection } from "../../../platform/runtime/store/connectionManager";

export function ConnectionStage() {
  return (
    <section className="gcs-connection-stage" data-testid="connection-stage" aria-label={t("shell.entry.connection.heading")}>
      <h2>{t("shell.entry.connection.heading")}</h2>
      <p>{t("shell.entry.connection.copy.unified")}</p>
      <Button kind="primary" data-testid="connection-stage-add" onClick={openAddConnection}>
        {t("shell.connectionManager.addConnection")}
      </Button>
    </section>
  );
}
