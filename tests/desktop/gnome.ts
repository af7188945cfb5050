// A GNOME session for the desktop tests: Debian's GNOME Shell, headless on a virtual monitor,
// with its XWayland, and the tools to use it as a person would.
//
// The shell wants a system bus and, where /run/systemd exists without a logind to answer on
// that bus, takes the stand-in for logind only when /run/systemd is empty: so it runs in a
// private mount namespace with a tmpfs there, and with a private bus as its system bus. The
// program under test shares the shell's session bus, as on a real GNOME desktop (no tray host
// on it). A headless shell has no input device: build/tests/tabbynap-gnome-hand moves,
// clicks, presses keys and takes pictures through the shell's own D-Bus services.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, waitFor } from './harness';
import { pngRgb, startBus, startLineTool, stopBus, type WaylandDesktop } from './wayland';

export const GNOME_SCREEN = { w: 1280, h: 800 };
const handPath = join(buildDir, 'tests', 'tabbynap-gnome-hand');
const KEY_ESCAPE = '0xff1b';

export async function startGnomeSession(): Promise<WaylandDesktop> {
  const root = mkdtempSync(join(tmpdir(), 'tabbynap-gnome-'));
  const shellRuntime = join(root, 'shell-run');
  const home = join(root, 'home');
  const runtime = join(root, 'run');
  mkdirSync(shellRuntime, { mode: 0o700 });
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const base: NodeJS.ProcessEnv = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, NO_AT_BRIDGE: '1',
    XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
  const buses = [await startBus(base), await startBus(base)];
  const [sessionBus, systemBus] = buses;
  const shellEnv: NodeJS.ProcessEnv = {
    ...base, XDG_RUNTIME_DIR: shellRuntime,
    DBUS_SESSION_BUS_ADDRESS: sessionBus.address, DBUS_SYSTEM_BUS_ADDRESS: systemBus.address,
  };
  const children: ChildProcess[] = [];
  const shell = spawn('unshare', ['-m', 'sh', '-c',
    '[ ! -d /run/systemd ] || mount -t tmpfs none /run/systemd || exit 3; exec "$@"', 'sh',
    'gnome-shell', '--wayland', '--headless', '--virtual-monitor', `${GNOME_SCREEN.w}x${GNOME_SCREEN.h}`,
    '--wayland-display', 'wayland-tabbynap'], { env: shellEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(shell);
  let log = '';
  let display = '';
  shell.stderr!.on('data', (d: Buffer) => {
    log += String(d);
    display ||= /Using public X11 display (:\d+)/.exec(log)?.[1] ?? '';
  });
  const closeAll = async () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
    buses.forEach(stopBus);
    await Promise.all(children.map((c) => (c.exitCode !== null ? null : new Promise((r) => c.once('exit', r)))));
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    await waitFor(() => shell.exitCode === null && display !== '' && existsSync(join(shellRuntime, 'wayland-tabbynap')),
      30_000, `GNOME Shell and its XWayland (${log.slice(-400)})`);
  } catch (err) {
    await closeAll();
    throw err;
  }
  const xauthority = await waitFor(() => {
    const file = readdirSync(shellRuntime).find((f) => f.startsWith('.mutter-Xwaylandauth.'));
    return file && join(shellRuntime, file);
  }, 10_000, "XWayland's cookie");
  const inEnv: NodeJS.ProcessEnv = { ...shellEnv, WAYLAND_DISPLAY: 'wayland-tabbynap', DISPLAY: display, XAUTHORITY: xauthority };
  const env: NodeJS.ProcessEnv = {
    ...base, DISPLAY: display, XAUTHORITY: xauthority, XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: sessionBus.address,
    // What a Wayland session tells its programs; ours still talks X, through XWayland.
    WAYLAND_DISPLAY: join(shellRuntime, 'wayland-tabbynap'), XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'GNOME',
  };

  // The shell's services come up a moment after its display.
  const owned = (name: string) => new Promise<boolean>((ok) => {
    execFile('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env: shellEnv, timeout: 5_000 },
    (err, stdout) => ok(!err && stdout.includes('true')));
  });
  try {
    await waitFor(async () => (await owned('org.gnome.Mutter.RemoteDesktop')) && (await owned('org.gnome.Shell.Screenshot')),
      30_000, "the shell's remote desktop and screenshot services");
  } catch (err) {
    await closeAll();
    throw err;
  }

  const hand = spawn(handPath, [String(GNOME_SCREEN.w), String(GNOME_SCREEN.h)], { env: inEnv, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(hand);
  const { started, send, pointer } = startLineTool(hand);
  if (!(await started)) {
    await closeAll();
    throw new Error('the GNOME hand could not start');
  }
  // The shell starts in its overview, as after a login; a person leaves it first (a key
  // pressed while the overview is still coming up is lost: press until it is gone).
  const overviewShown = () => new Promise<boolean>((ok) => {
    execFile('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell',
      '--method', 'org.freedesktop.DBus.Properties.Get', 'org.gnome.Shell', 'OverviewActive'], { env: shellEnv, timeout: 5_000 },
    (err, stdout) => ok(err !== null || stdout.includes('true')));
  });
  try {
    await waitFor(async () => {
      if (!(await overviewShown())) return true;
      await send(`keys ${KEY_ESCAPE}`);
      await new Promise((r) => setTimeout(r, 500));
      return false;
    }, 20_000, 'the overview to close');
  } catch (err) {
    hand.stdin!.end();
    await closeAll();
    throw err;
  }

  const appConfig = join(home, '.config', 'app.tabbynap.desktop');
  const shoot = async (path: string) => {
    const png = join(root, 'screen.png');
    rmSync(png, { force: true });
    await send(`shot ${png}`);
    writeFileSync(path, readFileSync(png));
  };
  return {
    name: 'gnome',
    screenSize: GNOME_SCREEN,
    session: {
      env, home, appConfig, settingsFile: join(appConfig, 'settings.json'),
      async close() {
        hand.stdin!.end();
        await closeAll();
      },
    },
    spawnInSession: (cmd, args, stdin = 'ignore') => {
      const child = spawn(cmd, args, { env: inEnv, stdio: [stdin, 'pipe', 'pipe'] });
      children.push(child);
      return child;
    },
    pointer,
    async screen() {
      const png = join(root, 'screen.png');
      rmSync(png, { force: true });
      await send(`shot ${png}`);
      return pngRgb(png);
    },
    shoot,
  };
}
