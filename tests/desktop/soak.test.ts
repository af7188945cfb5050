// A few minutes of the soak in bench/soak.mjs: the real program through three simulated hours
// of reminders ended every way, pauses from the tray and settings changes. Its own goal (≤ 5 %
// growth over eight hours) is for the bench; here only a clear leak fails, with a bound far
// above what warm-up and the collector's timing move, and so do page errors, a stuck state and
// a card's web process kept after its card.
import { describe, expect, it } from 'vitest';
import { growth, report, soak } from '../../bench/soak.mjs';
import { testHostPath } from './harness';

/**
 * The program's own memory (anonymous and shared-memory PSS of the program, where the pet's
 * brain runs, and of WebKit's network process; a card's web process lives for one reminder)
 * may grow this much (%) from the first simulated hour to the last. Not the whole PSS: its
 * libraries' part moves by tens of MiB as other WebKit programs on the machine (the other
 * desktop tests) start and end.
 */
const LEAK_BOUND = 25;

describe('a short soak', () => {
  it('runs reminders, snoozes, pauses and settings changes without leaking, errors or getting stuck', async () => {
    const lines: string[] = [];
    const result = await soak({ hours: 3, speed: 60, program: testHostPath, log: (line) => lines.push(line) });
    const { text } = report(result);
    // The whole report on failure: which step got stuck, or where memory went.
    const context = `${lines.join('\n')}\n\n${text}`;
    expect(result.stuck, context).toBeNull();
    expect(result.errors, context).toEqual([]);
    // Each way of ending a reminder came round at least once, and the hourly round ran.
    for (const event of ['feed', 'hold', 'away', 'snooze', 'pauses', 'settings']) {
      expect(result.events[event], `${event}\n${context}`).toBeGreaterThan(0);
    }
    expect(growth(result.samples, 'own'), context).toBeLessThan(LEAK_BOUND);
    // Every card's page went with its card: none stayed behind while the pet was home.
    expect(result.webProcesses.length, context).toBeGreaterThan(0);
    expect(result.webProcesses.every((n) => n === 0), context).toBe(true);
  }, 15 * 60_000);
});
