// The scene settings' point-cloud section: the loaded file, the layer switch, colour modes,
// point size and opacity.

import { Button, Checkbox } from "@carbon/react";
import { KitSlider } from "../../layout/KitSlider";
import { slotActions, usePointCloudStore, type ColorMode, type SlotName } from "./pointCloudSlots";
import { useTexts } from "../../../platform/runtime/texts";
import "./pointcloud.css";

export interface PointCloudSettingsSectionProps {
  slot: SlotName;
  onOpen: () => void;
  onClosePanel?: () => void;
}

const MODES: ColorMode[] = ["rgb", "height", "intensity", "mono"];

export function PointCloudSettingsSection({ slot, onOpen, onClosePanel }: PointCloudSettingsSectionProps) {
  const { t } = useTexts();
  const asset = usePointCloudStore((s) => s.assets[slot]);
  const shown = usePointCloudStore((s) => s.layers.pointCloud);
  const setLayer = usePointCloudStore((s) => s.setLayer);
  const actions = slotActions(slot);
  const loaded = asset.metadata !== null && asset.loadState !== "idle";
  return (
    <section className="pointcloud-settings">
      <header>
        <h4>{t("shell.viewport.pointCloud.heading")}</h4>
        <Button kind="tertiary" size="sm" type="button" data-testid="pointcloud-open" onClick={onOpen}>
          {t("shell.viewport.pointCloud.open")}
        </Button>
        {loaded && (
          <Button kind="tertiary" size="sm"
            type="button"
            onClick={() => {
              actions.clear();
              onClosePanel?.();
            }}
          >
            {t("shell.viewport.toolbar.clearPointCloud")}
          </Button>
        )}
      </header>
      {!loaded || !asset.metadata ? (
        <p>{t("shell.viewport.pointCloud.empty")}</p>
      ) : (
        <>
          <p className="pointcloud-settings__file">
            {asset.fileName} · {asset.metadata.format.toUpperCase()} · {asset.metadata.pointCount.toLocaleString()}
          </p>
          <Checkbox
            id={`pointcloud-visible-${slot}`}
            labelText={t("shell.viewport.pointCloud.visibility")}
            checked={shown}
            onChange={(_event, { checked }) => setLayer("pointCloud", checked)}
          />
          <div className="pointcloud-settings__modes" role="group">
            {MODES.map((mode) => (
              <Button kind="tertiary" size="sm"
                key={mode}
                type="button"
                aria-pressed={asset.colorMode === mode}
                disabled={(mode === "rgb" && !asset.metadata?.hasColor) || (mode === "intensity" && !asset.metadata?.hasIntensity)}
                onClick={() => actions.setDisplay({ colorMode: mode })}
              >
                {t(`shell.viewport.pointCloud.colorModes.${mode}`)}
              </Button>
            ))}
          </div>
          <KitSlider id={`pointcloud-${slot}-point-size`} label={t("shell.viewport.pointCloud.fields.pointSize")} min={0.05} max={1} step={0.05} value={asset.pointSize} onChange={(pointSize) => actions.setDisplay({ pointSize })} />
          <KitSlider id={`pointcloud-${slot}-opacity`} label={t("shell.viewport.pointCloud.fields.opacity")} min={0.1} max={1} step={0.05} value={asset.opacity} onChange={(opacity) => actions.setDisplay({ opacity })} />
        </>
      )}
    </section>
  );
}
