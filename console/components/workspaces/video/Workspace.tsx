// The Media workspace: the selected vehicle's camera catalog and camera details, the live
// monitor (1, 2 or 4 live tiles a page, gimbal control on the selected tile) and the media
// library with previews and downloads. Its state lives in one media context per vehicle
// session; the body is rebuilt for every context key.

import { Button, Search, Select, SelectItem } from "@carbon/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetCameraDescriptor, TessnetLiveSessionDiagnostics } from "../../../platform/bridge/records";
import { reportFrontendBridgeFailure } from "../../../platform/runtime/frontendDiagnostics";
import { useTexts } from "../../../platform/runtime/texts";
import { useShell } from "../../layout/useShell";
import { LiveTile } from "./LiveTile";
import { pickLiveDiagnostics } from "./liveViewController";
import { cameraPlayable, changeLayout, MONITOR_LAYOUTS, movePage, pageCount, pageSlots, selectedCamera, shownPage, type CameraCatalog, type MediaContext, type MediaItem, type MediaTransfer, type MonitorLayout } from "./mediaContexts";
import { assetSuffix, visibleItems, type LibraryKind, type MediaLibrary } from "./mediaLibrary";
import { GimbalPanel, type GimbalPanelProps } from "./GimbalPanel";
import { MediaViewer } from "./MediaViewer";
import { cameraInfoRows, captureText, cardSize, transferPercent } from "./mediaFormat";
import { W, useMediaBody, useSelectedVehicle, type VehicleView } from "./mediaWorkspaceModel";

import "./media.css";

type Translate = (key: string, values?: Record<string, unknown>) => string;

export default function MediaWorkspace() {
  const active = useShell((s) => s.activeWorkspace === "video");
  const { key, vehicle } = useSelectedVehicle();
  const { t } = useTexts();
  return (
    <section className="gcs-media" aria-label={t(`${W}.ariaLabel`)} data-testid="media-workspace" data-context={key}>
      <header className="gcs-media__header">
        <h2>{t(`${W}.title`)}</h2>
      </header>
      {vehicle ? (
        <MediaBody key={key} contextKey={key} vehicle={vehicle} active={active} />
      ) : (
        <p className="gcs-media__empty">{t(`${W}.noVehicle`)}</p>
      )}
    </section>
  );
}

function MediaBody({ contextKey, vehicle, active }: { contextKey: string; vehicle: VehicleView; active: boolean }) {
  const { t, locale } = useTexts();
  const { context, update, notice, setNotice, view, setView, working, cameraFilter, setCameraFilter, notifyError, catalog, withCatalog,
    serviceUnavailable, liveAvailable, liveReason, librarySupported, sessions, camera, refreshCatalog, library, cameraOperation, toggle,
    select, cameraMap, transfers } = useMediaBody(contextKey, vehicle, active);
  // A live tile playing again takes its own failure notice away.
  const clearErrors = useCallback(
    (texts: readonly string[]) => setNotice((n) => (n?.kind === "error" && texts.includes(n.text) ? null : n)),
    [setNotice],
  );

  return (
    <div className="gcs-media__body" data-view={view}>
      {notice && (
        <div className={`gcs-media__notice is-${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"} data-testid={`media-notice-${notice.kind}`}>
          <strong>{t(notice.kind === "error" ? `${W}.notice.operationFailed` : `${W}.notice.complete`)}</strong>
          <span data-testid="media-notice-text">{notice.text}</span>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setNotice(null)}>
            {t(`${W}.actions.close`)}
          </Button>
        </div>
      )}
      <aside className="gcs-media__side">
        <CameraList
          t={t}
          catalog={catalog}
          loading={context.catalogLoading}
          attached={vehicle.attached}
          selectedUid={camera?.cameraUid ?? null}
          openUids={context.openCameraUids}
          filter={cameraFilter}
          onFilter={setCameraFilter}
          onRefresh={() => void refreshCatalog()}
          onSelect={select}
          onToggle={toggle}
        />
        <CameraDetails t={t} camera={camera} working={working} onOperation={(kind) => void cameraOperation(kind)} />
      </aside>
      <main className="gcs-media__main">
        <nav className="gcs-media__views" role="tablist">
          <Button kind="tertiary" size="sm" type="button" role="tab" aria-selected={view === "monitor"} data-testid="media-view-monitor" onClick={() => setView("monitor")}>
            {t(`${W}.monitorTitle`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" role="tab" aria-selected={view === "library"} data-testid="media-view-library" onClick={() => setView("library")}>
            {t(`${W}.library.title`)}
          </Button>
        </nav>
        <div hidden={view !== "monitor"}>
          {serviceUnavailable ? (
            <div className="gcs-media__warning" role="alert">
              <strong>{t(`${W}.providerUnavailable.title`)}</strong>
              <p>{t(`${W}.providerUnavailable.subtitle`)}</p>
            </div>
          ) : null}
          <LiveMonitor
            t={t}
            context={withCatalog}
            cameras={cameraMap}
            vehicle={vehicle}
            active={active}
            liveAvailable={liveAvailable}
            liveReason={liveReason}
            sessions={sessions}
            onError={notifyError}
            onRecovered={clearErrors}
            onToggle={toggle}
            onSelect={select}
            onLayout={(layout) => update((c) => changeLayout({ ...c, catalog }, layout))}
            onPage={(delta) => update((c) => movePage(c, delta))}
          />
        </div>
        {view === "library" &&
          (librarySupported ? (
            <LibraryView t={t} locale={locale} context={context} catalog={catalog} library={library} transfers={transfers} />
          ) : (
            <div className="gcs-media__warning" data-testid="media-library-unavailable">
              <strong>{t(`${W}.library.unsupportedTitle`)}</strong>
              <p>{t(`${W}.library.unsupportedHelp`)}</p>
            </div>
          ))}
      </main>
    </div>
  );
}

// --- cameras -------------------------------------------------------------------------------

function CameraList(props: {
  t: Translate;
  catalog: CameraCatalog | null;
  loading: boolean;
  attached: boolean;
  selectedUid: string | null;
  openUids: readonly string[];
  filter: "all" | "online";
  onFilter(filter: "all" | "online"): void;
  onRefresh(): void;
  onSelect(uid: string): void;
  onToggle(camera: TessnetCameraDescriptor): void;
}) {
  const { t } = props;
  const cameras = props.catalog?.cameras ?? [];
  const shown = props.filter === "online" ? cameras.filter((c) => c.online === true) : cameras;
  let body;
  if (!props.attached) body = <p>{t(`${W}.attachFirst`)}</p>;
  else if (props.loading && cameras.length === 0) body = <p>{t(`${W}.loadingCameras`)}</p>;
  else if (cameras.length === 0) body = <p>{t(`${W}.noCamera`)}</p>;
  else if (shown.length === 0) body = <p>{t(`${W}.noFilterResults`)}</p>;
  else
    body = (
      <ul className="gcs-media__cameras">
        {shown.map((c) => {
          const open = props.openUids.includes(c.cameraUid);
          const playable = cameraPlayable(c);
          return (
            <li key={c.cameraUid} data-camera-row={c.cameraUid} aria-selected={c.cameraUid === props.selectedUid}>
              <Button kind="tertiary" size="sm" type="button" className="gcs-media__camera-name" onClick={() => props.onSelect(c.cameraUid)}>
                {c.name || c.cameraUid}
              </Button>
              <span>{t(`${W}.cameraState.${c.online === true ? "online" : "offline"}`)}</span>
              {c.recording === true && <span className="gcs-media__rec">REC</span>}
              <Button kind="tertiary" size="sm"
                type="button"
                data-testid={`camera-toggle-${c.cameraUid}`}
                disabled={!playable}
                title={playable ? undefined : t(`${W}.live.sourceUnavailable`)}
                onClick={() => props.onToggle(c)}
              >
                {t(open ? `${W}.actions.closeLive` : `${W}.actions.openLive`)}
              </Button>
            </li>
          );
        })}
      </ul>
    );
  return (
    <section className="gcs-media__catalog" data-testid="camera-catalog">
      <header>
        <h3>{t(`${W}.cameras`)}</h3>
        <Button kind="tertiary" size="sm" type="button" disabled={!props.attached || props.loading} onClick={props.onRefresh}>
          {t(`${W}.refreshCameras`)}
        </Button>
      </header>
      <div role="tablist">
        {(["all", "online"] as const).map((f) => (
          <Button kind="tertiary" size="sm" key={f} type="button" role="tab" aria-selected={props.filter === f} onClick={() => props.onFilter(f)}>
            {t(`${W}.filters.${f}`)}
          </Button>
        ))}
      </div>
      {body}
    </section>
  );
}

function CameraDetails(props: { t: Translate; camera: TessnetCameraDescriptor | null; working: boolean; onOperation(kind: "photo" | "start" | "stop"): void }) {
  const { t, camera } = props;
  if (!camera) return <section className="gcs-media__details">{t(`${W}.noCamera`)}</section>;
  const disabled = props.working || camera.online !== true;
  return (
    <section className="gcs-media__details" data-testid="camera-details">
      <h3>{camera.name || camera.cameraUid}</h3>
      <p>
        {t(`${W}.cameraState.${camera.online === true ? "online" : "offline"}`)}
        {camera.recording === true && <span className="gcs-media__rec"> REC</span>}
      </p>
      <div className="gcs-media__buttons">
        <Button kind="tertiary" size="sm" type="button" data-testid="camera-photo" disabled={disabled} onClick={() => props.onOperation("photo")}>
          {t(`${W}.actions.photo`)}
        </Button>
        {camera.recording === true ? (
          <Button kind="tertiary" size="sm" type="button" disabled={disabled} onClick={() => props.onOperation("stop")}>
            {t(`${W}.actions.stopRecording`)}
          </Button>
        ) : (
          <Button kind="tertiary" size="sm" type="button" disabled={disabled} onClick={() => props.onOperation("start")}>
            {t(`${W}.actions.startRecording`)}
          </Button>
        )}
        {props.working && <span data-testid="camera-working">{t(`${W}.working`)}</span>}
      </div>
      <h4>{t(`${W}.cameraInfo.title`)}</h4>
      <dl className="gcs-media__info">
        {cameraInfoRows(camera).map((row) => (
          <div key={row.key} className={row.error ? "is-error" : undefined}>
            <dt>{t(`${W}.cameraInfo.${row.key}`)}</dt>
            <dd>{row.key === "liveView" ? t(`${W}.cameraInfo.${row.value}`) : row.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

// --- live monitor --------------------------------------------------------------------------

function LiveMonitor(props: {
  t: Translate;
  context: MediaContext;
  cameras: Map<string, TessnetCameraDescriptor>;
  vehicle: VehicleView;
  active: boolean;
  liveAvailable: boolean;
  liveReason: string | null;
  sessions: TessnetLiveSessionDiagnostics[];
  onError(text: string): void;
  onRecovered(texts: readonly string[]): void;
  onToggle(camera: TessnetCameraDescriptor): void;
  onSelect(uid: string): void;
  onLayout(layout: MonitorLayout): void;
  onPage(delta: number): void;
}) {
  const { t, context } = props;
  const { shown, emptySlots } = pageSlots(context);
  const pages = pageCount(context);
  const page = shownPage(context);
  const selected = selectedCamera(context)?.cameraUid ?? null;
  return (
    <section className="gcs-media__monitor" data-testid="live-monitor" data-layout={context.layout} data-page={page + 1} data-pages={pages}>
      <header className="gcs-media__monitor-bar">
        <span>{t(`${W}.layoutLabel`)}</span>
        {MONITOR_LAYOUTS.map((layout) => (
          <Button kind="tertiary" size="sm" key={layout} type="button" aria-pressed={context.layout === layout} data-testid={`layout-${layout}`} onClick={() => props.onLayout(layout)}>
            {t(`${W}.layouts.${layout === 1 ? "single" : layout === 2 ? "dual" : "quad"}`)}
          </Button>
        ))}
        {pages > 1 && (
          <span className="gcs-media__pager" aria-label={t(`${W}.pagination.label`)}>
            <Button kind="tertiary" size="sm" type="button" aria-label={t(`${W}.pagination.previous`)} disabled={page === 0} onClick={() => props.onPage(-1)}>
              ‹
            </Button>
            <span data-testid="monitor-page">{t(`${W}.pagination.status`, { current: page + 1, total: pages })}</span>
            <Button kind="tertiary" size="sm" type="button" aria-label={t(`${W}.pagination.next`)} disabled={page >= pages - 1} onClick={() => props.onPage(1)}>
              ›
            </Button>
          </span>
        )}
      </header>
      {context.openCameraUids.length === 0 && (
        <div className="gcs-media__empty" data-testid="monitor-empty">
          <strong>{t(`${W}.live.emptyTitle`)}</strong>
          <p>{t(`${W}.live.empty`)}</p>
        </div>
      )}
      <div className={`gcs-media__grid is-${context.layout}`}>
        {context.openCameraUids.map((uid) => {
          const camera = props.cameras.get(uid) ?? { cameraUid: uid };
          const hidden = !shown.includes(uid);
          const isSelected = uid === selected;
          return (
            <div
              key={uid}
              className={isSelected ? "gcs-media__cell is-selected" : "gcs-media__cell"}
              hidden={hidden}
              data-cell={uid}
              onPointerDown={() => {
                if (!isSelected) props.onSelect(uid);
              }}
            >
              <LiveTile
                vehicleKey={props.vehicle.vehicleKey}
                camera={camera}
                available={props.liveAvailable}
                unavailableReason={props.liveReason}
                diagnostics={pickLiveDiagnostics(props.sessions, uid)}
                active={props.active}
                recording={camera.recording === true}
                onError={props.onError}
                onRecovered={props.onRecovered}
                onClose={() => props.onToggle(camera)}
              />
              {isSelected && <GimbalOverlay t={t} camera={camera} vehicle={props.vehicle} active={props.active} onError={props.onError} />}
            </div>
          );
        })}
        {Array.from({ length: emptySlots }, (_, i) => (
          <div key={`slot-${i}`} className="gcs-media__slot" data-testid="monitor-slot">
            {t(`${W}.live.emptySlot`)}
          </div>
        ))}
      </div>
    </section>
  );
}

function GimbalOverlay(props: { t: Translate; camera: TessnetCameraDescriptor; vehicle: VehicleView; active: boolean; onError(text: string): void }) {
  const v = props.vehicle;
  const view: GimbalPanelProps["vehicle"] = {
    vehicleKind: v.vehicleKind,
    capabilities: v.capabilities,
    gimbalSupported: v.gimbalSupported,
    attached: v.attached,
    allowsRealtime: v.allowsRealtime,
  };
  return (
    <GimbalPanel
      t={props.t}
      cameraUid={props.camera.cameraUid}
      vehicleKey={v.vehicleKey}
      vehicle={view}
      gimbalState={v.gimbalState}
      actionStates={v.actionStates}
      active={props.active}
      onError={props.onError}
    />
  );
}

// --- library -------------------------------------------------------------------------------

function LibraryView(props: {
  t: Translate;
  locale: string;
  context: MediaContext;
  catalog: CameraCatalog | null;
  library: MediaLibrary;
  transfers: Record<string, MediaTransfer>;
}) {
  const { t, context, library } = props;
  const [cameraUid, setCameraUid] = useState<string | null>(null);
  const [kind, setKind] = useState<LibraryKind>("all");
  const [search, setSearch] = useState("");
  const [order, setOrder] = useState<"newest" | "oldest">("newest");
  const [grid, setGrid] = useState(true);
  const [viewing, setViewing] = useState<number | null>(null);
  const filter = useMemo(() => ({ cameraUid, kind }), [cameraUid, kind]);

  useEffect(() => {
    void library.list(filter, false);
  }, [library, filter]);

  const items = visibleItems(context.items, search, order);
  let body;
  if (context.libraryError && context.items.length === 0) {
    body = (
      <div className="gcs-media__warning" role="alert" data-testid="library-error">
        <strong>{t(`${W}.library.loadFailed`)}</strong>
        <Button kind="tertiary" size="sm" type="button" onClick={() => void library.list(filter, false)}>
          {t(`${W}.actions.retry`)}
        </Button>
      </div>
    );
  } else if (context.libraryLoading && context.items.length === 0) body = <p>{t(`${W}.library.loading`)}</p>;
  else if (items.length === 0) body = <p>{t(`${W}.library.empty`)}</p>;
  else
    body = (
      <ul className={grid ? "gcs-media__cards is-grid" : "gcs-media__cards is-list"} data-testid="library-items">
        {items.map((item, index) => (
          <MediaCard
            key={item.asset.assetId}
            t={t}
            locale={props.locale}
            item={item}
            context={context}
            library={library}
            transfers={props.transfers}
            onPreview={() => setViewing(index)}
          />
        ))}
      </ul>
    );

  return (
    <section className="gcs-media__library" data-testid="media-library">
      <div className="gcs-media__toolbar">
        <Search
          id="media-library-search"
          size="sm"
          labelText={t(`${W}.library.search`)}
          placeholder={t(`${W}.library.search`)}
          closeButtonLabelText={t(`${W}.library.search`)}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Select id="media-library-camera" size="sm" inline hideLabel labelText={t(`${W}.library.cameraFilter`)} value={cameraUid ?? ""} onChange={(e) => setCameraUid(e.target.value || null)}>
          <SelectItem value="" text={t(`${W}.library.allCameras`)} />
          {(props.catalog?.cameras ?? []).map((c) => (
            <SelectItem key={c.cameraUid} value={c.cameraUid} text={c.name || c.cameraUid} />
          ))}
        </Select>
        <Select id="media-library-kind" size="sm" inline hideLabel labelText={t(`${W}.library.typeFilter`)} value={kind} onChange={(e) => setKind(e.target.value as LibraryKind)}>
          {(["all", "photo", "video"] as const).map((k) => (
            <SelectItem key={k} value={k} text={t(`${W}.library.kind.${k}`)} />
          ))}
        </Select>
        <Select id="media-library-order" size="sm" inline hideLabel labelText={t(`${W}.library.sortLabel`)} value={order} onChange={(e) => setOrder(e.target.value as "newest" | "oldest")}>
          <SelectItem value="newest" text={t(`${W}.library.sort.newest`)} />
          <SelectItem value="oldest" text={t(`${W}.library.sort.oldest`)} />
        </Select>
        <Button kind="tertiary" size="sm" type="button" aria-pressed={grid} onClick={() => setGrid((g) => !g)}>
          {t(grid ? `${W}.library.list` : `${W}.library.grid`)}
        </Button>
      </div>
      {body}
      {context.nextPageToken && (
        <Button kind="tertiary" size="sm" type="button" data-testid="library-load-more" disabled={context.libraryLoading} onClick={() => void library.list(filter, true)}>
          {t(`${W}.library.loadMore`)}
        </Button>
      )}
      {viewing !== null && items.length > 0 && (
        <MediaViewer
          t={t}
          locale={props.locale}
          items={items}
          index={Math.min(viewing, items.length - 1)}
          library={library}
          context={context}
          onIndex={setViewing}
          onClose={() => setViewing(null)}
        />
      )}
    </section>
  );
}

const BUSY: ReadonlySet<string> = new Set(["preparing", "saving", "awaitingDestination"]);

function MediaCard(props: {
  t: Translate;
  locale: string;
  item: MediaItem;
  context: MediaContext;
  library: MediaLibrary;
  transfers: Record<string, MediaTransfer>;
  onPreview(): void;
}) {
  const { t, item, library } = props;
  const asset = item.asset;
  const thumbnail = item.thumbnail;
  const transfer = props.transfers[asset.assetId];
  const thumbTransfer = thumbnail ? props.transfers[thumbnail.assetId] : undefined;
  const preparedThumb = thumbnail ? props.context.preparedAssets[thumbnail.assetId] : undefined;
  const [thumbFailed, setThumbFailed] = useState(false);
  const card = useRef<HTMLLIElement | null>(null);

  // A thumbnail prepares when its card comes within 160 px of the visible area.
  useEffect(() => {
    if (!thumbnail || preparedThumb?.cachedUrl || thumbTransfer?.phase === "failed" || thumbTransfer?.phase === "preparing") return undefined;
    const element = card.current;
    if (!element || typeof IntersectionObserver === "undefined") return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        observer.disconnect();
        library.prepareThumbnail(thumbnail).catch(() => {});
      },
      { rootMargin: "160px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [thumbnail, preparedThumb, thumbTransfer?.phase, library]);

  const busy = !!transfer && BUSY.has(transfer.phase);
  const preparing = transfer?.phase === "preparing" || thumbTransfer?.phase === "preparing";
  const failed = transfer?.phase === "failed" || thumbTransfer?.phase === "failed";
  const kindText = asset.kind === "video" ? t(`${W}.library.kind.video`) : t(`${W}.library.kind.photo`);
  return (
    <li ref={card} className="gcs-media__card" data-asset={asset.assetId} data-phase={transfer?.phase ?? ""}>
      <div className="gcs-media__thumb">
        {preparedThumb?.cachedUrl && !thumbFailed ? (
          <img
            src={preparedThumb.cachedUrl}
            alt=""
            onError={() => {
              setThumbFailed(true);
              reportFrontendBridgeFailure(getDesktopBridge(), `media.thumbnail.render${assetSuffix(asset)}`, new Error("thumbnail image failed to load"));
            }}
          />
        ) : thumbFailed ? (
          <span>{t(`${W}.library.thumbnailFailed`)}</span>
        ) : (
          <span aria-hidden="true">{asset.kind === "video" ? "▶" : "▣"}</span>
        )}
      </div>
      {busy && transfer && (
        <div className="gcs-media__progress" data-testid="transfer-progress">
          <span>{t(`${W}.library.transfer`)}</span>
          <progress max={100} value={transferPercent(transfer.downloadedBytes, transfer.totalBytes)} />
        </div>
      )}
      <strong className="gcs-media__card-name">{asset.displayName || asset.assetId}</strong>
      <span>{kindText}</span>
      <span>{captureText(asset.createdAtNs, props.locale, "card")}</span>
      <span>{asset.cameraUid ?? ""}</span>
      <span>{cardSize(asset.sizeBytes)}</span>
      <div className="gcs-media__buttons">
        <Button kind="tertiary" size="sm" type="button" data-testid="asset-preview" onClick={props.onPreview}>
          {t(`${W}.actions.preview`)}
        </Button>
        <Button kind="tertiary" size="sm" type="button" data-testid="asset-download" disabled={busy} onClick={() => void library.export(asset)}>
          {t(`${W}.actions.download`)}
        </Button>
        {preparing && (
          <Button kind="tertiary" size="sm"
            type="button"
            onClick={() => void library.cancel(thumbTransfer?.phase === "preparing" && thumbnail && transfer?.phase !== "preparing" ? thumbnail : asset)}
          >
            {t(`${W}.actions.cancel`)}
          </Button>
        )}
        {failed && (
          <Button kind="tertiary" size="sm"
            type="button"
            onClick={() => {
              setThumbFailed(false);
              if (thumbnail && thumbTransfer?.phase === "failed") library.prepareThumbnail(thumbnail).catch(() => {});
              else library.prepare(asset).catch(() => {});
            }}
          >
            {t(`${W}.actions.retry`)}
          </Button>
        )}
      </div>
    </li>
  );
}
