// A progress bar with its percentage, the rate and, once complete without a rate, a detail.

import { useEffect, useRef, useState } from "react";
import { progressFraction, rateText, TransferRate } from "./transferRate";

export interface PointCloudProgressProps {
  label: string;
  downloaded: number;
  total: number;
  drawnPoints?: number;
  expectedPoints?: number;
  detail?: string | null;
}

export function PointCloudProgress({ label, downloaded, total, drawnPoints = 0, expectedPoints = 0, detail = null }: PointCloudProgressProps) {
  const rate = useRef(new TransferRate());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    rate.current.note(downloaded, Date.now());
  }, [downloaded]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  const fraction = progressFraction(downloaded, total, drawnPoints, expectedPoints);
  const perSecond = rate.current.bytesPerSecond(now);
  const parts = [`${Math.round(fraction * 100)}%`];
  if (perSecond !== null) parts.push(rateText(perSecond));
  else if (fraction >= 1 && detail) parts.push(detail);
  return (
    <div className="pointcloud-progress" data-progress={fraction.toFixed(3)}>
      <div className="pointcloud-progress__label">{label}</div>
      <div className="pointcloud-progress__track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
        <div className="pointcloud-progress__bar" style={{ width: `${fraction * 100}%` }} />
      </div>
      <div className="pointcloud-progress__text">{parts.join(" · ")}</div>
    </div>
  );
}
