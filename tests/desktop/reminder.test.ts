// Reminders from start to end in the real program under Xvfb with a compositor, as the pet
// runs them: its brain in the host's own script runtime, the card a page the pet window loads
// only while a reminder runs. While the pet sleeps the program has no web process; a reminder
// calls out (the voice reaches a PulseAudio server of the session's own), runs to the pointer,
// grabs it and brings the card's page with a web process of its own; a kibble, the hold and
// the user away end one reminder each, after which the card's web process goes; each rest is
// counted where the settings window shows it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  cardReady, cardView, hasCardPage, pageReady, run, startHost, startSession, waitFor, webKitProcessesOf,
  webProcessesOf, type CardView, type Host, type Session,
} from './harness';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 1,
  // Xvfb has no user input, so "active" timing would stop counting after a minute of idle.
  timing: 'wall',
  // The voice only during reminders, as most users have it.
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true, strict: false,
};

/** The brain's time factor while the user is away: a second of idle counts as a minute. */
const AWAY_SPEED = 60;

let session: Session;
let host: Host;
let sound: ChildProcess;

const xdotool = (...args: string[]) => run(session, 'xdotool', args);
const pactl = (...args: string[]) => run(session, 'pactl', args);
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The playback streams of the program's voice on the session's sound server. */
async function voices(): Promise<number> {
  const listed = await pactl('list', 'sink-inputs');
  return (listed.match(/application\.name = "Tabbynap"/g) ?? []).length;
}

/** The sink takes streams but plays none while it is held, so a call stays there to be seen. */
const holdSound = (held: boolean) => pactl('suspend-sink', 'speaker', held ? '1' : '0');

interface BrainView {
  mode: string;
  state: string;
  x: number;
  y: number;
  scale: number;
}

const brain = async () => (await host.evaluate('pet', `
  const t = window.tabbynap, p = t.brain.pet;
  return { mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale };`)) as BrainView;

const webKitNames = () => webKitProcessesOf(host.process.pid!).map((p) => p.name);

beforeAll(async () => {
  session = await startSession();
  sound = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes',
    '-L', 'module-native-protocol-unix', '-L', 'module-null-sink sink_name=speaker'], { env: session.env, stdio: 'ignore' });
  await waitFor(() => pactl('info').then(() => true), 20_000, 'the sound server');
  await pactl('set-default-sink', 'speaker');
  await holdSound(true);
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
  host = startHost(session, { driver: true });
  await pageReady(host, 'pet');
}, 90_000);

afterAll(async () => {
  await host?.stop();
  sound?.kill();
  await session?.close();
});

type Ending = 'feed' | 'hold' | 'away';

/** Ends the reminder whose card shows `card` as a hand (or its absence) would. */
async function end(how: Ending, card: CardView): Promise<void> {
  if (how === 'feed') {
    const bag = card.bag!;
    await xdotool('mousemove', String(Math.round(bag.x)), String(Math.round(bag.y)));
    await pause(400);
    await xdotool('mousedown', '1');
    await pause(200);
    // The mouth: a little above the feet of the pet hanging where it was.
    const v = await brain();
    const mouth = { x: Math.round(v.x), y: Math.round(v.y - 20 * v.scale) };
    for (let i = 1; i <= 8; i++) {
      await xdotool('mousemove', String(Math.round(bag.x + ((mouth.x - bag.x) * i) / 8)),
        String(Math.round(bag.y + ((mouth.y - bag.y) * i) / 8)));
      await pause(40);
    }
    await xdotool('mouseup', '1');
    await waitFor(async () => (await brain()).state === 'eat', 5_000, 'the pet eating');
  } else if (how === 'hold') {
    const hold = card.hold!;
    await xdotool('mousemove', String(Math.round(hold.x)), String(Math.round(hold.y)));
    await pause(600);
    await xdotool('mousedown', '1');
    await pause(2400);
    await xdotool('mouseup', '1');
    await waitFor(async () => !['grab', 'regrab'].includes((await brain()).state), 5_000, 'the hold to end the reminder');
  } else {
    // No input from here: a second of it is the whole one-minute break.
    await host.evaluate('pet', `window.tabbynap.setSpeed(${AWAY_SPEED}); return null;`);
    await waitFor(async () => (await brain()).state === 'rest', 30_000, 'the pet asleep on the pointer');
    await host.evaluate('pet', 'window.tabbynap.setSpeed(1); return null;');
    // Back: the pet wakes and goes home.
    await xdotool('mousemove_relative', '5', '5');
    await waitFor(async () => (await brain()).state !== 'rest', 10_000, 'the pet to notice the user back');
  }
}

describe('while the pet sleeps', () => {
  it('the program has no WebKit process and the pet window no page, from the start', async () => {
    await waitFor(async () => (await brain()).state === 'sleep', 30_000, 'the pet asleep');
    expect(webKitNames()).toEqual([]);
    expect(await hasCardPage(host)).toBe(false);
    expect(await voices()).toBe(0);
  });
});

describe('a reminder', () => {
  /** The web process of the card before, to tell a fresh one from it. */
  let lastCardProcess: number | undefined;

  it.each<[Ending]>([['feed'], ['hold'], ['away']])(
    'calls, runs, grabs the pointer and brings the card\'s page; ends by %s, and its web process goes',
    async (how) => {
      await waitFor(async () => (await brain()).mode === 'free', 30_000, 'the pet home');
      await waitFor(async () => !(await hasCardPage(host)), 10_000, 'no page in the pet window');
      await xdotool('mousemove', '640', '400');
      await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
      // The call as the reminder sets off reaches the sound server.
      await waitFor(async () => (await voices()) > 0, 10_000, 'the voice on the sound server');
      const card = await cardReady(host);
      const held = await brain();
      expect(held).toMatchObject({ mode: 'remind', state: 'grab' });
      // The status is worked out once a second: a pet that reaches the pointer within that
      // second holds it before the status says so.
      await waitFor(async () => (await host.evaluate('pet', 'return window.tabbynap.status()')) === '休息時間' || undefined,
        3_000, 'the status to say it is time for a break');
      const web = webProcessesOf(host.process.pid!);
      expect(web).toHaveLength(1);
      expect(web[0]).not.toBe(lastCardProcess);
      lastCardProcess = web[0];

      await end(how, card);
      await waitFor(async () => (await cardView(host)) === null, 5_000, 'the card hidden');
      // The page, and its web process with it, a few seconds after the card.
      await waitFor(async () => !(await hasCardPage(host)), 10_000, "the card's page gone");
      await waitFor(() => webProcessesOf(host.process.pid!).length === 0, 10_000, "the card's web process gone");
      await waitFor(async () => (await brain()).mode === 'free', 30_000, 'the pet home');
      // What the pet called out plays, and goes.
      await holdSound(false);
      await waitFor(async () => (await voices()) === 0, 10_000, 'the voice played out');
      await holdSound(true);
    }, 120_000);

  it('counts each rest for today, and the settings window\'s web process ends with it', async () => {
    await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
    await pageReady(host, 'settings');
    // Empty until the page has the host's count.
    await waitFor(async () => (await host.evaluate('settings', "return document.getElementById('rests').textContent")) || undefined,
      10_000, 'the rest count shown');
    expect(await host.evaluate('settings', "return document.getElementById('rests').textContent")).toBe('3');
    await host.close('settings');
    await waitFor(() => webProcessesOf(host.process.pid!).length === 0, 10_000, 'no web process');
    expect(await hasCardPage(host)).toBe(false);
  });
});
