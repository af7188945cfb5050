// A pause and a snooze outlive the pet page: its web process is killed, the host loads the page
// again, and the new page takes up where the old one stood (the real program under Xvfb, the
// tray read over D-Bus as a tray host reads it).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { commName, tree } from '../../bench/proc.mjs';
import {
  defaults, pageReady, startHost, startSession, trayClick, trayItemOf, trayMenu, waitFor,
  type Host, type Session,
} from './harness';

let session: Session | undefined;
let host: Host | undefined;

afterEach(async () => {
  await host?.stop();
  await session?.close();
  host = undefined;
  session = undefined;
});

/** A later run of the test host (the settings file is there), with its tray item and pet page. */
async function startLaterRun(env?: NodeJS.ProcessEnv): Promise<{ s: Session; h: Host; item: string }> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  host = startHost(session, { driver: true, env });
  const item = await trayItemOf(session, host.process.pid!);
  await pageReady(host, 'pet');
  // The page listens to the tray by the time it first tells the status; a choice before that
  // would be lost, as for a user who clicks while the program starts.
  await waitFor(async () => (await statusLine(session!, item)) !== '距離下次休息：--:--' || undefined,
    30_000, 'the first status');
  return { s: session, h: host, item };
}

async function statusLine(s: Session, item: string): Promise<string> {
  return String((await trayMenu(s, item))[0].props.label);
}

/** Kills the program's web processes and waits for a fresh pet page that has ticked once. */
async function killWebProcesses(h: Host): Promise<void> {
  await h.evaluate('pet', 'window.__before = true; return null');
  const processes = tree(h.process.pid!).filter((p) => commName(p).startsWith('WebKitWebProces'));
  expect(processes.length).toBeGreaterThan(0);
  for (const p of processes) process.kill(p, 'SIGKILL');
  await waitFor(async () => {
    try {
      return (await h.evaluate('pet',
        "return window.__before === undefined && document.title.startsWith('喵歇站 · ')", 2_000)) || undefined;
    } catch {
      return undefined; // no process behind the page yet
    }
  }, 60_000, 'the pet page loaded again');
}

describe('over a reload of the pet page', () => {
  it('a pause until a time goes on, with the same end', async () => {
    const { s, h, item } = await startLaterRun();
    const hour = (await trayMenu(s, item)).find((e) => e.props.label === '暫停 1 小時')!;
    await trayClick(s, item, hour.id);
    const paused = await waitFor(async () => {
      const line = await statusLine(s, item);
      return /^距離下次休息：已暫停到 (明天 )?\d\d:\d\d$/.test(line) ? line : undefined;
    }, 30_000, 'the pause in the status line');

    await killWebProcesses(h);
    expect(await h.evaluate('pet', 'return document.title')).toBe(`喵歇站 · ${paused.slice('距離下次休息：'.length)}`);
    expect(await statusLine(s, item)).toBe(paused);
    const pauseItem = (await trayMenu(s, item)).find((e) => e.props.label === '暫停提醒（專注模式）')!;
    expect(pauseItem.props['toggle-state']).toBe(1);
  });

  it('an open-ended pause goes on', async () => {
    const { s, h, item } = await startLaterRun();
    const toggle = (await trayMenu(s, item)).find((e) => e.props.label === '暫停提醒（專注模式）')!;
    await trayClick(s, item, toggle.id);
    await waitFor(async () => (await statusLine(s, item)) === '距離下次休息：已暫停' || undefined, 30_000, 'the pause');

    await killWebProcesses(h);
    expect(await h.evaluate('pet', 'return document.title')).toBe('喵歇站 · 已暫停');
    expect(await statusLine(s, item)).toBe('距離下次休息：已暫停');
  });

  it('a snooze goes on: the reminder comes back when it ends, not after a whole interval', async () => {
    const { s, h, item } = await startLaterRun();
    await h.evaluate('pet', "window.tabbynap.remindNow(); document.getElementById('later').click(); return null");
    await waitFor(async () => /^距離下次休息：0[45]:\d\d$/.test(await statusLine(s, item)) || undefined,
      30_000, 'the snooze in the status line');

    await killWebProcesses(h);
    const after = await h.evaluate('pet', `const t = window.tabbynap;
      return { left: t.timer.left, snoozes: t.timer.snoozes, mode: t.brain.mode, state: t.brain.pet.state };`) as
      { left: number; snoozes: number; mode: string; state: string };
    expect(after).toMatchObject({ snoozes: 1, mode: 'remind', state: 'snooze' });
    expect(after.left).toBeGreaterThan(0);
    expect(after.left).toBeLessThanOrEqual(300);
    expect(await statusLine(s, item)).toMatch(/^距離下次休息：0[0-5]:\d\d$/);
  });

  it('a copy started by an update\'s restart takes up the pause the old one carried, and hands it to nothing it starts', async () => {
    // What the old copy leaves in the environment of the copy it starts.
    const carried = JSON.stringify({ pause: { untilMs: null }, snooze: null });
    const { s, h, item } = await startLaterRun({ TABBYNAP_CARRIED_STATE: carried });
    await waitFor(async () => (await statusLine(s, item)) === '距離下次休息：已暫停' || undefined, 30_000, 'the pause');
    const web = tree(h.process.pid!).filter((p) => commName(p).startsWith('WebKit'));
    expect(web.length).toBeGreaterThan(0);
    for (const p of web) expect(readFileSync(`/proc/${p}/environ`, 'latin1')).not.toContain('TABBYNAP_CARRIED_STATE');
  });

  it('a quit and a new start end the pause', async () => {
    const { s, h, item } = await startLaterRun();
    const hour = (await trayMenu(s, item)).find((e) => e.props.label === '暫停 1 小時')!;
    await trayClick(s, item, hour.id);
    // The status line it last showed is told if the pause never comes.
    await waitFor(async () => {
      const text = await statusLine(s, item);
      if (text.includes('已暫停到')) return true;
      throw new Error(`the status line reads "${text}"`);
    }, 30_000, 'the pause');
    await h.stop();

    host = startHost(s, { driver: true });
    const again = await trayItemOf(s, host.process.pid!);
    await pageReady(host, 'pet');
    const line = await waitFor(async () => {
      const text = await statusLine(s, again);
      return /\d\d:\d\d$/.test(text) ? text : undefined;
    }, 30_000, 'the first status of the new run');
    expect(line).toMatch(/^距離下次休息：\d{1,3}:\d{2}$/);
  });
});
