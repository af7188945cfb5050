// A KDE session for the desktop tests: Debian's KWin, headless on a virtual output
// (kwin_wayland --virtual), with its XWayland, and the tools to use it as a person would.
//
// Debian's kwin_wayland carries a file capability that a container may refuse to exec, so a
// plain copy runs (it must keep its name: KWin's own Qt platform plugin loads only into an
// executable called kwin_wayland). KWin starts the programs named after its options once its
// XWayland is up: one of them tells the test its X display. A headless KWin has no input
// device: build/tests/tabbynap-wl-pointer drives KDE's fake input, which KWin grants without
// asking when KWIN_WAYLAND_NO_PERMISSION_CHECKS is set; pictures come from
// build/tests/tabbynap-kwin-shot.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, waitFor } from './harness';
import { pngRgb, startBus, startLineTool, stopBus, type WaylandDesktop } from './wayland';

export const KWIN_SCREEN = { w: 1280, h: 800 };
const pointerPath = join(buildDir, 'tests', 'tabbynap-wl-pointer');
const shotPath = join(buildDir, 'tests', 'tabbynap-kwin-shot');

export async function startKwinSession(): Promise<WaylandDesktop> {
  const root = mkdtempSync(join(tmpdir(), 'tabbynap-kwin-'));
  const kwinRuntime = join(root, 'kwin-run');
  const home = join(root, 'home');
  const runtime = join(root, 'run');
  mkdirSync(kwinRuntime, { mode: 0o700 });
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const kwin = join(root, 'bin', 'kwin_wayland');
  mkdirSync(join(root, 'bin'));
  copyFileSync('/usr/bin/kwin_wayland', kwin);
  chmodSync(kwin, 0o755);
  const displayFile = join(root, 'display');
  const reporterFile = join(root, 'reporter');
  const report = join(root, 'report-display');
  // KWin ends its session when the program it started ends: this one stays until the test's
  // end, and says where it is so that the test can end it.
  writeFileSync(report, `#!/bin/sh\necho $$ > ${reporterFile}\necho "$DISPLAY" > ${displayFile}\nexec sleep 100000\n`);
  chmodSync(report, 0o755);

  const base: NodeJS.ProcessEnv = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, NO_AT_BRIDGE: '1',
    XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
  const bus = await startBus(base);
  const kwinEnv: NodeJS.ProcessEnv = {
    ...base, XDG_RUNTIME_DIR: kwinRuntime, DBUS_SESSION_BUS_ADDRESS: bus.address,
    KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1', KWIN_SCREENSHOT_NO_PERMISSION_CHECKS: '1',
  };
  const children: ChildProcess[] = [];
  const closeAll = async () => {
    try {
      process.kill(Number(readFileSync(reporterFile, 'utf8')), 'SIGTERM');
    } catch {
      // never started, or already gone
    }
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
    stopBus(bus);
    await Promise.all(children.map((c) => (c.exitCode !== null ? null : new Promise((r) => c.once('exit', r)))));
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  const compositor = spawn(kwin, ['--virtual', '--xwayland', '--width', String(KWIN_SCREEN.w), '--height', String(KWIN_SCREEN.h),
    '--socket', 'wayland-tabbynap', report], { env: kwinEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(compositor);
  let log = '';
  compositor.stderr!.on('data', (d: Buffer) => (log += String(d)));
  let display = '';
  try {
    display = await waitFor(() => compositor.exitCode === null && existsSync(displayFile) && readFileSync(displayFile, 'utf8').trim(),
      30_000, `KWin and its XWayland (${log.slice(-400)})`);
  } catch (err) {
    await closeAll();
    throw err;
  }
  const inEnv: NodeJS.ProcessEnv = { ...kwinEnv, WAYLAND_DISPLAY: 'wayland-tabbynap', DISPLAY: display };
  const env: NodeJS.ProcessEnv = {
    ...base, DISPLAY: display, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus.address,
    // What a Wayland session tells its programs; ours still talks X, through XWayland.
    WAYLAND_DISPLAY: join(kwinRuntime, 'wayland-tabbynap'), XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'KDE',
  };

  const pointerProcess = spawn(pointerPath, [String(KWIN_SCREEN.w), String(KWIN_SCREEN.h)], { env: inEnv, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(pointerProcess);
  const { started, pointer, send } = startLineTool(pointerProcess);
  if (!(await started)) {
    await closeAll();
    throw new Error('the fake input pointer could not start');
  }
  const shoot = (path: string) => new Promise<void>((ok, fail) => {
    execFile(shotPath, [String(KWIN_SCREEN.w), String(KWIN_SCREEN.h), path], { env: inEnv, timeout: 20_000 }, (err, _out, stderr) => {
      if (err) fail(new Error(`${err.message} ${stderr}`));
      else ok();
    });
  });

  const appConfig = join(home, '.config', 'app.tabbynap.desktop');
  return {
    name: 'kwin',
    screenSize: KWIN_SCREEN,
    session: {
      env, home, appConfig, settingsFile: join(appConfig, 'settings.json'),
      async close() {
        pointerProcess.stdin!.end();
        await closeAll();
      },
    },
    spawnInSession: (cmd, args, stdin = 'ignore') => {
      const child = spawn(cmd, args, { env: inEnv, stdio: [stdin, 'pipe', 'pipe'] });
      children.push(child);
      return child;
    },
    pointer: { ...pointer, by: (dx, dy) => send(`by ${dx} ${dy}`) },
    async screen() {
      const png = join(root, 'screen.png');
      await shoot(png);
      return pngRgb(png);
    },
    shoot,
  };
}
