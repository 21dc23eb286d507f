// The compactor pop-up's progress: the share of the work done, as a percentage text and a bar width.

// round(done / total × 10000) / 100, at most two decimals and no percent sign; 0 when total is 0.
export function shownPercentage(done: number, total: number): string {
  const share = done / total;
  if (!Number.isFinite(share)) return "0";
  return String(Math.round(share * 10000) / 100);
}

// The filled width of the progress bar in percent, kept within the bar.
export function progressBarPercent(done: number, total: number): number {
  const share = done / total;
  if (!Number.isFinite(share)) return 0;
  return Math.min(100, Math.max(0, share * 100));
}
