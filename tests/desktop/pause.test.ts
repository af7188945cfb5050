// A pause and a snooze belong to the pet's brain, which runs in the program itself: no web
// process holds them, so one killed under the card changes nothing, and an update's restart
// hands them to the next copy through the host's kept record; a quit and a new start end them
// (the real program under Xvfb, the tray read over D-Bus as a tray host reads it).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import {
  cardReady, defaults, pageReady, startHost, startSession, trayClick, trayItemOf, trayMenu, waitFor, webKitProcessesOf,
  webProcessesOf, type Host, type Session,
} from './harness';

let session: Session | undefined;
let host: Host | undefined;

afterEach(async () => {
  await host?.stop();
  await session?.close();
  host = undefined;
  session = undefined;
});

/** A session of a later run: the settings file is there. */
async function laterRunSession(): Promise<Session> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  return session;
}

/** A run of the test host in `s`, with its tray item, once its brain has told the first status. */
async function startRun(s: Session, env?: NodeJS.ProcessEnv): Promise<{ h: Host; item: string }> {
  host = startHost(s, { driver: true, env });
  const h = host;
  const item = await trayItemOf(s, h.process.pid!);
  await pageReady(h, 'pet');
  // The brain listens to the tray by the time it first tells the status; a choice before that
  // would be lost, as for a user who clicks while the program starts.
  await waitFor(async () => (await statusLine(s, item)) !== '距離下次休息：--:--' || undefined,
    30_000, 'the first status');
  return { h, item };
}

async function statusLine(s: Session, item: string): Promise<string> {
  return String((await trayMenu(s, item))[0].props.label);
}

async function choose(s: Session, item: string, label: string): Promise<void> {
  const entry = (await trayMenu(s, item)).find((e) => e.props.label === label);
  if (!entry) throw new Error(`no tray entry "${label}"`);
  await trayClick(s, item, entry.id);
}

const pauseToggle = async (s: Session, item: string) =>
  (await trayMenu(s, item)).find((e) => e.props.label === '暫停提醒（專注模式）')!.props['toggle-state'];

/**
 * What the copy an update's restart starts finds in its environment: the record the host kept
 * for the run (src/main.cc hands it over as it is).
 */
async function carriedBy(h: Host): Promise<string> {
  const { kept } = (await h.evaluate('pet', "return await window.__TABBYNAP__.invoke('run.kept', {})")) as { kept: unknown };
  return JSON.stringify(kept);
}

/** Kills the card's web process during a reminder and waits for its page to come back with the card. */
async function killCardProcess(h: Host): Promise<void> {
  await h.evaluate('card', 'window.__before = true; return null');
  const processes = webProcessesOf(h.process.pid!);
  expect(processes).toHaveLength(1);
  process.kill(processes[0], 'SIGKILL');
  await waitFor(async () => {
    try {
      return (await h.evaluate('card', 'return window.__before === undefined', 2_000)) || undefined;
    } catch {
      return undefined; // no process behind the page yet
    }
  }, 60_000, "the card's page loaded again");
  await cardReady(h);
}

interface Carried {
  what: string;
  /** Brings the state about in the first run; resolves to the status line that shows it. */
  make(s: Session, h: Host, item: string): Promise<string>;
  /** Checks the second run took it up; `shown` is what the first run's status line said. */
  check(s: Session, h: Host, item: string, shown: string): Promise<void>;
}

const carriedStates: Carried[] = [
  {
    what: 'a pause until a time (with the same end)',
    async make(s, _h, item) {
      await choose(s, item, '暫停 1 小時');
      return waitFor(async () => {
        const line = await statusLine(s, item);
        // "已暫停到 HH:MM", or "已暫停到明天 HH:MM" when the hour runs past midnight.
        return /^距離下次休息：已暫停到(明天)? \d\d:\d\d$/.test(line) ? line : undefined;
      }, 30_000, 'the pause in the status line');
    },
    async check(s, h, item, shown) {
      await waitFor(async () => (await statusLine(s, item)) === shown || undefined, 30_000, 'the same pause');
      expect(await h.evaluate('pet', 'return window.tabbynap.status()')).toBe(shown.slice('距離下次休息：'.length));
      expect(await pauseToggle(s, item)).toBe(1);
    },
  },
  {
    what: 'an open-ended pause',
    async make(s, _h, item) {
      await choose(s, item, '暫停提醒（專注模式）');
      return waitFor(async () => {
        const line = await statusLine(s, item);
        return line === '距離下次休息：已暫停' ? line : undefined;
      }, 30_000, 'the pause');
    },
    async check(s, h, item, shown) {
      await waitFor(async () => (await statusLine(s, item)) === shown || undefined, 30_000, 'the pause');
      expect(await h.evaluate('pet', 'return window.tabbynap.status()')).toBe('已暫停');
      expect(await pauseToggle(s, item)).toBe(1);
    },
  },
  {
    // The reminder comes back when the snooze ends, not after a whole interval. Chosen on a
    // card whose web process was killed and came back: the reminder went on in the brain.
    what: 'a snooze chosen on a card whose web process was killed',
    async make(s, h, item) {
      await h.evaluate('pet', 'window.tabbynap.remindNow(); return null');
      await cardReady(h);
      await killCardProcess(h);
      expect(await h.evaluate('pet', 'return window.tabbynap.brain.mode')).toBe('remind');
      await h.evaluate('card', "document.getElementById('later').click(); return null");
      return waitFor(async () => {
        const line = await statusLine(s, item);
        return /^距離下次休息：0[45]:\d\d$/.test(line) ? line : undefined;
      }, 30_000, 'the snooze in the status line');
    },
    async check(s, h, item) {
      const after = await h.evaluate('pet', `const t = window.tabbynap;
        return { left: t.timer.left, snoozes: t.timer.snoozes, mode: t.brain.mode, state: t.brain.pet.state };`) as
        { left: number; snoozes: number; mode: string; state: string };
      expect(after).toMatchObject({ snoozes: 1, mode: 'remind', state: 'snooze' });
      expect(after.left).toBeGreaterThan(0);
      expect(after.left).toBeLessThanOrEqual(300);
      expect(await statusLine(s, item)).toMatch(/^距離下次休息：0[0-5]:\d\d$/);
    },
  },
];

describe('over an update\'s restart', () => {
  it.each(carriedStates.map((c) => [c.what, c] as const))('%s goes on in the new copy', async (_what, { make, check }) => {
    const s = await laterRunSession();
    const first = await startRun(s);
    const shown = await make(s, first.h, first.item);
    const carried = await carriedBy(first.h);
    await first.h.stop();

    const second = await startRun(s, { TABBYNAP_CARRIED_STATE: carried });
    await check(s, second.h, second.item, shown);
  });

  it('a copy started by an update\'s restart takes up the pause the old one carried, and hands it to nothing it starts', async () => {
    // What the old copy leaves in the environment of the copy it starts.
    const carried = JSON.stringify({ pause: { untilMs: null }, snooze: null });
    const s = await laterRunSession();
    const { h, item } = await startRun(s, { TABBYNAP_CARRIED_STATE: carried });
    await waitFor(async () => (await statusLine(s, item)) === '距離下次休息：已暫停' || undefined, 30_000, 'the pause');
    // The sleeping pet starts no WebKit process: the settings window brings some.
    await h.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
    await pageReady(h, 'settings');
    const web = webKitProcessesOf(h.process.pid!);
    expect(web.length).toBeGreaterThan(0);
    for (const p of web) expect(readFileSync(`/proc/${p.pid}/environ`, 'latin1')).not.toContain('TABBYNAP_CARRIED_STATE');
  });
});

describe('a quit and a new start', () => {
  it('end the pause', async () => {
    const s = await laterRunSession();
    const { h, item } = await startRun(s);
    await choose(s, item, '暫停 1 小時');
    // The status line it last showed is told if the pause never comes.
    await waitFor(async () => {
      const text = await statusLine(s, item);
      if (text.includes('已暫停到')) return true;
      throw new Error(`the status line reads "${text}"`);
    }, 30_000, 'the pause');
    await h.stop();

    const again = await startRun(s);
    const line = await waitFor(async () => {
      const text = await statusLine(s, again.item);
      return /\d\d:\d\d$/.test(text) ? text : undefined;
    }, 30_000, 'the first status of the new run');
    expect(line).toMatch(/^距離下次休息：\d{1,3}:\d{2}$/);
  });
});
