// The real program on a desktop session that answers over D-Bus (stand-in services from
// tests/tools/fake_desktop.cc on the session's private bus): idle time from the session's own
// idle monitor rather than the X server, a locked screen reported as time away, and Do Not
// Disturb — the notification server's or GNOME's — keeping the pet quiet as a call does.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { afterEach, describe, expect, it } from 'vitest';
import { buildDir, pageReady, startHost, startSession, waitFor, type Host, type Session } from './harness';

const fakeDesktopPath = join(buildDir, 'tests', 'tabbynap-fake-desktop');

interface Status {
  idleSecs: number | null;
  fullscreen: boolean;
  inCall: boolean;
  doNotDisturb: boolean;
}

/** The stand-in services; `send` resolves once the command's signals are on the bus. */
interface FakeDesktop {
  send(command: string): Promise<void>;
  stop(): void;
}

async function startFakeDesktop(session: Session, services: string[]): Promise<FakeDesktop> {
  const child: ChildProcess = spawn(fakeDesktopPath, services, { env: session.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines: Interface = createInterface({ input: child.stdout! });
  const waiting: ((line: string) => void)[] = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const next = () => new Promise<string>((ok) => waiting.push(ok));
  expect(await next()).toBe('ready');
  return {
    async send(command) {
      const answer = next();
      child.stdin!.write(`${command}\n`);
      expect(await answer).toBe('done');
    },
    stop: () => void child.kill('SIGTERM'),
  };
}

let session: Session | undefined;
let host: Host | undefined;
let fake: FakeDesktop | undefined;

afterEach(async () => {
  await host?.stop();
  fake?.stop();
  await session?.close();
  host = undefined;
  fake = undefined;
  session = undefined;
});

const status = async () =>
  (await host!.evaluate('pet', "return await window.__TABBYNAP__.invoke('system_status', {})")) as Status;

describe('the desktop session', () => {
  it("takes idle time from the session's idle monitor and counts a locked screen as time away", async () => {
    session = await startSession();
    fake = await startFakeDesktop(session, ['--mutter', '--gnome-screensaver']);
    // Ten minutes without input by the session's count; the X server saw input just now.
    await fake.send('idle 600000');
    host = startHost(session, { driver: true });
    await pageReady(host, 'pet');
    const idle = await waitFor(async () => {
      const { idleSecs } = await status();
      return idleSecs !== null && idleSecs >= 600 ? idleSecs : undefined;
    }, 10_000, 'the idle monitor\'s count');
    expect(idle).toBeLessThan(660);

    await fake.send('idle 0');
    await waitFor(async () => ((await status()).idleSecs! < 5 ? true : undefined), 10_000, 'input again');
    await fake.send('lock');
    await new Promise((r) => setTimeout(r, 3_000));
    // The password typed at the lock screen is input: the count starts again at the unlock.
    await fake.send('idle 0');
    await fake.send('unlock');
    await new Promise((r) => setTimeout(r, 1_000));
    expect((await status()).idleSecs).toBeGreaterThanOrEqual(3);
  });

  it('tells Do Not Disturb, from the notification server or GNOME, apart from a call', async () => {
    session = await startSession();
    // GNOME's switch lives in its settings; a key file of the session's own stands in for dconf.
    const keyfile = join(session.env.XDG_CONFIG_HOME!, 'glib-2.0', 'settings', 'keyfile');
    mkdirSync(join(keyfile, '..'), { recursive: true });
    const banners = (shown: boolean) =>
      writeFileSync(keyfile, `[org/gnome/desktop/notifications]\nshow-banners=${String(shown)}\n`);
    banners(false);
    fake = await startFakeDesktop(session, ['--notifications']);
    host = startHost(session, {
      driver: true, env: { XDG_CURRENT_DESKTOP: 'ubuntu:GNOME', GSETTINGS_BACKEND: 'keyfile' },
    });
    await pageReady(host, 'pet');
    // No call is on throughout: only the reason to keep quiet comes and goes.
    const quiet = (expected: boolean, what: string) =>
      waitFor(async () => {
        const now = await status();
        return now.doNotDisturb === expected && !now.inCall ? true : undefined;
      }, 10_000, what);

    await quiet(true, 'quiet with GNOME banners off');
    banners(true);
    await quiet(false, 'back with GNOME banners on');
    await fake.send('inhibit on');
    await quiet(true, "quiet with the notification server's Inhibited on");
    await fake.send('inhibit off');
    await quiet(false, "back with the notification server's Inhibited off");
    expect(host.stderr()).toBe('');
  });
});
