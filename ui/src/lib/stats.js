// Figures of the statistics section.

export const CHART = Object.freeze({ width: 280, height: 64, barWidth: 14, radius: 2, step: 20, left: 3, top: 56, min: 2 });

// `text` is the page's text lookup ({t, formatNumber}).
export function formatMinutes(m, text) {
  const n = text.formatNumber;
  if (m < 60) return `${n(m)} ${text.t('ui.time.min')}`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  const hours = `${n(h)} ${text.t('ui.time.hour')}`;
  return r === 0 ? hours : `${hours} ${n(r)} ${text.t('ui.time.min')}`;
}

// One bar per chart entry, oldest first, in the units of the chart's view box.
export function chartBars(chart) {
  const points = Array.isArray(chart) ? chart : [];
  const most = Math.max(1, ...points.map((p) => Number(p.words) || 0));
  return points.map((p, i) => {
    const words = Number(p.words) || 0;
    const height = Math.max(CHART.min, (words / most) * CHART.top);
    return { date: String(p.date ?? ''), words, x: i * CHART.step + CHART.left, y: CHART.height - height, height };
  });
}

// Today's dictated audio in minutes, to the nearest tenth.
export const audioMinutes = (audioSec) => Math.round((Number(audioSec) || 0) / 6) / 10;

// The day of the month of a year-month-day date text.
export const dayOfMonth = (date) => String(date ?? '').slice(8);
