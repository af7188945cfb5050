// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { chartHeightPx, chartSummary, dayLabels, drawRestChart } from './restchart';

// Tuesday 30 December 2025 to Monday 5 January 2026, today last.
const week = [
  { date: '2025-12-30', count: 2 },
  { date: '2025-12-31', count: 0 },
  { date: '2026-01-01', count: 1 },
  { date: '2026-01-02', count: 4 },
  { date: '2026-01-03', count: 0 },
  { date: '2026-01-04', count: 0 },
  { date: '2026-01-05', count: 3 },
];

describe('rest chart', () => {
  it('labels each day by weekday and the last one as today', () => {
    expect(dayLabels(week)).toEqual(['二', '三', '四', '五', '六', '日', '今天']);
    // A year before 100 is not taken for 19xx.
    expect(dayLabels([{ date: '0099-01-04', count: 0 }, { date: '0099-01-05', count: 0 }])).toEqual(['日', '今天']);
  });

  it('sums the week up for a screen reader', () => {
    expect(chartSummary(week)).toBe(
      '最近 7 天休息次數：週二 2 次、週三 0 次、週四 1 次、週五 4 次、週六 0 次、週日 0 次、今天 3 次，共 10 次',
    );
  });

  it('draws one bar per day, scaled to the busiest, with counts only over days with rests', () => {
    const chart = drawRestChart(week);
    expect(chart.getAttribute('role')).toBe('img');
    expect(chart.getAttribute('aria-label')).toBe(chartSummary(week));
    const days = [...chart.querySelectorAll('g.day')];
    expect(days.map((g) => g.getAttribute('data-date'))).toEqual(week.map((day) => day.date));
    const heights = days.map((g) => Number(g.querySelector('.bar')!.getAttribute('height')));
    expect(heights).toEqual([30, 4, 15, 60, 4, 4, 45]);
    // Every bar stands on one line.
    const bottoms = days.map((g, i) => Number(g.querySelector('.bar')!.getAttribute('y')) + heights[i]);
    expect(new Set(bottoms).size).toBe(1);
    expect(days.map((g) => g.querySelector('.count')?.textContent ?? null)).toEqual(['2', null, '1', '4', null, null, '3']);
    expect(days.map((g) => g.querySelector('.label')!.textContent)).toEqual(['二', '三', '四', '五', '六', '日', '今天']);
    expect(days.map((g) => g.classList.contains('today'))).toEqual([false, false, false, false, false, false, true]);
    expect(days.filter((g) => g.classList.contains('none'))).toHaveLength(3);
    // A full bar's count still fits above it.
    expect(Number(days[3].querySelector('.count')!.getAttribute('y'))).toBeGreaterThan(10);
    expect(Number(chart.getAttribute('height'))).toBe(chartHeightPx);
  });

  it('keeps a small day visible beside a busy one, and an empty week flat', () => {
    const busy = drawRestChart([{ date: '2026-01-04', count: 1 }, { date: '2026-01-05', count: 100 }]);
    expect([...busy.querySelectorAll('.bar')].map((bar) => Number(bar.getAttribute('height')))).toEqual([8, 60]);
    const empty = drawRestChart(week.map((day) => ({ ...day, count: 0 })));
    expect(new Set([...empty.querySelectorAll('.bar')].map((bar) => bar.getAttribute('height')))).toEqual(new Set(['4']));
    expect(empty.querySelectorAll('.count')).toHaveLength(0);
  });
});
