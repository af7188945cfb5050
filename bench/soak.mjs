#!/usr/bin/env node
// A long day with the pet, compressed: the real program (the test host build, which is the
// program plus a driver that runs scripts in its pages and its script runtime) under Xvfb with
// a compositor, the break timer of the pet's brain sped up (`speed`) so that a 30-minute
// interval passes in seconds. Every
// reminder is ended a different way in turn (a kibble fed from the bag, the two-second hold,
// the user away for the break, a snooze first); every simulated hour reminders are paused and
// resumed from the tray over D-Bus, and the settings window is opened from the tray, a setting
// changed in it, and the window closed. Each simulated 10 minutes it samples PSS
// (/proc/<pid>/smaps_rollup) and CPU (/proc/<pid>/stat) of every process of the program.
// It reports a table per simulated hour, the growth of the PSS of the lasting processes (the
// program, where the pet's brain runs, and WebKit's network process) from the first hour to
// the last, the errors the pages and the program reported, and anything that got stuck. A web
// process lives for one card or one visit to the settings window: it is in the table, but it
// cannot grow from hour to hour, and whether a sample caught one would swing the totals. Beside
// the PSS it reports the program's own memory, the anonymous and shared-memory part of the
// PSS: the libraries' part of the PSS moves with whatever else on the machine maps them.
//
//   node bench/soak.mjs [--hours 8] [--speed 30] [--host build/tests/tabbynap-test-host]
//                       [--skip pause,settings,change] [--endings feed,hold,away,snooze]
//                       [--json samples.json]
//
// --skip leaves steps out of the hourly round, to find which one memory grows with: `pause`
// the tray's pause and resume, `settings` the settings window altogether, `change` only the
// setting changed in it (the window is still opened and closed). --endings takes only the
// given ways of ending a reminder, in turn, to find which one memory grows with.
//
// Not part of the test command; tests/desktop/soak.test.ts runs a few minutes of it.
//
// The speed scales the brain's break timer only: the pet walks, eats and rests at its own
// pace, so a reminder costs the same real seconds at any speed and the real time needed is
// longer than hours × 3600 / speed. 8 hours at speed 30 take about 17 minutes.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import { CLK_TCK, commName, memoryKiB, readStat, tree } from './proc.mjs';
import { startXvfb } from './xvfb.mjs';

const root = resolve(import.meta.dirname, '..');
const SAMPLE_SIM_SECS = 600;
const BREAK_MIN = 3;

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ---- processes ---------------------------------------------------------------------------

/**
 * Samples the program's process tree: PSS now, and CPU % of one core per process since the
 * last sample (a process first seen counts from its own start of sampling, i.e. 0 this time).
 */
function sampler(hostPid) {
  let last = new Map();
  let lastAt = performance.now();
  return () => {
    const now = performance.now();
    const wall = (now - lastAt) / 1000;
    const next = new Map();
    const procs = [];
    for (const pid of tree(hostPid)) {
      const stat = readStat(pid);
      const memory = memoryKiB(pid);
      if (!stat || memory === null) continue;
      const { pss, own } = memory;
      next.set(pid, stat.ticks);
      const before = last.get(pid);
      const cpu = before === undefined || wall <= 0 ? 0 : ((stat.ticks - before) / CLK_TCK / wall) * 100;
      procs.push({ pid, name: commName(pid), pss, own, cpu });
    }
    last = next;
    lastAt = now;
    return procs;
  };
}

// ---- the session -------------------------------------------------------------------------

function runIn(env, cmd, args, timeoutMs = 10_000) {
  return new Promise((ok, fail) => {
    execFile(cmd, args, { env, timeout: timeoutMs }, (err, stdout, stderr) => {
      if (err) fail(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`));
      else ok(stdout);
    });
  });
}

async function startSession() {
  const dir = mkdtempSync(join(tmpdir(), 'tabbynap-soak-'));
  const home = join(dir, 'home');
  const runtime = join(dir, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const { xvfb, display } = await startXvfb('1280x800');
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
  };
  const [address, busPid] = (await runIn(env, 'dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1']))
    .trim().split('\n');
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const compositor = spawn('xcompmgr', ['-n'], { env, stdio: 'ignore' });
  const appConfig = join(home, '.config', 'app.tabbynap.desktop');
  return {
    env,
    appConfig,
    async close() {
      for (const child of [compositor, xvfb]) if (child.exitCode === null) child.kill('SIGTERM');
      try {
        process.kill(Number(busPid), 'SIGTERM');
      } catch {
        // already gone
      }
      await Promise.all([compositor, xvfb].map((c) => (c.exitCode !== null ? null : new Promise((r) => c.once('exit', r)))));
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

function startHost(session, program) {
  const child = spawn(program, [], { env: session.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c.toString()));
  const exited = new Promise((r) => child.once('exit', (code, signal) => r(signal ?? code)));
  const pending = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if (answer.ok) waiter.ok(answer.value);
    else waiter.fail(new Error(answer.error));
  });
  const request = (body, timeoutMs) => new Promise((ok, fail) => {
    const id = nextId++;
    const timer = setTimeout(() => {
      pending.delete(id);
      fail(new Error(`no answer from the test host within ${timeoutMs} ms`));
    }, timeoutMs);
    pending.set(id, {
      ok: (v) => (clearTimeout(timer), ok(v)),
      fail: (e) => (clearTimeout(timer), fail(e)),
    });
    child.stdin.write(JSON.stringify({ id, ...body }) + '\n');
  });
  return {
    pid: child.pid,
    exited,
    running: () => child.exitCode === null && child.signalCode === null,
    stderr: () => stderr,
    evaluate: (window, script, timeoutMs = 30_000) => request({ window, script }, timeoutMs),
    close: (window) => request({ close: window }, 10_000),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// ---- the tray, as a desktop's tray host sees it ------------------------------------------

const TRAY_PATH = '/org/ayatana/NotificationItem/tabbynap_tray';

const busCall = (session, dest, path, method, ...args) =>
  runIn(session.env, 'gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, '--', ...args]);

async function trayItemOf(session, pid) {
  const listing = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  for (const [, name] of listing.matchAll(/'(:[\d.]+)'/g)) {
    try {
      const owner = await busCall(session, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
      if (Number(/(\d+),\)/.exec(owner)?.[1]) !== pid) continue;
      const id = await busCall(session, name, TRAY_PATH, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id');
      if (id.includes("'tabbynap-tray'")) return name;
    } catch {
      // not ours, or gone
    }
  }
  return undefined;
}

async function trayMenu(session, item) {
  const layout = await busCall(session, item, `${TRAY_PATH}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const entries = [];
  for (const [, id, body] of layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)) {
    entries.push({ id: Number(id), label: /'label': <'([^']*)'>/.exec(body)?.[1] ?? '' });
  }
  return entries;
}

async function trayChoose(session, item, label) {
  const entry = (await trayMenu(session, item)).find((e) => e.label === label);
  if (!entry) throw new Error(`no tray entry "${label}"`);
  await busCall(session, item, `${TRAY_PATH}/Menu`, 'com.canonical.dbusmenu.Event', String(entry.id), 'clicked', '<int32 0>', '0');
}

// ---- driving the day ---------------------------------------------------------------------

class Stuck extends Error {}

async function until(what, probe, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Stuck(`no ${what} within ${Math.round(timeoutMs / 1000)} s${last ? ` (${last.message})` : ''}`);
    await sleep(200);
  }
}

// The pet's brain, in the program's script runtime.
const BRAIN_VIEW = `
  const t = window.tabbynap, p = t.brain.pet;
  return {
    mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, species: t.brain.species,
    left: t.timer.left, status: t.status(),
  };`;

// The card, in the page the pet window has only while a reminder runs.
const CARD_VIEW = `
  const card = document.getElementById('card');
  if (document.readyState !== 'complete' || !card || card.hidden) return null;
  const mid = (id) => {
    const el = document.getElementById(id), r = el.getBoundingClientRect();
    return el.hidden ? null : { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  return { hold: mid('hold'), bag: mid('bag'), later: mid('later') };`;

/** What the test driver answers for "card" while the pet window has no page. */
const NO_PAGE = 'the window has no page now';

// Errors a page meets after this runs, kept in the page until the soak collects them. The
// brain's own go to the program's standard error, which the soak reads at the end.
const CATCH_ERRORS = `
  if (window.__soakErrors) return null;
  window.__soakErrors = [];
  addEventListener('error', (e) => window.__soakErrors.push('error: ' + (e.message || e.type) + (e.filename ? ' at ' + e.filename + ':' + e.lineno : '')));
  addEventListener('unhandledrejection', (e) => window.__soakErrors.push('unhandled rejection: ' + String(e.reason && (e.reason.stack || e.reason.message) || e.reason)));
  const original = console.error.bind(console);
  console.error = (...args) => { window.__soakErrors.push('console.error: ' + args.map(String).join(' ')); original(...args); };
  return null;`;

const TAKE_ERRORS = 'const e = window.__soakErrors || []; window.__soakErrors = []; return e;';

/** The pet's states while it fetches or holds the user. */
const HOLDING = new Set(['approach', 'grab', 'regrab']);

/** Steps of the hourly round that --skip can leave out. */
const SKIPPABLE = ['pause', 'settings', 'change'];

/** The ways a reminder ends, taken in turn. */
const ENDINGS = ['feed', 'hold', 'away', 'snooze'];

/**
 * Runs the soak and resolves to its samples and findings. `log` gets a line per event;
 * `hours` of simulated time at `speed`.
 */
export async function soak({ hours = 8, speed = 30, program = join(root, process.env.TABBYNAP_BUILD_DIR ?? 'build', 'tests', 'tabbynap-test-host'), skip = [], endings = ENDINGS, log = () => {} } = {}) {
  const unknown = skip.filter((step) => !SKIPPABLE.includes(step));
  if (unknown.length) throw new Error(`no such step to skip: ${unknown.join(', ')} (steps: ${SKIPPABLE.join(', ')})`);
  const unknownEndings = endings.filter((how) => !ENDINGS.includes(how));
  if (unknownEndings.length || !endings.length) {
    throw new Error(`no such ending: ${unknownEndings.join(', ')} (endings: ${ENDINGS.join(', ')})`);
  }
  const session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  // Wall-clock timing: Xvfb has no user but ours, and "active" timing would stop between
  // our moves. "any" lets each reminder end by every way in turn.
  writeFileSync(join(session.appConfig, 'settings.json'), JSON.stringify({
    species: 'cat', name: '咪咪', intervalMin: 30, breakMin: BREAK_MIN, timing: 'wall', dismiss: 'any',
    size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
  }, null, 2) + '\n');
  const host = startHost(session, program);
  const xdotool = (...args) => runIn(session.env, 'xdotool', args.map(String));
  const cardNow = async () => {
    try {
      // Short: a page taken away while it loads never answers.
      return await host.evaluate('card', CARD_VIEW, 5_000);
    } catch (err) {
      if (err.message.includes(NO_PAGE) || err.message.startsWith('no answer')) return null;
      throw err;
    }
  };
  const pet = async () => {
    const brain = await host.evaluate('pet', BRAIN_VIEW, 10_000);
    const card = await cardNow();
    return { ...brain, card: Boolean(card), hold: card?.hold ?? null, bag: card?.bag ?? null, later: card?.later ?? null };
  };
  const errors = [];
  const samples = [];
  /** Web processes left while the pet is home, at the start of each simulated hour. */
  const webProcesses = [];
  const events = { retries: 0, reminders: 0, feed: 0, hold: 0, away: 0, snooze: 0, pauses: 0, settings: 0 };
  let stuck = null;
  let simSecs = 0;
  let sampling;
  let presence;
  const started = Date.now();
  try {
    await until('pet brain', async () => (await host.evaluate('pet', "return Boolean(window.tabbynap) && window.tabbynap.status() !== ''", 5_000)) || undefined, 60_000);
    // The time factor goes through the brain's handle.
    await host.evaluate('pet', `window.tabbynap.setSpeed(${speed}); return null;`, 5_000);
    const item = await until('tray item', () => trayItemOf(session, host.pid), 60_000);

    const collectErrors = async () => {
      for (const window of ['card', 'settings']) {
        try {
          for (const e of await host.evaluate(window, TAKE_ERRORS, 5_000)) errors.push(`${window}: ${e}`);
        } catch {
          // the card's page and the settings window are gone most of the time
        }
      }
    };

    // A user at work: a pointer that stirs every second, so the system never sees them away
    // (at speed 60, three still seconds are a three-minute absence). It rests while a
    // gesture runs and while the user is meant to be away.
    let present = true;
    presence = setInterval(() => {
      if (present) xdotool('mousemove_relative', '1', '0', 'mousemove_relative', '--', '-1', '0').catch(() => {});
    }, 1000);

    let wiggle = 0;
    const nudge = () => xdotool('mousemove', 600 + (wiggle++ % 2) * 40, 420);

    // The simulated clock follows the brain's own: real time × speed.
    let t0 = performance.now();
    const simNow = () => ((performance.now() - t0) / 1000) * speed;

    // A warm-up before any sample: the first visit to the settings window and the first few
    // reminders cost one-time steps, which are not growth. While the card lived in the pet
    // page's long-lived web process, WebKit kept the memory of the composited path once the
    // card was gone: its own memory rose by 50 MiB on the first showing, 29 MiB on the second
    // and a MiB or two on each of the next few, level within about ten (bench/soak-report.md).
    // Each card now has a web process of its own that goes with it; the warm-up still asks
    // the tray for those ten reminders (three ended each way that needs no snooze, seven called
    // off at once by the tray's pause), so that what the program and WebKit's network process
    // set up on first use is in place before the first sample.
    const cardUp = async () => {
      const v = await pet();
      return v.mode === 'remind' && v.state === 'grab' && v.card;
    };
    await hourly(await pet());
    for (const how of ['hold', 'feed', 'away']) {
      await trayChoose(session, item, '立刻提醒一次');
      await until('the reminder asked for from the tray', cardUp, 60_000);
      await endReminder(how);
    }
    for (let i = 0; i < 7; i++) {
      await trayChoose(session, item, '立刻提醒一次');
      await until('the reminder asked for from the tray', cardUp, 60_000);
      await trayChoose(session, item, '暫停提醒（專注模式）');
      await until('the reminder called off by the pause', async () => {
        const v = await pet();
        return v.status === '已暫停' && !v.card;
      }, 10_000);
      await trayChoose(session, item, '暫停提醒（專注模式）');
      await until('countdown after resuming', async () => /^\d+:\d\d$/.test((await pet()).status), 10_000);
    }
    for (const key of Object.keys(events)) events[key] = 0;
    log('warm-up done');

    const sample = sampler(host.pid);
    sample();
    t0 = performance.now();
    sampling = setInterval(() => {
      simSecs = simNow();
      const procs = sample();
      samples.push({ simSecs, procs });
      log(`${(simSecs / 3600).toFixed(2)} h: sample ${procs.map((p) => `${p.name} ${(p.pss / 1024).toFixed(1)} MiB (own ${(p.own / 1024).toFixed(1)}) ${p.cpu.toFixed(1)} %`).join(', ')}`);
    }, (SAMPLE_SIM_SECS / speed) * 1000);

    let nextHour = 3600;
    let ending = 0;
    while (simNow() < hours * 3600) {
      if (!host.running()) throw new Stuck(`the program ended (${await host.exited})`);
      await nudge();
      const view = await pet();
      if (simNow() >= nextHour && view.mode === 'free') {
        nextHour += 3600;
        await hourly(view);
        continue;
      }
      if (view.mode === 'remind' && view.state === 'grab' && view.card) {
        await endReminder(endings[ending++ % endings.length]);
        await collectErrors();
        continue;
      }
      // Not due yet: the countdown must keep running, or the pet be on its way.
      await sleep(1000);
    }
    clearInterval(sampling);
    simSecs = simNow();
    samples.push({ simSecs, procs: sample() });
    await collectErrors();

    async function hourly(view) {
      // The card's page goes a moment after its card: one kept for good would show here before
      // it shows in memory.
      const left = () => tree(host.pid).filter((pid) => commName(pid).startsWith('WebKitWebProces')).length;
      await until('no web process while the pet is home', () => left() === 0, 10_000).catch(() => {});
      webProcesses.push(left());
      if (!skip.includes('pause')) await pauseAndResume();
      if (!skip.includes('settings')) await visitSettings(view);
    }

    async function pauseAndResume() {
      // Pause from the tray, let a little simulated time pass, and resume.
      await trayChoose(session, item, '暫停提醒（專注模式）');
      await until('paused status', async () => (await pet()).status === '已暫停', 10_000);
      const held = (await pet()).left;
      await sleep((120 / speed) * 1000 + 1500);
      const still = (await pet()).left;
      if (still !== held) throw new Stuck(`the countdown ran while paused (${held} → ${still})`);
      await trayChoose(session, item, '暫停提醒（專注模式）');
      await until('countdown after resuming', async () => /^\d+:\d\d$/.test((await pet()).status), 10_000);
      events.pauses++;
      log(`${(simNow() / 3600).toFixed(2)} h: paused and resumed from the tray`);
    }

    async function visitSettings(view) {
      // The settings window from the tray, a change made in it, and the window closed.
      await trayChoose(session, item, '設定…');
      // The form's controls stay disabled until the page has read the settings record; a click
      // before that changes nothing.
      await until('settings form', async () => (await host.evaluate('settings',
        "const b = document.querySelector('#species button'); return document.readyState === 'complete' && Boolean(b) && !b.disabled", 5_000)) || undefined, 60_000);
      await host.evaluate('settings', CATCH_ERRORS);
      let change = 'nothing changed';
      if (!skip.includes('change')) {
        const species = view.species === 'cat' ? 'dog' : 'cat';
        await host.evaluate('settings', `document.querySelector('#species button[data-v="${species}"]').click(); return null;`);
        await until(`the pet to become a ${species}`, async () => (await pet()).species === species, 10_000);
        change = `species → ${species}`;
      }
      await collectErrors();
      await host.close('settings');
      events.settings++;
      log(`${(simNow() / 3600).toFixed(2)} h: settings opened, ${change}, closed`);
    }

    async function endReminder(how) {
      events.reminders++;
      // Each reminder brings a card's page of its own.
      await host.evaluate('card', CATCH_ERRORS, 5_000).catch(() => {});
      const view = await pet();
      if (how === 'snooze') {
        if (!view.later) {
          how = 'hold'; // the snoozes of this cycle are used up
        } else {
          await xdotool('mousemove', view.later.x, view.later.y);
          await sleep(300);
          await xdotool('click', 1);
          await until('snoozing pet', async () => (await pet()).state === 'snooze', 10_000);
          events.snooze++;
          log(`${(simNow() / 3600).toFixed(2)} h: reminder snoozed`);
          // The reminder comes back after the snooze; the main loop ends it the next way.
          return;
        }
      }
      if (how === 'hold' || how === 'feed') {
        present = false;
        // The card follows the pet as it settles on the pointer: aim again if it moved under
        // the pointer on its way, as a person would.
        for (let attempt = 1; ; attempt++) {
          // The card hides while the pet runs after a pointer it lost, and shows again.
          const target = await until('the card, or the reminder over', async () => {
            const v = await pet();
            return v.card || !HOLDING.has(v.state) ? v : undefined;
          }, 15_000);
          if (!HOLDING.has(target.state)) break;
          if (attempt > 3) throw new Stuck(`the reminder did not end by ${how} after three tries`);
          if (attempt > 1) events.retries++;
          const at = how === 'hold' ? target.hold : target.bag;
          await xdotool('mousemove', at.x, at.y);
          await sleep(500);
          const now = await pet();
          const still = how === 'hold' ? now.hold : now.bag;
          if (!still || Math.hypot(still.x - at.x, still.y - at.y) > 4) continue;
          await xdotool('mousedown', 1);
          if (how === 'hold') {
            // Held until the pet lets go, as a person watching the bar fill would: the page
            // ends the hold on one of its frames, which a loaded machine delays past the two
            // seconds.
            await until('the hold to end the reminder', async () => !HOLDING.has((await pet()).state), 6_000).catch(() => {});
          } else {
            await sleep(200);
            const mouth = { x: Math.round(now.x), y: Math.round(now.y - 20 * now.scale) };
            for (let i = 1; i <= 8; i++) {
              await xdotool('mousemove', Math.round(at.x + ((mouth.x - at.x) * i) / 8), Math.round(at.y + ((mouth.y - at.y) * i) / 8));
              await sleep(40);
            }
          }
          await xdotool('mouseup', 1);
          // Before the card's page goes with the card.
          await collectErrors();
          await sleep(500);
        }
        present = true;
      } else {
        // Away: no input until the break has passed in simulated time, then back.
        present = false;
        await until('the pet resting while the user is away', async () => (await pet()).state === 'rest',
          ((BREAK_MIN * 60) / speed) * 1000 + 30_000);
        await nudge();
        present = true;
      }
      await until(`the reminder to end (${how})`, async () => {
        const v = await pet();
        return !HOLDING.has(v.state) && v.state !== 'rest';
      }, 15_000);
      await until(`the pet home after "${how}"`, async () => (await pet()).mode === 'free', 60_000);
      events[how]++;
      log(`${(simNow() / 3600).toFixed(2)} h: reminder ended by ${how}`);
    }
  } catch (err) {
    if (err instanceof Stuck) stuck = err.message;
    else stuck = `the driver failed: ${err.stack ?? err}`;
    try {
      stuck += `; the pet then: ${JSON.stringify(await pet())}`;
    } catch {
      // the page no longer answers: the message says enough
    }
    log(stuck);
  } finally {
    clearInterval(sampling);
    clearInterval(presence);
    await host.stop();
    await session.close();
  }
  // The host's own complaints count as errors too: GLib criticals and warnings.
  for (const line of host.stderr().split('\n')) {
    if (/CRITICAL|WARNING|ERROR|error/.test(line)) errors.push(`host: ${line}`);
  }
  return { hours, speed, simSecs, realSecs: (Date.now() - started) / 1000, samples, webProcesses, errors, stuck, events };
}

// ---- the report --------------------------------------------------------------------------

/** A process that lives for the whole run, unlike a web process, which lives for a card or a visit. */
const lasting = (p) => !p.name.startsWith('WebKitWebProces');
/** The lasting processes' memory in a sample. */
const total = (s, key = 'pss') => s.procs.filter(lasting).reduce((sum, p) => sum + p[key], 0);
const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : NaN);

/**
 * Samples grouped by simulated hour, each by the 10-minute mark it was taken for (a sample
 * at 1 h belongs to the first hour): timers and the last sample land a little late.
 */
export function byHour(samples) {
  const perHour = 3600 / SAMPLE_SIM_SECS;
  const hours = [];
  for (const s of samples) {
    const h = Math.max(0, Math.ceil(Math.round(s.simSecs / SAMPLE_SIM_SECS) / perHour) - 1);
    (hours[h] ??= []).push(s);
  }
  return hours.map((list, h) => ({ hour: h + 1, samples: list ?? [] })).filter((h) => h.samples.length);
}

/**
 * Growth of the lasting processes' mean total from the first simulated hour to the last, in %:
 * of the PSS, or with `key` 'own' of the program's own memory.
 */
export function growth(samples, key = 'pss') {
  const hours = byHour(samples);
  if (hours.length < 2) return NaN;
  const first = mean(hours[0].samples.map((s) => total(s, key)));
  const last = mean(hours[hours.length - 1].samples.map((s) => total(s, key)));
  return ((last - first) / first) * 100;
}

export function report(result) {
  const lines = [];
  const names = [...new Set(result.samples.flatMap((s) => s.procs.map((p) => p.name)))];
  const mib = (kib) => (kib / 1024).toFixed(1);
  lines.push(`soak: ${(result.simSecs / 3600).toFixed(2)} simulated hours at speed ${result.speed} in ${Math.round(result.realSecs)} s`);
  lines.push(`events: ${Object.entries(result.events).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  lines.push('');
  const table = (title, key) => {
    lines.push(`${title} in MiB, mean over the hour (processes of one name summed; "n" how many; "lasting" all but the web processes); CPU % of one core, mean`);
    const head = ['hour'.padEnd(5), ...names.map((n) => n.padStart(20)), 'lasting'.padStart(8), 'CPU %'.padStart(7)];
    lines.push(head.join(' '));
    for (const { hour, samples } of byHour(result.samples)) {
      const cells = names.map((name) => {
        const kib = mean(samples.map((s) => s.procs.filter((p) => p.name === name).reduce((a, p) => a + p[key], 0)));
        const n = Math.max(...samples.map((s) => s.procs.filter((p) => p.name === name).length));
        return `${mib(kib)} (${n})`.padStart(20);
      });
      const cpu = mean(samples.map((s) => s.procs.reduce((a, p) => a + p.cpu, 0)));
      lines.push([String(hour).padEnd(5), ...cells, mib(mean(samples.map((s) => total(s, key)))).padStart(8), cpu.toFixed(2).padStart(7)].join(' '));
    }
  };
  table('PSS', 'pss');
  lines.push('');
  table('Own memory (anonymous and shared-memory PSS)', 'own');
  const g = growth(result.samples);
  lines.push('');
  const own = growth(result.samples, 'own');
  const percent = (x) => (Number.isNaN(x) ? 'n/a (under two hours)' : `${x.toFixed(1)} %`);
  lines.push(`PSS growth of the lasting processes, first hour to last: ${percent(g)}`);
  lines.push(`own memory growth of the lasting processes, first hour to last: ${percent(own)}`);
  lines.push(`web processes while the pet is home, each hour from the warm-up on: ${result.webProcesses.join(' ') || 'n/a'}`);
  lines.push(`errors reported: ${result.errors.length ? '' : 'none'}`);
  for (const e of result.errors) lines.push(`  ${e}`);
  lines.push(`stuck: ${result.stuck ?? 'no'}`);
  const ok = !Number.isNaN(g) && g <= 5 && !result.errors.length && !result.stuck;
  lines.push(`verdict: ${ok ? 'PASS' : 'FAIL'} (goal: growth ≤ 5 %, no errors, nothing stuck)`);
  return { text: lines.join('\n'), ok };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const result = await soak({
    hours: Number(arg('hours', 8)),
    speed: Number(arg('speed', 30)),
    ...(arg('host') ? { program: resolve(arg('host')) } : {}),
    skip: (arg('skip', '') ?? '').split(',').filter(Boolean),
    ...(arg('endings') ? { endings: arg('endings').split(',').filter(Boolean) } : {}),
    log: (line) => console.log(line),
  });
  const { text, ok } = report(result);
  console.log(`\n${text}`);
  if (arg('json')) writeFileSync(arg('json'), JSON.stringify(result, null, 1) + '\n');
  process.exitCode = ok ? 0 : 1;
}
