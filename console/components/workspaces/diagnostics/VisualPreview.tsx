// The inspector's preview of a visual sample, with the facts beside it. A sample the decoder
// cannot show gives the unsupported notice with the decoder's reason.
import { useEffect, useMemo, useRef, useState } from "react";
import { LatestSampleDecoder } from "../../../platform/visual/latestSampleDecoder";
import { POINT_CLOUD_DRACO } from "../../../platform/visual/visualFrames";
import { useTexts } from "../../../platform/runtime/texts";
import { DM, dataSizeText, type VisualSampleRecord } from "./dataMonitorModel";
import { JsonTree } from "./JsonTree";
import { DOT_SIZE_PX, PREVIEW_HEIGHT, PREVIEW_WIDTH, decodePreview, previewOf, scatterPoints, visualSampleOf, type PreviewResult } from "./visualPreview";
import type { ImageFrame, PointCloudFrame } from "../../../platform/visual/visualFrames";
const FACTS = `${DM}.inspector.facts`;

function PointCloudCanvas({ frame }: { frame: PointCloudFrame }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const context = ref.current?.getContext("2d");
    if (!context) return;
    const points = scatterPoints(frame.positions, frame.pointCount);
    context.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    context.fillStyle = "#7fd1ff";
    for (let i = 0; i < points.length; i += 2) context.fillRect(points[i], points[i + 1], DOT_SIZE_PX, DOT_SIZE_PX);
  }, [frame]);
  return <canvas ref={ref} className="dm-preview__canvas" width={PREVIEW_WIDTH} height={PREVIEW_HEIGHT} data-points={Math.min(frame.pointCount, 8000)} />;
}

function ImageCanvas({ frame, pixels }: { frame: ImageFrame; pixels: Uint8ClampedArray<ArrayBuffer> }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const context = ref.current?.getContext("2d");
    if (!context) return;
    context.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
  }, [frame, pixels]);
  return <canvas ref={ref} className="dm-preview__canvas" width={frame.width} height={frame.height} />;
}

export function Unsupported({ reason, encoding }: { reason: string | null; encoding: string }) {
  const { t } = useTexts();
  return (
    <div className="dm-notice" data-testid="dm-unsupported">
      <strong>{t(`${DM}.inspector.unsupported.title`)}</strong>
      <p>{t(`${DM}.inspector.unsupported.copy`)}</p>
      {reason && <p className="dm-notice__reason">{reason}</p>}
      {encoding && <code>{encoding}</code>}
    </div>
  );
}

// Draco clouds go to the decoder's worker, newest sample first; the rest decode at once.
function useDecodedPreview(sample: VisualSampleRecord): PreviewResult | null {
  const draco = sample.visualKind === "point_cloud" && sample.encoding === POINT_CLOUD_DRACO;
  const decoder = useRef<LatestSampleDecoder | null>(null);
  const [published, setPublished] = useState<{ streamUid: string; result: PreviewResult } | null>(null);
  useEffect(
    () => () => {
      decoder.current?.dispose();
      decoder.current = null;
    },
    [],
  );
  useEffect(() => {
    if (!draco) return;
    decoder.current ??= new LatestSampleDecoder((r) => {
      if (r.sample) setPublished({ streamUid: r.sample.streamUid, result: previewOf(r.frame, r.error, sample) });
    });
    decoder.current.offer(visualSampleOf(sample));
  }, [draco, sample]);
  const direct = useMemo(() => (draco ? null : decodePreview(sample)), [draco, sample]);
  if (!draco) return direct;
  return published && published.streamUid === sample.streamUid ? published.result : null;
}

export function VisualPreview({ sample }: { sample: VisualSampleRecord }) {
  const { t } = useTexts();
  const decoded = useDecodedPreview(sample);
  if (!decoded) {
    return <div className="dm-loading" role="status" aria-label={t(`${DM}.inspector.loading`)} data-testid="dm-loading" />;
  }
  if (!decoded.frame) return <Unsupported reason={decoded.error} encoding={sample.encoding} />;
  const frame = decoded.frame;
  const fallback = sample.metadata["visual.pointcloud.fallback_from"];
  return (
    <div className="dm-preview" data-testid="dm-visual-preview" data-kind={frame.kind}>
      <div className="dm-preview__view">
        {frame.kind === "point_cloud" && <PointCloudCanvas frame={frame} />}
        {frame.kind === "image" && decoded.pixels && <ImageCanvas frame={frame} pixels={decoded.pixels} />}
        {frame.kind === "marker_array" && <JsonTree label="MarkerArray" value={frame.value} />}
      </div>
      <dl className="dm-facts">
        <dt>{t(`${FACTS}.format`)}</dt>
        <dd>{sample.visualKind}</dd>
        <dt>{t(`${FACTS}.encoding`)}</dt>
        <dd>{sample.encoding}</dd>
        {frame.kind === "point_cloud" && (
          <>
            <dt>{t(`${FACTS}.intensity`)}</dt>
            <dd>{t(`${FACTS}.${frame.intensity ? "present" : "absent"}`)}</dd>
          </>
        )}
        {fallback !== undefined && (
          <>
            <dt>{t(`${FACTS}.fallback`)}</dt>
            <dd>{fallback}</dd>
          </>
        )}
        <dt>{t(`${FACTS}.frame`)}</dt>
        <dd>{sample.frameId || "--"}</dd>
        <dt>{t(`${FACTS}.size`)}</dt>
        <dd>{dataSizeText(sample.dataSize)}</dd>
      </dl>
    </div>
  );
}
