// What the desktop tests need of a Wayland session, whichever compositor runs it: the session
// for the program under test (its X display is the compositor's XWayland), a way to start
// native clients, a pointer that moves and clicks as a hand would, and pictures of the output
// as shown, native and X windows alike.
import { execFile, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import type { Session } from './harness';

export interface WaylandDesktop {
  name: string;
  screenSize: { w: number; h: number };
  session: Session;
  /** Starts a native client inside the Wayland session; its standard input is closed unless `stdin` is 'pipe'. */
  spawnInSession(cmd: string, args: string[], stdin?: 'ignore' | 'pipe'): ChildProcess;
  pointer: {
    move(x: number, y: number): Promise<void>;
    press(): Promise<void>;
    release(): Promise<void>;
    /** Moves the pointer by (dx, dy) as a mouse does, where the session's pointer can (tabbynap-wl-pointer). */
    by?(dx: number, dy: number): Promise<void>;
  };
  /** The output as shown, 8-bit RGB rows of screenSize.w pixels. */
  screen(): Promise<Buffer>;
  /** Keeps a picture of the output. */
  shoot(path: string): Promise<void>;
  /**
   * The title of the window with the focus, as the compositor knows it, where the test cannot
   * ask the window itself (a seat without a keyboard gives no window the keyboard's focus).
   */
  focusedTitle?(): Promise<string | null>;
}

/** A private D-Bus daemon, as a session's or a stand-in system's bus. */
export function startBus(env: NodeJS.ProcessEnv): Promise<{ address: string; pid: number }> {
  return new Promise((ok, fail) => {
    execFile('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env }, (err, stdout) => {
      if (err) return fail(err);
      const [address, pid] = stdout.trim().split('\n');
      ok({ address, pid: Number(pid) });
    });
  });
}

export function stopBus(bus: { pid: number }): void {
  try {
    process.kill(bus.pid, 'SIGTERM');
  } catch {
    // already gone
  }
}

/** A PNG file as 8-bit RGB rows. */
export function pngRgb(path: string): Promise<Buffer> {
  return new Promise((ok, fail) => {
    execFile('convert', [path, '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 64 << 20 }, (err, out) => {
      if (err) fail(err);
      else ok(out);
    });
  });
}

/**
 * One of the test tools that print "ready" once they can act, then take one command per line
 * and print "ok" once it is done (tests/tools/wl_pointer.cc, gnome_hand.cc). `started`
 * resolves to false when the tool ends before it is ready.
 */
export function startLineTool(child: ChildProcess): {
  started: Promise<boolean>;
  send(command: string): Promise<void>;
  /** The pointer commands all these tools share: "move X Y", "press", "release". */
  pointer: WaylandDesktop['pointer'];
} {
  const answers: ((done: boolean) => void)[] = [];
  let ready: (ok: boolean) => void = () => {};
  const started = new Promise<boolean>((ok) => (ready = ok));
  createInterface({ input: child.stdout! }).on('line', (line) => {
    if (line === 'ready') ready(true);
    else if (line === 'ok') answers.shift()?.(true);
  });
  child.on('exit', () => {
    ready(false);
    for (const answer of answers.splice(0)) answer(false);
  });
  const send = (command: string) => new Promise<void>((ok, fail) => {
    answers.push((done) => (done ? ok() : fail(new Error(`${String(child.spawnfile)} failed at "${command}"`))));
    child.stdin!.write(command + '\n');
  });
  return {
    started,
    send,
    pointer: {
      move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
      press: () => send('press'),
      release: () => send('release'),
    },
  };
}
