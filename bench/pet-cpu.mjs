#!/usr/bin/env node
// What the pet costs while it runs: the real program under Xvfb with a compositor, asleep
// after start, in free time, and while it holds the pointer during a reminder, each phase
// twice, and a minute after a reminder ended. Reports CPU as % of one core for the program (the host and its WebKit web and
// network processes, from /proc/<pid>/stat), the X server and the compositor, which show every
// picture the pet layer makes, and all three together; memory as PSS of the program's
// processes (from /proc/<pid>/smaps_rollup); and the time from launch to the first picture of
// the pet on screen. Timing only, never pass/fail. Findings: bench/webkit-tuning.md.
//
//   node bench/pet-cpu.mjs [path/to/tabbynap] [seconds per phase]
//   BENCH_ASLEEP_ONLY=1 node bench/pet-cpu.mjs …   (the asleep phase only)
//
// Run it on an otherwise idle machine: other processes on the two cores skew the figures.
//
// Xvfb runs with -noreset: otherwise it resets after every short-lived client and its own
// figure is garbage. The reminder comes from a settings file with a one-minute interval on
// wall-clock timing (Xvfb has no user input, so "active" timing would never count down).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { CLK_TCK, commName, pssKiB, readStat, tree } from './proc.mjs';
import { startXvfb } from './xvfb.mjs';

const root = resolve(import.meta.dirname, '..');
const program = resolve(process.argv[2] ?? join(root, process.env.TABBYNAP_BUILD_DIR ?? 'build', 'tabbynap'));
const phaseSecs = Number(process.argv[3] ?? 60);

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** CPU % of one core per process over `secs`, and PSS at the end. */
async function measure(pids, secs) {
  const before = new Map(pids.map((p) => [p, readStat(p)?.ticks ?? 0]));
  const t0 = process.hrtime.bigint();
  await sleep(secs * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return pids.map((p) => {
    const after = readStat(p)?.ticks ?? before.get(p);
    return { pid: p, name: commName(p), cpu: ((after - before.get(p)) / CLK_TCK / wall) * 100, pss: pssKiB(p) ?? 0 };
  });
}

const settings = (overrides) => JSON.stringify({
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false, ...overrides,
}, null, 2) + '\n';

/** The screen where the first nap lies: 78 % of the width, on the floor. */
const NAP_PATCH = '200x120+1398+958';

function grabNapPatch(display) {
  return execFileSync('import', ['-window', 'root', '-crop', NAP_PATCH, '-depth', '8', 'rgb:-'], {
    env: { ...process.env, DISPLAY: display },
    maxBuffer: 1 << 20,
  });
}

/** Whether the pet's layer is mapped: a cheap look, so the screen is read only after it. */
function layerShown(display) {
  try {
    const info = execFileSync('xwininfo', ['-name', '喵歇站 寵物'], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    return /Map State: IsViewable/.test(String(info));
  } catch {
    return false;
  }
}

/**
 * Milliseconds from `startedAt` until the nap patch differs from `empty`, or null. Reading the
 * screen takes a screenful of work from the X server, so it waits for the layer first.
 */
async function firstPicture(display, empty, startedAt, limitMs = 15_000) {
  while (performance.now() - startedAt < limitMs && !layerShown(display)) await sleep(10);
  while (performance.now() - startedAt < limitMs) {
    if (!grabNapPatch(display).equals(empty)) return performance.now() - startedAt;
    await sleep(10);
  }
  return null;
}

/** Moves the pointer a little every few seconds until `untilMs` (performance.now()): a user at work. */
async function keepBusy(display, untilMs) {
  for (let i = 0; performance.now() < untilMs; i++) {
    execFileSync('xdotool', ['mousemove', String(600 + (i % 2) * 40), '400'], { env: { ...process.env, DISPLAY: display } });
    await sleep(3000);
  }
}

async function phase({ display, xvfb, compositor }, label, overrides, waitSecs, secs = phaseSecs, busySecs = 0) {
  const home = mkdtempSync(join(tmpdir(), 'tabbynap-bench-'));
  const config = join(home, 'config');
  mkdirSync(join(config, 'app.tabbynap.desktop'), { recursive: true });
  // An existing file: no first run, so no settings window and no autostart entry.
  writeFileSync(join(config, 'app.tabbynap.desktop', 'settings.json'), settings(overrides));
  mkdirSync(join(home, 'runtime'), { mode: 0o700 });
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    NO_AT_BRIDGE: '1',
  };
  // A process group of its own: the program's shutdown must not reach this script.
  const empty = grabNapPatch(display);
  const startedAt = performance.now();
  const host = spawn('dbus-run-session', ['--', program], { env, stdio: 'ignore', detached: true });
  const shownMs = await firstPicture(display, empty, startedAt);
  await keepBusy(display, startedAt + busySecs * 1000);
  await sleep(Math.max(0, waitSecs * 1000 - (performance.now() - startedAt)));
  // dbus-run-session → the program (and the session bus beside it).
  const all = tree(host.pid);
  const pids = all.filter((p) => /^(tabbynap|WebKit)/.test(commName(p)));
  // The X server and the compositor work for the pet too (every frame it shows is pushed
  // through them), so they are measured beside it but reported apart.
  const [xRow, compRow, ...rows] = await measure([xvfb.pid, compositor.pid, ...pids], secs);
  host.kill('SIGTERM');
  for (const p of all) {
    try {
      process.kill(p, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await sleep(500);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  const cpu = rows.reduce((s, r) => s + r.cpu, 0);
  const pss = rows.reduce((s, r) => s + r.pss, 0);
  const total = cpu + xRow.cpu + compRow.cpu;
  console.log(`\n${label}: measured ${secs} s after ${waitSecs} s; the pet on screen ${shownMs === null ? 'never' : `${Math.round(shownMs)} ms`} after launch`);
  for (const r of rows) console.log(`  ${r.name.padEnd(18)} pid ${String(r.pid).padEnd(7)} ${r.cpu.toFixed(2).padStart(6)} %   ${(r.pss / 1024).toFixed(1).padStart(7)} MiB`);
  console.log(`  ${'together'.padEnd(26)} ${cpu.toFixed(2).padStart(6)} %   ${(pss / 1024).toFixed(1).padStart(7)} MiB`);
  console.log(`  ${'X server, compositor'.padEnd(26)} ${xRow.cpu.toFixed(2).padStart(6)} %, ${compRow.cpu.toFixed(2)} %`);
  console.log(`  ${'program + X + compositor'.padEnd(26)} ${total.toFixed(2).padStart(6)} %`);
  console.log(`  ${'web processes'.padEnd(26)} ${rows.filter((r) => r.name.startsWith('WebKit')).map((r) => r.name).join(', ') || 'none'}`);
  return { cpu, total, pss, shownMs };
}

const { xvfb, display } = await startXvfb('1920x1080');
const compositor = spawn('xcompmgr', ['-n'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
try {
  await sleep(500);
  const x = { display, xvfb, compositor };
  // Each phase twice: a figure that differs much between its two runs is noise, not a finding.
  for (const run of [1, 2]) {
    // Every start begins with 20 s of sleep: the pet at rest, nothing else moving.
    await phase(x, `asleep (the first 20 s after start), run ${run}`, {}, 4, 15);
    // BENCH_ASLEEP_ONLY=1: the resting figure alone, for trying paces quickly.
    if (process.env.BENCH_ASLEEP_ONLY) continue;
    // Free time: after its first nap the pet wanders, naps and grooms on its own.
    await phase(x, `free time (interval 30 min), run ${run}`, {}, 10);
    // Reminder: due after one minute; the pet runs to the pointer and holds it, the card up.
    // The pointer moves until then, so the time away never reaches a break of its own.
    await phase(x, `during a reminder (interval 1 min), run ${run}`, { intervalMin: 1 }, 70, phaseSecs, 62);
    // After a reminder: the user leaves at its start, the pet lets go after a minute away, and
    // the program is measured a minute after that, asleep again.
    await phase(x, `a minute after a reminder ended (away), run ${run}`,
      { intervalMin: 1, breakMin: 1, dismiss: 'away' }, 190, phaseSecs, 62);
  }
} finally {
  compositor.kill();
  xvfb.kill();
}
