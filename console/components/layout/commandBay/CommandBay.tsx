// The command bay: the control area of the selected vehicle and, beside it, module management.

import { useEffect, useState } from "react";
import { asText, descriptorOf, flightCapabilitiesOf, vehicleKindOf } from "../../../platform/runtime/commands/snapshotView";
import { DirectControlPanel } from "./DirectControlPanel";
import { ModuleManagement } from "./ModuleManagement";
import { QuickActions } from "./QuickActions";
import { UavPlanningPanel } from "./UavPlanningPanel";
import { UgvControlPanel } from "./UgvControlPanel";
import { UgvPlanningPanel } from "./UgvPlanningPanel";
import { useBay, type Bay } from "./useBay";
import "./commandBay.css";

const B = "shell.objectPanel.commandBay";

function UavArea({ bay }: { bay: Bay }) {
  const [tab, setTab] = useState<"control" | "planning">("control");
  const complete = flightCapabilitiesOf(bay.vehicle).contractComplete;
  const { t } = bay;
  return (
    <>
      <QuickActions bay={bay} />
      <div role="tablist" aria-label={t(`${B}.tabs.ariaLabel`)}>
        {(["control", "planning"] as const).map((entry) => (
          <button key={entry} type="button" role="tab" data-tab={entry} aria-selected={tab === entry} onClick={() => setTab(entry)}>
            {t(`${B}.tabs.${entry}`)}
          </button>
        ))}
      </div>
      {bay.locked ? (
        <div className="bay-notice" data-testid="bay-safety-lock">
          <strong>{t(`${B}.safetyLock.heading`)}</strong>
          <p>{t(`${B}.safetyLock.detail`)}</p>
        </div>
      ) : !complete ? (
        <div className="bay-notice" data-testid="bay-contract-mismatch">
          <strong>{t(`${B}.contractMismatch.heading`)}</strong>
          <p>{t(`${B}.contractMismatch.detail`)}</p>
        </div>
      ) : tab === "control" ? (
        <DirectControlPanel bay={bay} />
      ) : (
        <UavPlanningPanel bay={bay} />
      )}
    </>
  );
}

function UgvArea({ bay }: { bay: Bay }) {
  const [tab, setTab] = useState<"ugvControl" | "ugvPlanning">("ugvControl");
  const { t } = bay;
  return (
    <>
      <div role="tablist" aria-label={t(`${B}.tabs.ariaLabel`)}>
        {(["ugvControl", "ugvPlanning"] as const).map((entry) => (
          <button key={entry} type="button" role="tab" data-tab={entry} aria-selected={tab === entry} onClick={() => setTab(entry)}>
            {t(`${B}.tabs.${entry}`)}
          </button>
        ))}
      </div>
      {tab === "ugvControl" ? <UgvControlPanel bay={bay} /> : <UgvPlanningPanel bay={bay} />}
    </>
  );
}

export function CommandBay() {
  const bay = useBay();
  const { vehicle, vehicleKey, snapshot, t, ops } = bay;
  useEffect(() => ops.actions.snapshotChanged(), [snapshot, ops]);
  const kind = vehicle ? vehicleKindOf(vehicle) : null;
  let area;
  if (!vehicle) area = <p className="bay-notice">{t(`${B}.directControl.lockReasons.selectDevice`)}</p>;
  else if (kind === "uav") area = <UavArea key={vehicleKey} bay={bay} />;
  else if (kind === "ugv") area = <UgvArea key={vehicleKey} bay={bay} />;
  else {
    area = (
      <div className="bay-notice">
        <strong>{t(`${B}.unsupportedVehicle.heading`)}</strong>
        <p>{t(`${B}.unsupportedVehicle.detail`, { agentType: asText(descriptorOf(vehicle).agentType) })}</p>
      </div>
    );
  }
  return (
    <section className="bay" aria-label={t(`${B}.ariaLabel`)} data-testid="command-bay">
      <div className="bay-control">{area}</div>
      <ModuleManagement bay={bay} />
    </section>
  );
}
