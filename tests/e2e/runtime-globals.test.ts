// The runtime overlay script on nothing but what the host's script runtime gives a script:
// the language's own objects, timers, performance.now, console and the bridge. A script that
// reached for a document, storage, an address, an image or audio fails here, where Chromium
// would have lent it one.
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { runtimeScript } from './support';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'on', autoQuiet: true, strict: false,
};
const screen = {
  name: 'A', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1280, height: 720 },
  workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 720 } },
};
const replies: Record<string, unknown> = {
  get_settings: settings,
  system_status: { idleSecs: 0, fullscreen: false, inCall: false },
  'window.cursor_position': { x: 300, y: 400 },
  'window.display_at': screen,
  'window.primary_display': screen,
};

/** Timers on a clock the test steps; a callback that throws fails the test. */
function steppedTimers() {
  let nowMs = 0;
  let nextId = 1;
  const timers = new Map<number, { atMs: number; run: () => void; everyMs: number | null }>();
  const add = (run: () => void, delayMs = 0, everyMs: number | null = null) => {
    timers.set(nextId, { atMs: nowMs + Math.max(0, delayMs), run, everyMs });
    return nextId++;
  };
  return {
    now: () => nowMs,
    globals: {
      setTimeout: (run: () => void, delayMs?: number) => add(run, delayMs),
      setInterval: (run: () => void, delayMs?: number) => add(run, delayMs, Math.max(1, delayMs ?? 0)),
      clearTimeout: (id: number) => timers.delete(id),
      clearInterval: (id: number) => timers.delete(id),
    },
    async runFor(ms: number) {
      const end = nowMs + ms;
      for (;;) {
        // Promise callbacks of the last timer first, as an event loop runs them.
        await new Promise((done) => setImmediate(done));
        const due = [...timers.entries()].filter(([, t]) => t.atMs <= end).sort(([, a], [, b]) => a.atMs - b.atMs)[0];
        if (!due) break;
        const [id, timer] = due;
        nowMs = Math.max(nowMs, timer.atMs);
        if (timer.everyMs === null) timers.delete(id);
        else timer.atMs += timer.everyMs;
        timer.run();
      }
      nowMs = end;
    },
  };
}

describe('runtime overlay script', () => {
  it('starts, keeps time, draws and chases the pointer on the runtime\'s globals alone', async () => {
    const clock = steppedTimers();
    const calls: Array<{ name: string; args: unknown }> = [];
    const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
    const bridge = {
      invoke: (name: string, args: unknown) => {
        calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
        return Promise.resolve(replies[name] ?? null);
      },
      listen: (name: string, handler: (e: { event: string; payload: unknown }) => void) => {
        listeners.set(name, handler);
        return () => listeners.delete(name);
      },
      dispatch: () => undefined,
    };
    const logged: unknown[] = [];
    const context: Record<string, unknown> = {
      ...clock.globals,
      performance: { now: clock.now },
      console: { log: (...a: unknown[]) => logged.push(a), warn: (...a: unknown[]) => logged.push(a), error: (...a: unknown[]) => logged.push(a) },
      __TABBYNAP__: bridge,
    };
    context.window = context;
    runInNewContext(runtimeScript(), context);
    await clock.runFor(3000);
    const named = (name: string) => calls.filter((c) => c.name === name);
    expect(named('set_tray_status').at(-1)!.args).toEqual({ text: '29:57', paused: false });
    // A sleeping pet's pictures, ten a second, go to the host a stretch at a time.
    const frames = named('window.draw_pet').flatMap((c) => (c.args as { frames: unknown[] }).frames);
    expect(frames.length).toBeGreaterThanOrEqual(30);
    expect((context.tabbynap as { status(): string }).status()).toBe('29:57');

    // A reminder with the voice on, the pet's picture from the host's rough measure of text.
    const handle = context.tabbynap as { remindNow(): void; brain: { pet: { state: string } } };
    handle.remindNow();
    for (let s = 0; s < 20 && handle.brain.pet.state !== 'grab'; s++) await clock.runFor(1000);
    expect(handle.brain.pet.state).toBe('grab');
    expect(named('voice.play')).toEqual([{ name: 'voice.play', args: { species: 'cat' } }]);
    expect(named('window.open_page')).toHaveLength(1);
    expect(logged).toEqual([]);
  });
});
