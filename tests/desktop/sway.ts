// A Wayland session for the desktop tests: Debian's sway, headless, with XWayland, and the
// tools to use it as a person would.
//
// sway refuses to run as root, so it runs as the unprivileged user "nobody" in a private
// runtime folder; the program under test runs as the test's own user and reaches XWayland's
// display through an access-list entry that sway's user grants. Headless sway has no input
// device: a virtual pointer (build/tests/tabbynap-wl-pointer) moves and clicks. Pictures of
// the screen come from grim, which sees native and X windows alike.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, waitFor, type Session } from './harness';
import { pngRgb, startBus, startLineTool, stopBus, type WaylandDesktop } from './wayland';

export const SWAY_SCREEN = { w: 1280, h: 800 };
interface SwayNode { name: string | null; focused: boolean; nodes?: SwayNode[]; floating_nodes?: SwayNode[] }
const wlPointerPath = join(buildDir, 'tests', 'tabbynap-wl-pointer');
/** The unprivileged user sway runs as. */
const NOBODY = { uid: 65534, gid: 65534 };

function runAs(env: NodeJS.ProcessEnv, cmd: string, args: string[], timeoutMs = 15_000, encoding: 'utf8' | 'buffer' = 'utf8') {
  return new Promise<string | Buffer>((ok, fail) => {
    execFile('setpriv', [`--reuid=${NOBODY.uid}`, `--regid=${NOBODY.gid}`, '--clear-groups', '--', cmd, ...args],
      { env, timeout: timeoutMs, encoding, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
        if (err) fail(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${String(stderr)}`));
        else ok(stdout);
      });
  });
}

export interface SwayDesktop extends WaylandDesktop {
  /** Runs swaymsg in the session with these arguments, as its user would; its reply. */
  swaymsg(...args: string[]): Promise<string>;
}

/** `scale`: the output's scale, as a HiDPI screen is set up there. */
export async function startSwaySession({ scale = 1 }: { scale?: number } = {}): Promise<SwayDesktop> {
  // XWayland makes the X sockets' folder where none is yet, as its user: made by "nobody", it
  // keeps KWin's XWayland out ("/tmp/.X11-unix is not owned by root or us"), when sway's tests
  // are the first on the machine to start an X server. The folder as the system makes it.
  mkdirSync('/tmp/.X11-unix', { recursive: true });
  if (process.getuid!() === 0) chownSync('/tmp/.X11-unix', 0, 0);
  chmodSync('/tmp/.X11-unix', 0o1777);
  const root = mkdtempSync(join(tmpdir(), 'tabbynap-sway-'));
  chmodSync(root, 0o755);
  const swayRuntime = join(root, 'sway-run');
  mkdirSync(swayRuntime, { mode: 0o700 });
  chownSync(swayRuntime, NOBODY.uid, NOBODY.gid);
  const displayFile = join(swayRuntime, 'display');
  const ipcFile = join(swayRuntime, 'ipc');
  const config = join(root, 'sway.config');
  writeFileSync(config, [
    'xwayland force',
    `output HEADLESS-1 resolution ${SWAY_SCREEN.w}x${SWAY_SCREEN.h} scale ${scale}`,
    // The X display XWayland took, for the program under test.
    `exec sh -c 'echo "$DISPLAY" > ${displayFile}'`,
    // Its command socket, for swaymsg: named after sway's pid, and only sway's children are told.
    `exec sh -c 'echo "$SWAYSOCK" > ${ipcFile}'`,
    '',
  ].join('\n'));
  chmodSync(config, 0o644);
  const swayEnv: NodeJS.ProcessEnv = {
    PATH: process.env.PATH, HOME: swayRuntime, XDG_RUNTIME_DIR: swayRuntime, LANG: 'C.UTF-8',
    WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
  };
  const children: ChildProcess[] = [];
  const sway = spawn('setpriv', [`--reuid=${NOBODY.uid}`, `--regid=${NOBODY.gid}`, '--clear-groups', '--',
    'sway', '-c', config], { env: swayEnv, stdio: 'ignore' });
  children.push(sway);
  const display = await waitFor(() => existsSync(displayFile) && readFileSync(displayFile, 'utf8').trim(),
    20_000, 'sway and its XWayland');
  const inEnv: NodeJS.ProcessEnv = { ...swayEnv, WAYLAND_DISPLAY: 'wayland-1', DISPLAY: display };
  await waitFor(() => existsSync(join(swayRuntime, 'wayland-1')), 10_000, "sway's Wayland socket");
  // The program under test is another user: XWayland lets it in by name.
  const self = process.getuid!() === 0 ? 'root' : String(process.getuid!());
  await waitFor(async () => (await runAs(inEnv, 'xhost', [`+si:localuser:${self}`])) !== undefined, 20_000, 'XWayland');

  const home = join(root, 'home');
  const runtime = join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: display, HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1',
    // What a Wayland session tells its programs; ours still talks X, through XWayland.
    WAYLAND_DISPLAY: join(swayRuntime, 'wayland-1'), XDG_SESSION_TYPE: 'wayland',
  };
  const bus = await startBus(env);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;

  const pointerProcess = spawn('setpriv', [`--reuid=${NOBODY.uid}`, `--regid=${NOBODY.gid}`, '--clear-groups', '--',
    wlPointerPath, String(SWAY_SCREEN.w), String(SWAY_SCREEN.h)], { env: inEnv, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(pointerProcess);
  const { started, pointer, send } = startLineTool(pointerProcess);
  if (!(await started)) throw new Error('the virtual pointer could not start');

  const swaymsg = async (...args: string[]) => {
    const socket = await waitFor(() => existsSync(ipcFile) && readFileSync(ipcFile, 'utf8').trim(), 10_000, "sway's command socket");
    return String(await runAs(inEnv, 'swaymsg', ['-s', socket, ...args]));
  };
  const appConfig = join(home, '.config', 'app.tabbynap.desktop');
  const session: Session = {
    env, home, appConfig, settingsFile: join(appConfig, 'settings.json'),
    async close() {
      pointerProcess.stdin!.end();
      for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
      stopBus(bus);
      // sway runs as another user: setpriv passes the signal on, and its children follow it.
      await Promise.all(children.map((c) => (c.exitCode !== null ? null : new Promise((r) => c.once('exit', r)))));
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
  const screen = async () => {
    const png = join(swayRuntime, 'screen.png');
    await runAs(inEnv, 'grim', [png]);
    return pngRgb(png);
  };
  return {
    name: 'sway',
    screenSize: SWAY_SCREEN,
    session,
    spawnInSession: (cmd, args, stdin = 'ignore') => {
      const child = spawn('setpriv', [`--reuid=${NOBODY.uid}`, `--regid=${NOBODY.gid}`, '--clear-groups', '--', cmd, ...args],
        { env: inEnv, stdio: [stdin, 'pipe', 'pipe'] });
      children.push(child);
      return child;
    },
    pointer: { ...pointer, by: (dx, dy) => send(`by ${dx} ${dy}`) },
    screen,
    swaymsg,
    shoot: async (path) => {
      const png = join(swayRuntime, 'shot.png');
      await runAs(inEnv, 'grim', [png]);
      writeFileSync(path, readFileSync(png));
    },
    async focusedTitle() {
      const tree = JSON.parse(await swaymsg('-t', 'get_tree', '-r')) as SwayNode;
      const focused = (node: SwayNode): SwayNode | undefined =>
        node.focused ? node : [...(node.nodes ?? []), ...(node.floating_nodes ?? [])].map(focused).find(Boolean);
      return focused(tree)?.name ?? null;
    },
  };
}
