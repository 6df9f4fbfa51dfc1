// The "Media viewer" dialog opened by Preview: the original, prepared when not cached, as an
// image or a playing video; previous and next, arrow keys, Escape, focus kept inside and
// given back where it was.

import { Button } from "@carbon/react";
import { useEffect, useRef, useState } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import { reportFrontendBridgeFailure } from "../../../platform/runtime/frontendDiagnostics";
import type { MediaContext, MediaItem } from "./mediaContexts";
import { assetSuffix, type MediaLibrary } from "./mediaLibrary";
import { captureText, dimensionsText, durationText, viewerSize } from "./mediaFormat";

const V = "shell.videoWorkspace.viewer";

// Media errors 3 (decode) and 4 (source not supported) mean a format the browser cannot play.
export function videoErrorKey(code: number | null | undefined): "videoDecodeFailed" | "videoLoadFailed" {
  return code === 3 || code === 4 ? "videoDecodeFailed" : "videoLoadFailed";
}

export function MediaViewer(props: {
  t: (key: string, values?: Record<string, unknown>) => string;
  locale: string;
  items: MediaItem[];
  index: number;
  library: MediaLibrary;
  context: MediaContext;
  onIndex(index: number): void;
  onClose(): void;
}) {
  const { t, items, index, library } = props;
  const item = items[index];
  const asset = item.asset;
  const prepared = props.context.preparedAssets[asset.assetId];
  const url = prepared?.cachedUrl ?? asset.cachedUrl ?? "";
  const [failure, setFailure] = useState<string | null>(null);
  const [renderError, setRenderError] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);

  // Focus comes back where it was when the viewer closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.current?.focus();
    return () => before?.focus();
  }, []);

  useEffect(() => {
    setFailure(null);
    setRenderError(null);
    if (url) return;
    let current = true;
    library.prepare(asset).catch((error: unknown) => {
      if (current) setFailure(error instanceof Error ? error.message : String(error));
    });
    return () => {
      current = false;
    };
  }, [asset, url, library]);

  const move = (delta: number) => {
    const next = index + delta;
    if (next >= 0 && next < items.length) props.onIndex(next);
  };
  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      props.onClose();
    } else if (event.key === "ArrowLeft") move(-1);
    else if (event.key === "ArrowRight") move(1);
    else if (event.key === "Tab") {
      const focusable = dialog.current?.querySelectorAll<HTMLElement>("button, video, [tabindex]:not([tabindex='-1'])");
      if (!focusable || focusable.length === 0) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };
  const rendered = (kind: "photo" | "video", key: string, detail: string) => {
    setRenderError(t(`${V}.${key}`));
    reportFrontendBridgeFailure(getDesktopBridge(), `media.${kind}.render${assetSuffix(asset)}`, new Error(detail));
  };

  let body;
  if (failure) {
    body = (
      <div role="alert" data-testid="viewer-failed">
        <strong>{t(`${V}.failed`)}</strong>
        <p>{failure}</p>
      </div>
    );
  } else if (!url) {
    body = <p data-testid="viewer-preparing">{t(`${V}.preparing`)}</p>;
  } else if (renderError) {
    body = (
      <p role="alert" data-testid="viewer-render-error">
        {renderError}
      </p>
    );
  } else if (asset.kind === "video") {
    body = (
      <video
        src={url}
        controls
        autoPlay
        muted
        playsInline
        data-testid="viewer-video"
        onError={(e) => {
          const code = e.currentTarget.error?.code ?? null;
          rendered("video", videoErrorKey(code), `media error ${code ?? "unknown"}`);
        }}
      />
    );
  } else {
    body = <img src={url} alt={asset.displayName ?? asset.assetId} data-testid="viewer-photo" onError={() => rendered("photo", "photoLoadFailed", "photo failed to load")} />;
  }

  return (
    <div className="gcs-media__viewer-backdrop">
      <div ref={dialog} className="gcs-media__viewer" role="dialog" aria-modal="true" aria-label={t(`${V}.title`)} tabIndex={-1} onKeyDown={onKeyDown} data-testid="media-viewer">
        <header>
          <strong>{asset.displayName || asset.assetId}</strong>
          <Button kind="tertiary" size="sm" type="button" aria-label={t(`${V}.previous`)} disabled={index === 0} onClick={() => move(-1)}>
            ‹
          </Button>
          <span>
            {index + 1} / {items.length}
          </span>
          <Button kind="tertiary" size="sm" type="button" aria-label={t(`${V}.next`)} disabled={index >= items.length - 1} onClick={() => move(1)}>
            ›
          </Button>
          <Button kind="tertiary" size="sm" type="button" data-testid="viewer-close" onClick={props.onClose}>
            {t("shell.videoWorkspace.actions.close")}
          </Button>
        </header>
        <div className="gcs-media__viewer-body">{body}</div>
        <dl className="gcs-media__info">
          <div>
            <dt>{t(`${V}.camera`)}</dt>
            <dd>{asset.cameraUid || "--"}</dd>
          </div>
          <div>
            <dt>{t(`${V}.capturedAt`)}</dt>
            <dd>{captureText(asset.createdAtNs, props.locale, "viewer")}</dd>
          </div>
          <div>
            <dt>{t(`${V}.dimensions`)}</dt>
            <dd>{dimensionsText(item.width, item.height)}</dd>
          </div>
          <div>
            <dt>{t(`${V}.size`)}</dt>
            <dd>{viewerSize(asset.sizeBytes)}</dd>
          </div>
          <div>
            <dt>{t(`${V}.duration`)}</dt>
            <dd>{durationText(item.durationMs)}</dd>
          </div>
        </dl>
        <Button kind="tertiary" size="sm" type="button" onClick={() => void library.export(asset)}>
          {t("shell.videoWorkspace.actions.download")}
        </Button>
      </div>
    </div>
  );
}
