// The real program on a desktop with no tray host (the harness's bus has no
// StatusNotifierWatcher, as on stock GNOME Shell): a second launch brings up the settings
// window, which stands in the task bar and carries pause and quit; and a tray host that comes
// or goes while the program runs is noticed (a stand-in watcher from tests/tools/fake_desktop.cc).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, describe, expect, it } from 'vitest';
import {
  buildDir, defaults, pageReady, startHost, startSession, waitFor, windowsTitled, xprop, type Host, type Session,
} from './harness';

const fakeDesktopPath = join(buildDir, 'tests', 'tabbynap-fake-desktop');

let session: Session | undefined;
const hosts: Host[] = [];
const watchers: ChildProcess[] = [];

afterEach(async () => {
  for (const host of hosts.splice(0)) await host.stop();
  for (const watcher of watchers.splice(0)) stopWatcher(watcher);
  await session?.close();
  session = undefined;
});

// A later run: the settings file is there, so no settings window opens by itself.
async function laterRunSession(): Promise<Session> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  return session;
}

function launch(s: Session, driver: boolean): Host {
  const host = startHost(s, { driver });
  hosts.push(host);
  return host;
}

/** A tray host's StatusNotifierWatcher on the session bus, once it owns its name. */
async function startWatcher(s: Session): Promise<ChildProcess> {
  const child = spawn(fakeDesktopPath, ['--status-notifier-watcher'], { env: s.env, stdio: ['pipe', 'pipe', 'inherit'] });
  watchers.push(child);
  const first = await new Promise<string>((ok) => createInterface({ input: child.stdout! }).once('line', ok));
  expect(first).toBe('ready');
  return child;
}

/** The watcher leaves the bus with its process. */
function stopWatcher(watcher: ChildProcess): void {
  if (watcher.exitCode === null && watcher.signalCode === null) watcher.kill('SIGTERM');
}

const inPage = (script: string) => `try { return { ok: await (async () => { ${script} })() }; }
  catch (e) { return { error: String(e) }; }`;

const trayStatus = async (host: Host) =>
  host.evaluate('pet', inPage("return await window.__TABBYNAP__.invoke('tray.status', {})"));

/** What the settings page shows of its pause and quit controls and the no-tray note. */
const controls = async (host: Host) =>
  host.evaluate('settings', inPage(`
    const shown = (id) => { const el = document.getElementById(id); return Boolean(el) && !el.hidden && el.offsetParent !== null; };
    const pause = document.getElementById('pause');
    return { pause: shown('pause'), pausePressed: pause?.getAttribute('aria-pressed') ?? null,
             quit: shown('quit'), noTray: shown('noTray') };`));

const click = (host: Host, id: string) =>
  host.evaluate('settings', `document.getElementById(${JSON.stringify(id)}).click(); return null;`);

/** The status the pet's brain last told, as the tray would show it. */
const petStatus = async (host: Host) => String(await host.evaluate('pet', 'return window.tabbynap.status()'));

describe('with no tray host', () => {
  it('settings and quit are reachable: a second launch opens the settings window in the task bar, whose pause control pauses the pet and whose quit ends the program with status 0', async () => {
    const s = await laterRunSession();
    const running = launch(s, true);
    await pageReady(running, 'pet');
    expect(await running.windows()).toEqual(['pet']);
    await waitFor(async () => JSON.stringify(await trayStatus(running)) === JSON.stringify({ ok: { paused: false, shown: false } }),
      30_000, 'the program to find no tray host');

    // What the desktop entry does: start the program again.
    const second = launch(s, false);
    expect(await second.exited).toBe(0);
    await waitFor(async () => (await running.windows()).includes('settings'), 60_000, 'the settings window');
    await pageReady(running, 'settings');

    // Found again through the task bar and the window switcher: a normal window that skips
    // neither.
    const [settingsWindow] = await waitFor(async () => {
      const ids = await windowsTitled(s, '喵歇站 設定');
      return ids.length ? ids : undefined;
    }, 30_000, 'the settings window on the screen');
    const state = await xprop(s, settingsWindow, '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE');
    expect(state).not.toContain('_NET_WM_STATE_SKIP_TASKBAR');
    expect(state).not.toContain('_NET_WM_STATE_SKIP_PAGER');
    expect(state).toContain('_NET_WM_WINDOW_TYPE_NORMAL');

    await waitFor(async () => (await controls(running) as { ok?: { noTray: boolean } }).ok?.noTray, 30_000, 'the note');
    expect(await controls(running)).toEqual({ ok: { pause: true, pausePressed: 'false', quit: true, noTray: true } });

    // The pause control pauses the pet the way the tray's pause item does, and shows it.
    await waitFor(async () => /^\d{1,3}:\d{2}$/.test(await petStatus(running)), 60_000, 'the countdown');
    await click(running, 'pause');
    await waitFor(async () => (await petStatus(running)) === '已暫停', 10_000, 'the pet to pause');
    await waitFor(async () => (await controls(running) as { ok?: { pausePressed: string } }).ok?.pausePressed === 'true',
      10_000, 'the pause control to show the pause');
    expect(await trayStatus(running)).toEqual({ ok: { paused: true, shown: false } });

    await click(running, 'pause');
    await waitFor(async () => /^\d{1,3}:\d{2}$/.test(await petStatus(running)), 10_000, 'the pet to resume');
    await waitFor(async () => (await controls(running) as { ok?: { pausePressed: string } }).ok?.pausePressed === 'false',
      10_000, 'the pause control to show the countdown again');

    // The reply may or may not come back before the process is gone.
    void click(running, 'quit').catch(() => {});
    expect(await running.exited).toBe(0);
    expect(running.stderr()).toBe('');
  });
});

describe('a tray host', () => {
  it('is noticed when it is there at start, when it leaves and when it comes back, and the settings page follows', async () => {
    const s = await laterRunSession();
    const watcher = await startWatcher(s);
    const host = launch(s, true);
    await pageReady(host, 'pet');
    await waitFor(async () => JSON.stringify(await trayStatus(host)) === JSON.stringify({ ok: { paused: false, shown: true } }),
      30_000, 'the tray host to be seen');
    await host.evaluate('pet', "await window.__TABBYNAP__.invoke('open_settings', {}); return null;");
    await pageReady(host, 'settings');
    // With a tray host the controls stay; only the note about a missing tray goes.
    await waitFor(async () => (await controls(host) as { ok?: { pause: boolean } }).ok?.pause, 30_000, 'the controls');
    expect(await controls(host)).toEqual({ ok: { pause: true, pausePressed: 'false', quit: true, noTray: false } });

    stopWatcher(watcher);
    await waitFor(async () => (await trayStatus(host) as { ok?: { shown: boolean } }).ok?.shown === false,
      30_000, 'the tray host to be gone');
    await waitFor(async () => (await controls(host) as { ok?: { noTray: boolean } }).ok?.noTray, 10_000, 'the note');

    await startWatcher(s);
    await waitFor(async () => (await trayStatus(host) as { ok?: { shown: boolean } }).ok?.shown === true,
      30_000, 'the tray host to come back');
    await waitFor(async () => (await controls(host) as { ok?: { noTray: boolean } }).ok?.noTray === false,
      10_000, 'the note to go');
    expect(host.process.exitCode).toBeNull();
  });
});
