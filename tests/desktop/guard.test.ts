// One running copy per user, with the real program: later copies hand over and exit 0, the
// running copy brings up its settings window, and a socket file left by a crashed copy does
// not stop the next start.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  defaults, guardSocketPath, mapState, petWindows, startHost, startSession, trayItemOf, trayItems, waitFor, windowsTitled,
  type Host, type Session,
} from './harness';

let session: Session | undefined;
const hosts: Host[] = [];

afterEach(async () => {
  for (const host of hosts.splice(0)) await host.stop();
  await session?.close();
  session = undefined;
});

// A later run: the settings file is there, so no settings window opens by itself.
async function laterRunSession(): Promise<Session> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  return session;
}

function launch(s: Session, args?: string[]): Host {
  const host = startHost(s, { args });
  hosts.push(host);
  return host;
}

// A later copy should be gone well before it could have opened anything.
async function exitsWithin(host: Host, ms: number): Promise<number | null> {
  return Promise.race([
    host.exited,
    new Promise<never>((_, fail) => setTimeout(() => fail(new Error(`still running after ${ms} ms:
${host.stderr()}`)), ms)),
  ]);
}

const settingsWindows = (s: Session) => windowsTitled(s, '喵歇站 設定');

describe('a later copy', () => {
  it('hands over and exits 0; the running copy opens its settings window, then only brings it forward', async () => {
    const s = await laterRunSession();
    const first = launch(s);
    await trayItemOf(s, first.process.pid!);
    await waitFor(async () => (await petWindows(s)).length === 1, 60_000, 'the pet window');
    expect(await settingsWindows(s)).toEqual([]);

    const second = launch(s);
    expect(await exitsWithin(second, 10_000)).toBe(0);
    expect(second.stderr()).toBe('');
    const [settings] = await waitFor(async () => {
      const ids = await settingsWindows(s);
      return ids.length ? ids : undefined;
    }, 60_000, 'the settings window of the running copy');
    // The window is named before the toolkit maps it: a look at once may find it unmapped.
    await waitFor(async () => (await mapState(s, settings)) === 'IsViewable', 10_000, 'the settings window shown');
    // Still one tray item and one pet, both of the first copy.
    expect(await trayItems(s)).toEqual([{ name: expect.any(String), pid: first.process.pid }]);
    expect(await petWindows(s)).toHaveLength(1);

    // A third copy, with arguments the program must not act on.
    const third = launch(s, ['--quit', '/etc/passwd', 'settings']);
    expect(await exitsWithin(third, 10_000)).toBe(0);
    // Give the running copy time to act on the handover before looking for a second window:
    // its tray answering after the handover means its main loop went past it.
    await new Promise((r) => setTimeout(r, 1_000));
    await trayItemOf(s, first.process.pid!);
    expect(await settingsWindows(s)).toEqual([settings]);
    expect(await mapState(s, settings)).toBe('IsViewable');
    expect(await trayItems(s)).toEqual([{ name: expect.any(String), pid: first.process.pid }]);
    expect(await petWindows(s)).toHaveLength(1);
    expect(first.process.exitCode).toBeNull();
  });
});

describe('copies of one user on one display', () => {
  it('meet whatever the rest of their environment says', async () => {
    const s = await laterRunSession();
    const first = launch(s);
    await trayItemOf(s, first.process.pid!);
    const elsewhere = join(s.home, 'other-run');
    mkdirSync(elsewhere, { mode: 0o700 });
    const withoutRuntime = { ...s.env };
    delete withoutRuntime.XDG_RUNTIME_DIR;
    for (const env of [{ ...s.env, XDG_RUNTIME_DIR: elsewhere }, withoutRuntime, { ...s.env, TMPDIR: elsewhere }]) {
      const later = launch({ ...s, env });
      expect(await exitsWithin(later, 10_000)).toBe(0);
    }
    expect(await trayItems(s)).toEqual([{ name: expect.any(String), pid: first.process.pid }]);
    expect(await petWindows(s)).toHaveLength(1);
  });
});

describe('a leftover socket file', () => {
  it('from a copy that ended abnormally does not stop the next start', async () => {
    const s = await laterRunSession();
    const path = guardSocketPath(s);
    rmSync(path, { force: true });
    // A bound socket whose process is gone: the file stays, nobody listens.
    execFileSync('python3', ['-c',
      'import socket,sys; x=socket.socket(socket.AF_UNIX); x.bind(sys.argv[1]); x.close()', path]);
    expect(existsSync(path)).toBe(true);
    expect(() => execFileSync('python3', ['-c',
      'import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])', path], { stdio: 'ignore' })).toThrow();

    const first = launch(s);
    await trayItemOf(s, first.process.pid!);
    await waitFor(async () => (await petWindows(s)).length === 1, 60_000, 'the pet window');
    expect(first.process.exitCode).toBeNull();
    // It is the running copy now: a later copy reaches it there.
    const second = launch(s);
    expect(await exitsWithin(second, 10_000)).toBe(0);
    await waitFor(async () => (await settingsWindows(s)).length === 1, 60_000, 'the settings window');
    expect(await trayItems(s)).toEqual([{ name: expect.any(String), pid: first.process.pid }]);
  });
});
