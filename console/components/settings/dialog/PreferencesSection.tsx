// Preferences: appearance, glass, language, view switches, default layers, scene labels,
// readouts, console and point cloud. Every control writes through a store action.
import { Button } from "@carbon/react";
import { KitSlider } from "../../layout/KitSlider";
import { CONSOLE_LANGUAGES, changeLocale, useTexts } from "../../../platform/runtime/texts";
import { useShell, store } from "../../layout/useShell";
import type { SceneLayer } from "../../../platform/runtime/store/types";
import { NumberField } from "./NumberField";
import { ChoiceGroup, Toggle } from "./controls";
import { effectiveGlass, glassWarningShown, GLASS_REGIONS, LABEL_OFFSET_FIELD, LABEL_SCALE_FIELD, POINT_BUDGET_FIELD } from "./settingsDialogRules";

const STORED_LAYERS: SceneLayer[] = ["referenceBase", "vehicleFleet", "visualMarkers", "visualPointCloud", "pathTarget", "flightTrail", "gaussianSplat"];

export function PreferencesSection() {
  const { t } = useTexts();
  const s = useShell((state) => state);
  const glass = effectiveGlass(s.glassMode, s.glassStrength, s.glassStrengths);
  const toggles: { key: string; copy: string; checked: boolean; disabled?: boolean; set: (on: boolean) => void; id: string }[] = [
    { id: "status-visible", key: "settings.statusRail.visible", copy: "settings.statusRail.copy", checked: s.statusRailVisible, set: (on) => store().setStatusRailVisible(on) },
    {
      id: "status-collapsible",
      key: "settings.statusRail.collapsible",
      copy: "settings.statusRail.collapsibleCopy",
      checked: s.statusRailVisible && s.statusRailCollapsible,
      disabled: !s.statusRailVisible,
      set: (on) => store().setStatusRailCollapsible(on),
    },
    { id: "health-chart", key: "settings.onboardHealthChart.enabled", copy: "settings.onboardHealthChart.copy", checked: s.onboardHealthChartEnabled, set: (on) => store().setOnboardHealthChartEnabled(on) },
    { id: "pose-hud", key: "settings.poseHud.visible", copy: "settings.poseHud.copy", checked: s.poseHudVisible, set: (on) => store().setPoseHudVisible(on) },
    { id: "view-cube", key: "settings.viewCube.visible", copy: "settings.viewCube.copy", checked: s.viewCubeVisible, set: (on) => store().setViewCubeVisible(on) },
    { id: "lidar-card", key: "settings.lidarCard.visible", copy: "settings.lidarCard.copy", checked: s.lidarInfoCardVisible, set: (on) => store().setLidarInfoCardVisible(on) },
    { id: "camera-follow", key: "settings.cameraFollow.onSelect", copy: "settings.cameraFollow.copy", checked: s.followCameraOnSelect, set: (on) => store().setFollowCameraOnSelect(on) },
  ];
  const budget = s.pointCloudRenderBudget;
  return (
    <div className="gcs-settings-section" data-section="Preferences">
      <h2>{t("settings.preferences.heading")}</h2>
      <p>{t("settings.preferences.copy")}</p>

      <h3>{t("settings.appearance.heading")}</h3>
      <ChoiceGroup
        name="theme"
        legend={t("settings.appearance.legend")}
        value={s.themeMode}
        options={(["dark", "light", "auto"] as const).map((mode) => ({ value: mode, label: t(`settings.appearance.${mode}`) }))}
        onChange={(mode) => store().setThemeMode(mode as "dark" | "light" | "auto")}
      />
      <div role="group" aria-label={t("settings.appearance.scaleGroupAria")} className="gcs-settings-scale">
        <Button kind="tertiary" size="sm" type="button" onClick={() => store().zoomOutUi()}>
          {t("settings.appearance.zoomOut")}
        </Button>
        <output data-testid="settings-scale">{`${s.uiScalePercent}%`}</output>
        <Button kind="tertiary" size="sm" type="button" onClick={() => store().zoomInUi()}>
          {t("settings.appearance.zoomIn")}
        </Button>
        <Button kind="tertiary" size="sm" type="button" onClick={() => store().resetUiScale()}>
          {t("settings.appearance.resetScale", { scale: 100 })}
        </Button>
      </div>

      <h3>{t("settings.glass.heading")}</h3>
      <ChoiceGroup
        name="glass-mode"
        legend={t("settings.glass.mode")}
        value={s.glassMode}
        options={[
          { value: "unified", label: t("settings.glass.unified") },
          { value: "separate", label: t("settings.glass.separate") },
        ]}
        onChange={(mode) => store().setGlassMode(mode as "unified" | "separate")}
      />
      {GLASS_REGIONS.map((region) => (
        <div key={region} className="gcs-settings-slider" data-glass-region={region} data-value={glass[region]}>
          <KitSlider
            id={`glass-${region}`}
            label={t(`settings.glass.regions.${region}`)}
            min={0}
            max={100}
            step={5}
            unit="%"
            value={glass[region]}
            onChange={(value) => {
              if (s.glassMode === "unified") store().setGlassStrength(value);
              else store().setGlassRegionStrength(region, value);
            }}
          />
        </div>
      ))}
      <p className="gcs-settings-hint">{t("settings.glass.endpoints")}</p>
      {glassWarningShown(glass) && (
        <p role="status" className="gcs-settings-warning" data-testid="glass-warning">
          {t("settings.glass.warning")}
        </p>
      )}

      <h3>{t("settings.languageRegion.heading")}</h3>
      <fieldset className="gcs-settings-languages">
        <legend>{t("settings.languageRegion.legend")}</legend>
        {CONSOLE_LANGUAGES.map((language) => (
          <div key={language.code} className="cds--radio-button-wrapper gcs-settings-language" data-flag={language.flag}>
            <input
              id={`locale-${language.code}`}
              className="cds--radio-button"
              type="radio"
              name="locale"
              value={language.code}
              checked={s.locale === language.code}
              onChange={() => {
                store().setLocale(language.code);
                void changeLocale(language.code);
              }}
            />
            <label htmlFor={`locale-${language.code}`} className="cds--radio-button__label">
              <span className="cds--radio-button__appearance" />
              <span className="cds--radio-button__label-text">
                <span className={`gcs-flag gcs-flag--${language.flag}`} aria-hidden="true" />
                <span>{language.nativeName}</span> <small>{language.englishName}</small>
              </span>
            </label>
          </div>
        ))}
      </fieldset>

      <h3>{t("settings.statusRail.heading")}</h3>
      {toggles.map((toggle) => (
        <Toggle key={toggle.id} id={`settings-${toggle.id}`} label={t(toggle.key)} hint={t(toggle.copy)} checked={toggle.checked} disabled={toggle.disabled} onChange={toggle.set} />
      ))}
      <ChoiceGroup
        name="bandwidth"
        legend={t("settings.bandwidthUnit.legend")}
        value={s.bandwidthUnit}
        options={[
          { value: "mbps", label: t("settings.bandwidthUnit.mbps") },
          { value: "MBps", label: t("settings.bandwidthUnit.MBps") },
        ]}
        onChange={(unit) => store().setBandwidthUnit(unit as "mbps" | "MBps")}
      />

      <h3>{t("settings.sceneLayers.heading")}</h3>
      <p className="gcs-settings-hint">{t("settings.sceneLayers.copy")}</p>
      {STORED_LAYERS.map((layer) => (
        <Toggle key={layer} id={`settings-layer-${layer}`} label={t(`shell.viewport.layers.${layer}`)} checked={s.sceneLayerVisibility[layer]} onChange={(on) => store().setSceneLayerVisible(layer, on)} />
      ))}

      <h3>{t("settings.sceneLabels.heading")}</h3>
      <NumberField id="settings-label-scale" label={t("settings.sceneLabels.fontSize")} value={s.markerTextScalePercent} spec={LABEL_SCALE_FIELD} step={5} onCommit={(v) => store().setMarkerTextScalePercent(v)} />
      <NumberField id="settings-label-offset" label={t("settings.sceneLabels.verticalOffset")} value={s.markerTextVerticalOffsetCm} spec={LABEL_OFFSET_FIELD} step={5} onCommit={(v) => store().setMarkerTextVerticalOffsetCm(v)} />

      <h3>{t("settings.readouts.heading")}</h3>
      <ChoiceGroup
        name="speed-unit"
        legend={t("settings.readouts.speedUnit")}
        value={s.speedUnit}
        options={[
          { value: "mps", label: t("settings.readouts.mps") },
          { value: "kmh", label: t("settings.readouts.kmh") },
        ]}
        onChange={(unit) => store().setSpeedUnit(unit as "mps" | "kmh")}
      />
      <ChoiceGroup
        name="pose-digits"
        legend={t("settings.readouts.poseDigits")}
        value={String(s.poseFractionDigits)}
        options={["1", "2", "3"].map((d) => ({ value: d, label: d }))}
        onChange={(digits) => store().setPoseFractionDigits(Number(digits))}
      />

      <h3>{t("settings.consolePrefs.heading")}</h3>
      <Toggle id="settings-console-expand" label={t("settings.consolePrefs.expandOnStart")} hint={t("settings.consolePrefs.expandOnStartCopy")} checked={s.consoleExpanded} onChange={(on) => store().setConsoleExpanded(on)} />
      <Toggle
        id="settings-console-ms"
        label={t("settings.consolePrefs.showMilliseconds")}
        hint={t("settings.consolePrefs.showMillisecondsCopy")}
        checked={s.consoleShowMilliseconds}
        onChange={(on) => store().setConsoleShowMilliseconds(on)}
      />

      <h3>{t("settings.pointCloudPrefs.heading")}</h3>
      <NumberField id="settings-cloud-min" label={t("settings.pointCloudPrefs.rangeMin")} value={budget.rangeMinMillions} spec={POINT_BUDGET_FIELD} onCommit={(v) => store().setPointCloudRange(v, budget.rangeMaxMillions)} />
      <NumberField id="settings-cloud-max" label={t("settings.pointCloudPrefs.rangeMax")} value={budget.rangeMaxMillions} spec={POINT_BUDGET_FIELD} onCommit={(v) => store().setPointCloudRange(budget.rangeMinMillions, v)} />
    </div>
  );
}
