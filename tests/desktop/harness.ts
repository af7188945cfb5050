// A reusable harness for desktop end-to-end tests: a private X server (Xvfb -displayfd), a
// private session bus, a compositing manager, a scratch home, and the real program in it.
//
//   const session = await startSession();
//   const host = startHost(session);            // build/tabbynap, as users run it
//   const driven = startHost(session, { driver: true });
//     // build/tests/tabbynap-test-host: the same program plus a test driver that runs
//     // scripts inside its pages (see tests/desktop/driver/test_driver.hh)
//   await driven.evaluate('settings', "return await window.__TABBYNAP__.invoke('get_settings', {})");
//   await host.stop(); await session.close();
//
// The pet window runs the pet's brain in the host's own script runtime ("pet" evaluates
// there: `window.tabbynap` and the bridge, no document); its page, the reminder card, exists
// only while a reminder runs ("card" evaluates there, and fails while there is none).
//
// The build folder is $TABBYNAP_BUILD_DIR (default "build") under the repository root.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, existsSync, lstatSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { commName, tree } from '../../bench/proc.mjs';

export const repoRoot = resolve(import.meta.dirname, '../..');
export const buildDir = resolve(repoRoot, process.env.TABBYNAP_BUILD_DIR ?? 'build');
export const programPath = join(buildDir, 'tabbynap');
export const testHostPath = join(buildDir, 'tests', 'tabbynap-test-host');

/** The settings record a first run writes, as the desktop tests put it in place. */
export const defaults = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true, strict: false,
};

export interface Session {
  /** DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_* and NO_AT_BRIDGE for child processes. */
  env: NodeJS.ProcessEnv;
  home: string;
  /** $XDG_CONFIG_HOME/app.tabbynap.desktop */
  appConfig: string;
  settingsFile: string;
  close(): Promise<void>;
}

function probe(env: NodeJS.ProcessEnv, cmd: string, args: string[]): Promise<string> {
  return new Promise((ok) => {
    execFile(cmd, args, { env, timeout: 10_000 }, (err, stdout) => ok(err ? '' : stdout));
  });
}

/** Runs a command in the session and resolves to its standard output. */
export function run(session: Session, cmd: string, args: string[], timeoutMs = 10_000): Promise<string> {
  return new Promise((ok, fail) => {
    execFile(cmd, args, { env: session.env, timeout: timeoutMs }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`));
      else ok(stdout);
    });
  });
}

/** Polls `probe` until it returns something other than undefined/false. */
export async function waitFor<T>(probe: () => Promise<T | undefined | false> | T | undefined | false,
  timeoutMs = 30_000, what = 'condition'): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value as T;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

export const xprobePath = join(buildDir, 'tests', 'tabbynap-xprobe');

/**
 * A window manager to run instead of the rig's bare xcompmgr: its command, and whether it
 * composites (the session waits until the screen says so).
 */
export interface WindowManager {
  command: string[];
  composited: boolean;
}

export async function startSession(
  opts: { withCompositor?: boolean; windowManager?: WindowManager; screen?: string; env?: NodeJS.ProcessEnv } = {},
): Promise<Session> {
  const root = mkdtempSync(join(tmpdir(), 'tabbynap-desktop-'));
  const home = join(root, 'home');
  const runtime = join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const children: ChildProcess[] = [];

  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${opts.screen ?? '1280x800'}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  children.push(xvfb);
  const displayNumber = await new Promise<string>((ok, fail) => {
    let text = '';
    const pipe = xvfb.stdio[3] as NodeJS.ReadableStream;
    pipe.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) ok(text.trim());
    });
    xvfb.on('exit', () => fail(new Error('Xvfb ended before it gave a display')));
  });

  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: `:${displayNumber}`,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    // Mesa's shader cache is written by WebKit processes that may still be going away while the
    // session's folder is removed (ENOTEMPTY in a clean-clone run); a test has no use for it.
    MESA_SHADER_CACHE_DISABLE: 'true',
    ...opts.env,
  };

  const bus = await new Promise<{ address: string; pid: number }>((ok, fail) => {
    execFile('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env },
      (err, stdout) => {
        if (err) return fail(err);
        const [address, pid] = stdout.trim().split('\n');
        ok({ address, pid: Number(pid) });
      });
  });
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;

  if (opts.windowManager) {
    const [command, ...args] = opts.windowManager.command;
    children.push(spawn(command, args, { env, stdio: 'ignore' }));
    const wanted = opts.windowManager.composited ? 'yes' : 'no';
    // The manager is up once it names its check window on the root, and composites (or not)
    // once the screen's compositing selection says so.
    await waitFor(async () => (await probe(env, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'),
      20_000, `${command} to manage the screen`);
    await waitFor(async () => (await probe(env, xprobePath, ['composited'])).trim() === wanted,
      20_000, `${command} with compositing ${wanted === 'yes' ? 'on' : 'off'}`);
  } else if (opts.withCompositor !== false) {
    const compositor = spawn('xcompmgr', ['-n'], { env, stdio: 'ignore' });
    children.push(compositor);
  }

  const appConfig = join(home, '.config', 'app.tabbynap.desktop');
  return {
    env,
    home,
    appConfig,
    settingsFile: join(appConfig, 'settings.json'),
    async close() {
      for (const child of children.reverse()) {
        if (child.exitCode === null) child.kill('SIGTERM');
      }
      try {
        process.kill(bus.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await Promise.all(children.map((c) => (c.exitCode !== null ? null : new Promise((r) => c.once('exit', r)))));
      // A WebKit process that is still going away may be writing its GL shader cache under
      // the home folder: retry while the folder empties.
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export interface Host {
  process: ChildProcess;
  /** Resolves to the exit code (null when ended by a signal). */
  exited: Promise<number | null>;
  stderr(): string;
  /**
   * Test host only: runs `script` as an async function body: for "pet" in the pet window's
   * script runtime, for "card" in the pet window's page while it has one, for "settings" in
   * the settings page.
   */
  evaluate(window: 'pet' | 'card' | 'settings', script: string, timeoutMs?: number): Promise<unknown>;
  /** Test host only: the labels of the open windows. */
  windows(): Promise<string[]>;
  /** Test host only: closes a window as a window manager's close button does. */
  close(window: 'pet' | 'settings'): Promise<void>;
  stop(): Promise<void>;
}

/**
 * `program` runs another executable in place of build/tabbynap (e.g. an installed copy), and
 * `env` adds to the session's environment.
 */
export function startHost(session: Session,
  opts: { driver?: boolean; args?: string[]; program?: string; env?: NodeJS.ProcessEnv } = {}): Host {
  const exe = opts.program ?? (opts.driver ? testHostPath : programPath);
  if (!existsSync(exe)) throw new Error(`${exe} is missing: build first (tools/build.sh)`);
  const child = spawn(exe, opts.args ?? [], { env: { ...session.env, ...opts.env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  child.stderr!.on('data', (c: Buffer) => (err += c.toString()));
  const exited = new Promise<number | null>((r) => child.once('exit', (code) => r(code)));
  const pending = new Map<number, { ok: (v: unknown) => void; fail: (e: Error) => void }>();
  let nextId = 1;
  if (opts.driver) {
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const answer = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; error?: string };
      const waiter = pending.get(answer.id);
      if (!waiter) return;
      pending.delete(answer.id);
      if (answer.ok) waiter.ok(answer.value);
      else waiter.fail(new Error(answer.error));
    });
  } else {
    child.stdout!.on('data', (c: Buffer) => (err += `[stdout] ${c.toString()}`));
  }
  const request = (body: Record<string, unknown>, timeoutMs: number) =>
    new Promise<unknown>((ok, fail) => {
      if (!opts.driver) return fail(new Error('only the test host runs scripts'));
      const id = nextId++;
      const timer = setTimeout(() => {
        pending.delete(id);
        // Whether it hangs or is gone, and what it said, for a run that cannot be repeated at will.
        const state = child.exitCode === null && child.signalCode === null
          ? 'it still runs' : `it ended (${child.exitCode ?? child.signalCode})`;
        fail(new Error(`no answer from the test host within ${timeoutMs} ms: ${state}; its standard error: ${err.slice(-2000) || 'empty'}`));
      }, timeoutMs);
      pending.set(id, {
        ok: (v) => (clearTimeout(timer), ok(v)),
        fail: (e) => (clearTimeout(timer), fail(e)),
      });
      child.stdin!.write(JSON.stringify({ id, ...body }) + '\n');
    });
  return {
    process: child,
    exited,
    stderr: () => err,
    evaluate: (window, script, timeoutMs = 30_000) => request({ window, script }, timeoutMs),
    windows: async () => (await request({ windows: true }, 10_000)) as string[],
    close: async (window) => void (await request({ close: window }, 10_000)),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** X window ids whose title is exactly `title`. */
export async function windowsTitled(session: Session, title: string): Promise<string[]> {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  try {
    return (await run(session, 'xdotool', ['search', '--name', `^${escaped}$`])).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/**
 * Our pet windows: of our window class, titled "喵歇站" for the whole run, the card's page
 * included (the tray's helper window of the same title is not ours).
 */
export async function petWindows(session: Session): Promise<string[]> {
  let ids: string[];
  try {
    ids = (await run(session, 'xdotool', ['search', '--name', '^喵歇站$'])).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  const ours: string[] = [];
  for (const id of ids) {
    if ((await xprop(session, id, 'WM_CLASS')).includes('"tabbynap", "Tabbynap"')) ours.push(id);
  }
  return ours;
}

export async function xprop(session: Session, id: string, ...props: string[]): Promise<string> {
  return run(session, 'xprop', ['-id', id, ...props]);
}

export async function mapState(session: Session, id: string): Promise<string> {
  const info = await run(session, 'xwininfo', ['-id', id]);
  return /Map State: (\w+)/.exec(info)?.[1] ?? 'unknown';
}

export function readSettingsFile(session: Session): string | undefined {
  return existsSync(session.settingsFile) ? readFileSync(session.settingsFile, 'utf8') : undefined;
}

/**
 * Waits until the test host's pet brain runs and has told its first status (the tray's text),
 * or until the settings page has its bridge and is fully loaded.
 */
export async function pageReady(host: Host, window: 'pet' | 'settings'): Promise<void> {
  const ready = window === 'pet'
    ? "const t = window.tabbynap; return Boolean(t) && t.status() !== '' && t.status()"
    : "return Boolean(window.__TABBYNAP__) && document.readyState === 'complete' && location.href";
  await waitFor(async () => {
    const state = await host.evaluate(window, ready, 5_000);
    return typeof state === 'string' ? state : undefined;
  }, 60_000, `the ${window} ${window === 'pet' ? 'brain' : 'page'}`);
}

/** What the driver answers for "card" while the pet window has no page. */
export const NO_PAGE = 'the window has no page now';

/** Whether the pet window has a page (the card's) at the moment. */
export async function hasCardPage(host: Host): Promise<boolean> {
  try {
    await host.evaluate('card', 'return null', 10_000);
    return true;
  } catch (err) {
    if (String(err).includes(NO_PAGE)) return false;
    throw err;
  }
}

/** The reminder card as its page shows it, in page pixels; null while there is no page or no card. */
export interface CardView {
  card: { left: number; top: number; right: number; bottom: number };
  name: string;
  /** The middles of the hold button, the kibble bag and the snooze button; null when hidden. */
  hold: { x: number; y: number } | null;
  bag: { x: number; y: number } | null;
  later: { x: number; y: number } | null;
}

const CARD_VIEW = `
  const card = document.getElementById('card');
  if (document.readyState !== 'complete' || !card || card.hidden) return null;
  const mid = (id) => {
    const el = document.getElementById(id), r = el.getBoundingClientRect();
    return el.hidden || !r.width ? null : { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };
  const r = card.getBoundingClientRect();
  return { card: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
    name: document.getElementById('cardName').textContent, hold: mid('hold'), bag: mid('bag'), later: mid('later') };`;

export async function cardView(host: Host): Promise<CardView | null> {
  try {
    // Short: a page taken away while it loads never answers.
    return (await host.evaluate('card', CARD_VIEW, 10_000)) as CardView | null;
  } catch (err) {
    if (String(err).includes(NO_PAGE)) return null;
    throw err;
  }
}

/** Waits until the pet window's page has loaded and shows the card. */
export async function cardReady(host: Host, timeoutMs = 30_000): Promise<CardView> {
  return waitFor(() => cardView(host).then((v) => v ?? undefined), timeoutMs, 'the card page with the card shown');
}

/**
 * Tells the pet's brain the settings changed to `record`, as the settings window does after a
 * save, without writing them: a test's change for this run only.
 */
export async function tellSettings(host: Host, record: object): Promise<void> {
  await host.evaluate('pet', `
    await window.__TABBYNAP__.invoke('event.emit', { event: 'settings-changed', payload: ${JSON.stringify(record)} });
    return null;`);
}

/** The WebKit processes among the descendants of `pid`, each with its name. */
export function webKitProcessesOf(pid: number): { pid: number; name: string }[] {
  return tree(pid).map((p) => ({ pid: p, name: commName(p) })).filter((p) => p.name.startsWith('WebKit'));
}

/** The web processes among the descendants of `pid` (the name is cut to 15 characters). */
export function webProcessesOf(pid: number): number[] {
  return webKitProcessesOf(pid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
}

// ---- The tray item and the single-instance guard, seen from outside ------------------------

/** Where the Ayatana indicator exports our StatusNotifierItem; the menu is at `${…}/Menu`. */
export const trayItemPath = '/org/ayatana/NotificationItem/tabbynap_tray';

/**
 * The rendezvous file of the single-instance guard in this session: the user's private
 * runtime folder when logind made one, else a private folder of the program's in /tmp, named
 * for the user and the display.
 */
export function guardSocketPath(session: Session): string {
  const uid = process.getuid!();
  const display = /^:(\d+)$/.exec(session.env.DISPLAY!)![1];
  const name = `app_tabbynap_desktop_si-${uid}-${display}.sock`;
  const runtime = `/run/user/${uid}`;
  const folder = lstatSync(runtime, { throwIfNoEntry: false });
  const private_ = folder?.isDirectory() && folder.uid === uid && (folder.mode & 0o077) === 0;
  return join(private_ ? runtime : `/tmp/app.tabbynap.desktop-${uid}`, name);
}

async function busCall(session: Session, dest: string, path: string, method: string, ...args: string[]) {
  return run(session, 'gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method,
    '--', ...args]);
}

/** The unique bus names connected from process `pid`. */
export async function busNamesOf(session: Session, pid: number): Promise<string[]> {
  const listing = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  const names = [...listing.matchAll(/'(:[\d.]+)'/g)].map((m) => m[1]);
  const owned: string[] = [];
  for (const name of names) {
    try {
      const reply = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
      if (Number(/(\d+),\)/.exec(reply)?.[1]) === pid) owned.push(name);
    } catch {
      // the name left the bus between the two calls
    }
  }
  return owned;
}

/** Every bus name that serves our tray item (its Id is "tabbynap-tray"), with its process. */
export async function trayItems(session: Session): Promise<{ name: string; pid: number }[]> {
  const listing = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  const found: { name: string; pid: number }[] = [];
  for (const [, name] of listing.matchAll(/'(:[\d.]+)'/g)) {
    try {
      const id = await busCall(session, name, trayItemPath, 'org.freedesktop.DBus.Properties.Get',
        'org.kde.StatusNotifierItem', 'Id');
      if (!id.includes("'tabbynap-tray'")) continue;
      const pid = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
      found.push({ name, pid: Number(/(\d+),\)/.exec(pid)?.[1]) });
    } catch {
      // not ours, or gone
    }
  }
  return found;
}

/** The bus name serving our tray item from process `pid`, once it is there. */
export async function trayItemOf(session: Session, pid: number, timeoutMs = 60_000): Promise<string> {
  return waitFor(async () => {
    for (const name of await busNamesOf(session, pid)) {
      try {
        const id = await busCall(session, name, trayItemPath, 'org.freedesktop.DBus.Properties.Get',
          'org.kde.StatusNotifierItem', 'Id');
        if (id.includes("'tabbynap-tray'")) return name;
      } catch {
        // another connection of the same process
      }
    }
    return undefined;
  }, timeoutMs, `the tray item of process ${pid}`);
}

/** A StatusNotifierItem property of our item, as gdbus prints it (e.g. "(<'喵歇站'>,)"). */
export async function trayProperty(session: Session, name: string, property: string): Promise<string> {
  return busCall(session, name, trayItemPath, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', property);
}

export interface TrayEntry {
  /** dbusmenu id, for trayClick. */
  id: number;
  /** The entry's properties, decoded: strings, booleans and numbers. */
  props: Record<string, string | boolean | number>;
}

/** The top level of the exported menu, in order (com.canonical.dbusmenu.GetLayout). */
export async function trayMenu(session: Session, name: string): Promise<TrayEntry[]> {
  const layout = await busCall(session, name, `${trayItemPath}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const entries: TrayEntry[] = [];
  for (const [, id, body] of layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)) {
    const props: TrayEntry['props'] = {};
    for (const [, key, value] of body.matchAll(/'([\w-]+)': <([^>]*)>/g)) {
      if (value === 'true' || value === 'false') props[key] = value === 'true';
      else if (/^-?\d+$/.test(value)) props[key] = Number(value);
      else props[key] = value.replace(/^'(.*)'$/s, '$1');
    }
    entries.push({ id: Number(id), props });
  }
  return entries;
}

/** Chooses a menu entry as a tray host does: a "clicked" event for its id. */
export async function trayClick(session: Session, name: string, id: number): Promise<void> {
  await busCall(session, name, `${trayItemPath}/Menu`, 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<int32 0>', '0');
}
