// The settings page's week of rests as a small bar chart, built as inline SVG. Columns are laid
// out in percentages of the width and everything else in CSS pixels, so the labels keep their
// size from a phone to a wide window; the colours come from the page's stylesheet.
import type { RestCount } from '../platform/platform';

const svgNs = 'http://www.w3.org/2000/svg';

// Vertical layout in CSS pixels: room for a full bar's ears and count above it, the bars, the day
// labels.
const countRoomPx = 26;
const barRoomPx = 60;
const labelRoomPx = 22;
export const chartHeightPx = countRoomPx + barRoomPx + labelRoomPx;
const baselinePx = countRoomPx + barRoomPx;
// A day without rests keeps a nub, so the week still reads as seven days.
const nubPx = 4;
const barRadiusPx = 4;
// Each bar takes this share of its column.
const barShare = 0.56;
// A bar with rests wears a pair of cat ears, drawn about its centre and standing on its top; they
// fit inside the narrowest bar, a phone's.
const earsPath = 'M-10 1 L-7.5 -5.5 L-3.5 1 Z M3.5 1 L7.5 -5.5 L10 1 Z';
const earsHeightPx = 6;

const weekdays = ['日', '一', '二', '三', '四', '五', '六'];

function weekdayOf(date: string): number {
  const [y, m, d] = date.split('-').map(Number);
  const day = new Date(2000, 0, 1, 12);
  day.setFullYear(y, m - 1, d);
  return day.getDay();
}

/** The visible label of each day: its weekday, the last (today's) 今天. */
export function dayLabels(history: readonly RestCount[]): string[] {
  return history.map((day, i) => (i === history.length - 1 ? '今天' : weekdays[weekdayOf(day.date)]));
}

/** What a screen reader hears for the chart. */
export function chartSummary(history: readonly RestCount[]): string {
  const days = history.map((day, i) =>
    `${i === history.length - 1 ? '今天' : `週${weekdays[weekdayOf(day.date)]}`} ${day.count} 次`,
  );
  const total = history.reduce((sum, day) => sum + day.count, 0);
  return `最近 ${history.length} 天休息次數：${days.join('、')}，共 ${total} 次`;
}

function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attrs: Record<string, string | number>,
  text?: string,
): SVGElementTagNameMap[K] {
  const el = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  if (text !== undefined) el.textContent = text;
  return el;
}

const pct = (share: number) => `${(share * 100).toFixed(3)}%`;

/** Draws `history` (oldest first, today last) as bars scaled to the busiest day. */
export function drawRestChart(history: readonly RestCount[]): SVGSVGElement {
  const chart = svg('svg', {
    class: 'rest-chart',
    width: '100%',
    height: chartHeightPx,
    role: 'img',
    'aria-label': chartSummary(history),
  });
  const most = Math.max(1, ...history.map((day) => day.count));
  const labels = dayLabels(history);
  const column = 1 / Math.max(1, history.length);
  chart.append(svg('line', { class: 'baseline', x1: 0, x2: '100%', y1: baselinePx + 0.5, y2: baselinePx + 0.5 }));
  history.forEach((day, i) => {
    const today = i === history.length - 1;
    const centre = pct((i + 0.5) * column);
    const heightPx = day.count > 0 ? Math.max(nubPx * 2, Math.round((day.count / most) * barRoomPx)) : nubPx;
    const group = svg('g', {
      class: ['day', today ? 'today' : '', day.count > 0 ? '' : 'none'].filter(Boolean).join(' '),
      'data-date': day.date,
      'data-count': day.count,
    });
    group.append(
      svg('rect', {
        class: 'bar',
        x: pct((i + (1 - barShare) / 2) * column),
        y: baselinePx - heightPx,
        width: pct(barShare * column),
        height: heightPx,
        rx: barRadiusPx,
      }),
    );
    if (day.count > 0) {
      const topPx = baselinePx - heightPx;
      // A zero-size viewport at the bar's centre, so the ears are drawn in pixels about it.
      const ears = svg('svg', { class: 'ears', x: centre, y: topPx, width: 1, height: 1, overflow: 'visible' });
      ears.append(svg('path', { d: earsPath }));
      group.append(
        ears,
        svg('text', { class: 'count', x: centre, y: topPx - earsHeightPx - 5, 'text-anchor': 'middle' }, String(day.count)),
      );
    }
    group.append(
      svg('text', { class: 'label', x: centre, y: chartHeightPx - 5, 'text-anchor': 'middle' }, labels[i]),
    );
    chart.append(group);
  });
  return chart;
}
