// The command bay: the control area of the selected vehicle and, beside it, module management.

import { useEffect, useState } from "react";
import { Tab, TabList, Tabs } from "@carbon/react";
import { asText, descriptorOf, flightCapabilitiesOf, vehicleKindOf } from "../../../platform/runtime/commands/snapshotView";
import { DirectControlPanel } from "./DirectControlPanel";
import { ModuleManagement } from "./ModuleManagement";
import { QuickActions } from "./QuickActions";
import { UavPlanningPanel } from "./UavPlanningPanel";
import { UgvControlPanel } from "./UgvControlPanel";
import { UgvPlanningPanel } from "./UgvPlanningPanel";
import { useBay, type Bay } from "./useBay";
import { StateIcon } from "../StateMark";
import "./commandBay.css";

const B = "shell.objectPanel.commandBay";

const UAV_TABS = ["control", "planning"] as const;
const UGV_TABS = ["ugvControl", "ugvPlanning"] as const;

// The bay's two tabs, as the kit's tab list across the panel's width.
function BayTabs<T extends string>({ bay, entries, tab, setTab }: { bay: Bay; entries: readonly T[]; tab: T; setTab: (next: T) => void }) {
  return (
    <Tabs selectedIndex={Math.max(0, entries.indexOf(tab))} onChange={({ selectedIndex }) => setTab(entries[selectedIndex])}>
      <TabList className="bay-tabs" aria-label={bay.t(`${B}.tabs.ariaLabel`)} contained fullWidth>
        {entries.map((entry) => (
          <Tab key={entry} data-tab={entry}>
            {bay.t(`${B}.tabs.${entry}`)}
          </Tab>
        ))}
      </TabList>
    </Tabs>
  );
}

function UavArea({ bay }: { bay: Bay }) {
  const [tab, setTab] = useState<"control" | "planning">("control");
  const complete = flightCapabilitiesOf(bay.vehicle).contractComplete;
  const { t } = bay;
  return (
    <>
      <QuickActions bay={bay} />
      <BayTabs bay={bay} entries={UAV_TABS} tab={tab} setTab={setTab} />
      {bay.stopped ? (
        <div className="bay-notice" data-tone="error" data-testid="bay-safety-lock">
          <StateIcon tone="error" />
          <strong>{t(`${B}.safetyLock.heading`)}</strong>
          <p>{t(`${B}.safetyLock.detail`)}</p>
        </div>
      ) : bay.locked ? (
        // The dialog is open: a wait for the operator's decision, not a stop.
        <div className="bay-notice" data-tone="warning" data-testid="bay-safety-wait">
          <StateIcon tone="warning" />
          <strong>{t(`${B}.safetyWait.heading`)}</strong>
          <p>{t(`${B}.safetyWait.detail`)}</p>
        </div>
      ) : !complete ? (
        <div className="bay-notice" data-tone="warning" data-testid="bay-contract-mismatch">
          <StateIcon tone="warning" />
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
      <BayTabs bay={bay} entries={UGV_TABS} tab={tab} setTab={setTab} />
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
  if (!vehicle) area = (
      <p className="bay-notice" data-tone="info">
        <StateIcon tone="info" />
        <span>{t(`${B}.directControl.lockReasons.selectDevice`)}</span>
      </p>
    );
  else if (kind === "uav") area = <UavArea key={vehicleKey} bay={bay} />;
  else if (kind === "ugv") area = <UgvArea key={vehicleKey} bay={bay} />;
  else {
    area = (
      <div className="bay-notice" data-tone="warning">
        <StateIcon tone="warning" />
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
