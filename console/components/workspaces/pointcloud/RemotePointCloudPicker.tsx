// The remote file picker: the vehicle's point-cloud files, a render target, open and upload.
// A dialog opened from "Open", or an inline panel in the Point Cloud workspace.

import { Button } from "@carbon/react";
import { KitSlider } from "../../layout/KitSlider";
import { useEffect, useMemo, useRef, useState } from "react";
import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetDataFileEntry } from "../../../platform/bridge/records";
import { DEFAULT_DECODE_OPTIONS, type DecodeOptions } from "../../../platform/visual/pointcloud/points";
import type { PointCloudLoader } from "./pointCloudLoader";
import { usePointCloudStore, type SlotName } from "./pointCloudSlots";
import { PointCloudProgress } from "./PointCloudProgress";
import {
  canUpload,
  listPointCloudFiles,
  millionsText,
  nearestTier,
  failedWith,
  openFailureText,
  renderTiers,
  rowDetail,
  UPLOAD_UNSUPPORTED,
} from "./remoteFiles";
import { useTexts } from "../../../platform/runtime/texts";
import { renderText, type TextRef } from "../../../platform/runtime/commands/textRef";
import "./pointcloud.css";

export interface PickerVehicle {
  vehicleKey: string;
  capabilities: string[];
  // The vehicle's data files as the snapshot reports them (an upload shows as "uploading").
  dataFiles?: TessnetDataFileEntry[];
}

export interface RemotePointCloudPickerProps {
  bridge: Pick<DesktopBridge, "listTessnetDataFiles" | "uploadTessnetDataFile">;
  vehicle: PickerVehicle | null;
  loader: PointCloudLoader;
  slot: SlotName;
  variant: "dialog" | "inline";
  active: boolean;
  onClose?: () => void;
  budget?: DecodeOptions;
}

export function RemotePointCloudPicker({ bridge, vehicle, loader, slot, variant, active, onClose, budget = DEFAULT_DECODE_OPTIONS }: RemotePointCloudPickerProps) {
  const { t } = useTexts();
  const [entries, setEntries] = useState<TessnetDataFileEntry[]>([]);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<TextRef | null>(null);
  const tiers = useMemo(() => renderTiers(budget.rangeMinMillions, budget.rangeMaxMillions), [budget]);
  const [tier, setTier] = useState(() => nearestTier(tiers, budget.targetPoints));
  const listedFor = useRef<string | null>(null);
  const listingSeq = useRef(0);
  const asset = usePointCloudStore((s) => s.assets[slot]);
  const vehicleKey = vehicle?.vehicleKey ?? null;

  const refresh = async (key: string) => {
    const seq = ++listingSeq.current;
    setListing(true);
    setListError(null);
    try {
      const files = await listPointCloudFiles(bridge, key);
      if (seq !== listingSeq.current) return;
      setEntries(files);
      setSelected((current) => (current && files.some((f) => f.fileId === current) ? current : null));
    } catch (caught) {
      if (seq === listingSeq.current) setListError(caught instanceof Error ? caught.message : String(caught));
    } finally {
      if (seq === listingSeq.current) setListing(false);
    }
  };

  useEffect(() => {
    if (active && vehicleKey && listedFor.current !== vehicleKey) {
      listedFor.current = vehicleKey;
      void refresh(vehicleKey);
    }
  }, [active, vehicleKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // A new vehicle cancels any load, closes the dialog and clears the marks.
  const previousVehicle = useRef(vehicleKey);
  useEffect(() => {
    if (previousVehicle.current === vehicleKey) return;
    previousVehicle.current = vehicleKey;
    loader.cancelPointCloudLoad();
    setOpening(null);
    setUploading(false);
    setEntries([]);
    setSelected(null);
    if (variant === "dialog") onClose?.();
  }, [vehicleKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const open = async (entry: TessnetDataFileEntry) => {
    if (opening || uploading || !vehicleKey) return;
    setOpening(entry.fileId);
    setError(null);
    try {
      await loader.loadRemotePointCloud(vehicleKey, entry, tiers[tier].points);
      if (usePointCloudStore.getState().assets[slot].loadState === "ready" && variant === "dialog") onClose?.();
    } catch (caught) {
      setError(openFailureText(entry.name, caught instanceof Error ? caught.message : String(caught)));
    } finally {
      setOpening(null);
    }
  };

  const upload = async () => {
    if (!vehicleKey || uploading || opening) return;
    if (!canUpload(vehicle?.capabilities)) {
      setError(UPLOAD_UNSUPPORTED);
      return;
    }
    setUploading(true);
    setError(null);
    try {
      const result = await bridge.uploadTessnetDataFile(vehicleKey);
      if (result !== null) await refresh(vehicleKey);
    } catch (caught) {
      setError(failedWith(caught instanceof Error ? caught.message : String(caught)));
    } finally {
      setUploading(false);
    }
  };

  // A file picked on this computer: the page's file chooser, which the desktop window hands to
  // the host's own dialog. It goes through the same decoding worker and slot as a vehicle's file.
  const localInput = useRef<HTMLInputElement | null>(null);
  const openLocal = async (file: File) => {
    if (opening || uploading) return;
    setOpening(`local:${file.name}`);
    setError(null);
    try {
      await loader.importFile(file, tiers[tier].points, new AbortController(), file.name);
      if (usePointCloudStore.getState().assets[slot].loadState === "ready" && variant === "dialog") onClose?.();
    } catch (caught) {
      setError(failedWith(caught instanceof Error ? caught.message : String(caught)));
    } finally {
      setOpening(null);
    }
  };

  const close = () => {
    if (opening) loader.cancelPointCloudLoad();
    onClose?.();
  };

  const chosen = entries.find((e) => e.fileId === selected) ?? null;
  const uploadingFile = vehicle?.dataFiles?.find((f) => f.cacheState === "uploading") ?? null;
  const drawnPoints = asset.chunks.reduce((n, c) => n + c.count, 0);
  const openEntry = entries.find((e) => e.fileId === opening) ?? chosen;
  const transferTotal = asset.transferTotalBytes || openEntry?.sizeBytes || 0;
  const allBytes = transferTotal > 0 && asset.transferDownloadedBytes >= transferTotal;
  const primary = variant === "dialog" ? (opening ? t("shell.viewport.pointCloud.opening") : t("shell.viewport.pointCloud.open")) : opening ? t("shell.viewport.pointCloud.showing") : t("shell.viewport.pointCloud.show");

  if (!active) return null;
  return (
    <section className={`pointcloud-picker pointcloud-picker--${variant}`} role={variant === "dialog" ? "dialog" : "region"} aria-label={t("shell.viewport.pointCloud.fileModalTitle")}>
      <header className="pointcloud-picker__header">
        <h3>{t("shell.viewport.pointCloud.fileModalTitle")}</h3>
        {variant === "dialog" && (
          <Button kind="tertiary" size="sm" type="button" className="pointcloud-picker__close" onClick={close}>
            {t("shell.viewport.pointCloud.close")}
          </Button>
        )}
      </header>
      {listing && <p className="pointcloud-picker__status">{t("shell.viewport.pointCloud.loading")}</p>}
      {listError && (
        <div className="pointcloud-picker__error" role="alert">
          <strong>{t("shell.viewport.pointCloud.remoteLoadFailed")}</strong> {listError}
        </div>
      )}
      {!listing && !listError && entries.length === 0 && <p className="pointcloud-picker__status">{t("shell.viewport.pointCloud.noFiles")}</p>}
      <ul className="pointcloud-picker__rows" role="listbox">
        {entries.map((entry) => (
          <li
            key={entry.fileId}
            role="option"
            tabIndex={0}
            aria-selected={entry.fileId === selected}
            data-file-id={entry.fileId}
            title={entry.relativePath}
            onClick={() => setSelected(entry.fileId)}
            onDoubleClick={() => void open(entry)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                setSelected(entry.fileId);
              }
            }}
          >
            <span className="pointcloud-picker__name">{entry.name}</span>
            <span className="pointcloud-picker__detail">{rowDetail(entry)}</span>
          </li>
        ))}
      </ul>
      <div className="pointcloud-picker__tier">
        <KitSlider id="pointcloud-picker-tier" label={t("shell.viewport.pointCloud.renderTarget")} min={0} max={tiers.length - 1} step={1} value={tier} disabled={opening !== null} withField={false} format={(i) => t(tiers[i]?.textKey ?? tiers[0].textKey)} onChange={setTier} />
        <output data-tier={tier}>{t(tiers[tier].textKey)}</output>
        <span
          className="pointcloud-picker__tip"
          title={t("shell.viewport.pointCloud.tierInfo", { sparse: millionsText(tiers[0].points), dense: millionsText(tiers[tiers.length - 1].points) })}
        >
          ⓘ
        </span>
      </div>
      {error && (
        <p className="pointcloud-picker__error" role="alert">
          {renderText(error, t)}
        </p>
      )}
      {uploadingFile ? (
        <PointCloudProgress label={t("shell.viewport.pointCloud.uploadProgress")} downloaded={uploadingFile.downloadedBytes ?? 0} total={uploadingFile.sizeBytes ?? 0} />
      ) : opening ? (
        <PointCloudProgress
          label={t("shell.viewport.pointCloud.transferProgress")}
          downloaded={asset.transferDownloadedBytes}
          total={transferTotal}
          drawnPoints={drawnPoints}
          expectedPoints={asset.metadata?.pointCount ?? 0}
          detail={allBytes && asset.chunks.length === 0 ? t("shell.viewport.pointCloud.decompressing") : null}
        />
      ) : null}
      <footer className="pointcloud-picker__actions">
        <input
          ref={localInput}
          type="file"
          accept=".pcd,.ply"
          hidden
          data-testid="pointcloud-local-input"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void openLocal(file);
          }}
        />
        <Button kind="tertiary" size="sm" type="button" className="pointcloud-picker__local" data-testid="pointcloud-open-local" disabled={uploading || opening !== null} onClick={() => localInput.current?.click()}>
          {t("shell.viewport.pointCloud.openLocal")}
        </Button>
        <Button kind="tertiary" size="sm" type="button" className="pointcloud-picker__upload" disabled={uploading || opening !== null || !vehicleKey} onClick={() => void upload()}>
          {uploading ? t("shell.viewport.pointCloud.uploading") : t("shell.viewport.pointCloud.upload")}
        </Button>
        <Button kind="tertiary" size="sm" type="button" className="pointcloud-picker__open" disabled={!chosen || opening !== null || uploading} onClick={() => chosen && void open(chosen)}>
          {primary}
        </Button>
      </footer>
    </section>
  );
}
