// The self-update of an installed copy, end to end: a copy installed from a release tarball of
// tools/release.sh checks a loopback HTTPS server a second after it starts, and either swaps in
// the newer signed release and hands over to it, or refuses it and keeps running untouched.
//
// The programs are build/tests/tabbynap-update-<version>: the real program with the update
// server's address, its certificate authority and the release key of this build folder built
// in (tests/CMakeLists.txt makes them). The server listens on the port built into them.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  closeSync, constants, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync,
  readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  buildDir, defaults, petWindows, programPath, repoRoot, startHost, startSession, trayClick, trayItemOf, trayItems,
  trayMenu, waitFor, type Host, type Session,
} from './harness';

const fixtures = join(buildDir, 'tests', 'update-fixtures');
const port = (JSON.parse(readFileSync(join(fixtures, 'server.json'), 'utf8')) as { port: number }).port;
const urlBase = `https://127.0.0.1:${port}`;
const releaseKey = join(fixtures, 'release.key');
const programOf = (version: string) => join(buildDir, 'tests', `tabbynap-update-${version}`);

/** A folder as tools/release.sh writes it: the tarball, its .minisig and latest.json. */
interface Release {
  dir: string;
  tarball: string;
}

interface Releases {
  installed: Release;
  newer: Release;
  tampered: Release;
  otherKey: Release;
  older: Release;
  notExecutable: Release;
  otherMachine: Release;
}

// Not named like the updater's own temporary files, which a copy clears from its $TMPDIR.
const work = mkdtempSync(join(tmpdir(), 'tabbynap-e2e-update-'));
let releases: Releases;

function release(version: string, name: string, key = releaseKey): Release {
  const dir = join(work, name);
  execFileSync(join(repoRoot, 'tools', 'release.sh'), [
    '--version', version, '--secret-key', key, '--url-base', urlBase, '--out', dir,
    '--build-dir', buildDir, '--program', programOf(version),
  ], { stdio: 'pipe', timeout: 120_000 });
  const manifest = JSON.parse(readFileSync(join(dir, 'latest.json'), 'utf8')) as {
    platforms: Record<string, { url: string }>;
  };
  const [entry] = Object.values(manifest.platforms);
  return { dir, tarball: basename(entry.url) };
}

/**
 * `from`'s archive unpacked, its bundle (under the archive's top folder) changed by `change`,
 * packed again; the manifest gives the new size, and the archive is signed again unless
 * `resign` is false.
 */
function repacked(from: Release, name: string, change: (bundle: string) => void, resign = true): Release {
  const dir = join(work, name);
  cpSync(from.dir, dir, { recursive: true });
  const unpacked = join(work, `${name}-unpacked`);
  mkdirSync(unpacked);
  const archive = join(dir, from.tarball);
  execFileSync('tar', ['-xzf', archive, '-C', unpacked]);
  const [top] = readdirSync(unpacked);
  change(join(unpacked, top));
  execFileSync('tar', ['--sort=name', '--owner=0', '--group=0', '--numeric-owner', '--mtime=@0', '-C', unpacked,
    '-czf', archive, top]);
  rmSync(unpacked, { recursive: true });
  const manifestPath = join(dir, 'latest.json');
  const manifest = JSON.parse(readFileSync(manifestPath, 'utf8')) as {
    platforms: Record<string, { signature: string; size: number }>;
  };
  if (resign) {
    rmSync(`${archive}.minisig`);
    execFileSync('minisign', ['-S', '-s', releaseKey, '-m', archive, '-t', `tabbynap ${name}`], { stdio: 'pipe' });
  }
  for (const entry of Object.values(manifest.platforms)) {
    entry.size = lstatSync(archive).size;
    if (resign) entry.signature = readFileSync(`${archive}.minisig`).toString('base64');
  }
  writeFileSync(manifestPath, JSON.stringify(manifest, null, 2));
  return { dir, tarball: from.tarball };
}

beforeAll(() => {
  for (const version of ['0.1.0', '0.2.0', '0.3.0']) {
    if (!existsSync(programOf(version))) throw new Error(`${programOf(version)} is missing: build first (tools/build.sh)`);
  }
  const otherKey = join(work, 'other.key');
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'other.pub'), '-s', otherKey], { stdio: 'pipe' });
  const newer = release('0.3.0', 'newer');
  const program = (bundle: string) => join(bundle, 'bin', 'tabbynap');
  releases = {
    installed: release('0.2.0', 'installed'),
    newer,
    // A well-formed release all the same: only the signature can stop it.
    tampered: repacked(newer, 'tampered', (bundle) => writeFileSync(join(bundle, 'added.txt'), 'not signed\n'), false),
    otherKey: release('0.3.0', 'other-key', otherKey),
    older: release('0.1.0', 'older'),
    // release.sh makes its program executable and checks that it runs: these are packed anew.
    notExecutable: repacked(newer, 'not-executable', (bundle) => execFileSync('chmod', ['0644', program(bundle)])),
    otherMachine: repacked(newer, 'aarch64', (bundle) => {
      const bytes = readFileSync(program(bundle));
      bytes.writeUInt16LE(0xb7, 18); // e_machine: EM_AARCH64
      writeFileSync(program(bundle), bytes);
    }),
  };
}, 120_000);

afterAll(() => rmSync(work, { recursive: true, force: true }));

interface Served {
  /** Every request in order, `done` once its answer was handed to the network. */
  requests: { path: string; accept: string; done: boolean }[];
  close(): Promise<void>;
}

/**
 * The update server on the built-in port, serving `release`'s manifest and archive; with
 * `stall`, half the archive and then nothing more until the client goes away.
 */
async function serve(release: Release, opts: { stall?: boolean } = {}): Promise<Served> {
  const files = new Map([
    ['/latest.json', readFileSync(join(release.dir, 'latest.json'))],
    [`/${release.tarball}`, readFileSync(join(release.dir, release.tarball))],
  ]);
  const requests: Served['requests'] = [];
  const server = createServer({
    cert: readFileSync(join(fixtures, 'server.pem')),
    key: readFileSync(join(fixtures, 'server.key')),
  }, (req, res) => {
    const entry = { path: req.url ?? '', accept: req.headers.accept ?? '', done: false };
    requests.push(entry);
    res.on('finish', () => (entry.done = true));
    const body = files.get(entry.path);
    if (body && opts.stall && entry.path !== '/latest.json') {
      res.writeHead(200, { 'Content-Length': body.length }).write(body.subarray(0, body.length / 2));
    } else if (body) {
      res.writeHead(200, { 'Content-Length': body.length }).end(body);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', ok);
  });
  return {
    requests,
    close: () => new Promise<void>((ok) => {
      server.closeAllConnections();
      server.close(() => ok());
    }),
  };
}

/** Paths under `dir` with their kind, mode and content hash. */
function snapshot(dir: string, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    const stat = lstatSync(path);
    const key = prefix + name;
    if (stat.isDirectory()) {
      out[`${key}/`] = stat.mode.toString(8);
      Object.assign(out, snapshot(path, `${key}/`));
    } else if (stat.isSymbolicLink()) {
      out[key] = `-> ${readlinkSync(path)}`;
    } else {
      out[key] = `${stat.mode.toString(8)} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`;
    }
  }
  return out;
}

let session: Session | undefined;
let host: Host | undefined;
let served: Served | undefined;
let scratch: string | undefined;
// Copies that a hand-over started: not children of ours.
const handedOver: number[] = [];

afterEach(async () => {
  for (const pid of handedOver.splice(0)) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      continue; // already gone
    }
    await waitFor(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '),
      30_000, `copy ${pid} to end`).catch(() => process.kill(pid, 'SIGKILL'));
  }
  await host?.stop();
  await served?.close();
  await session?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  host = served = session = scratch = undefined;
});

interface Installed {
  apps: string;
  bundle: string;
  program: string;
  /** $TMPDIR of the running copy. */
  tmp: string;
}

/** A later run (settings in place) of 0.2.0 unpacked from its release tarball into a folder of its own, started. */
async function startInstalled(offered: Release, opts: { stall?: boolean } = {}): Promise<Installed & { host: Host }> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  scratch = mkdtempSync(join(work, 'run-'));
  const apps = join(scratch, 'apps');
  const bundle = join(apps, 'tabbynap-0.2.0');
  const tmp = join(scratch, 'tmp');
  mkdirSync(apps, { recursive: true });
  mkdirSync(tmp);
  execFileSync('tar', ['-xzf', join(releases.installed.dir, releases.installed.tarball), '-C', apps]);
  served = await serve(offered, opts);
  const program = join(bundle, 'bin', 'tabbynap');
  host = startHost(session, { program, env: { TMPDIR: tmp } });
  return { apps, bundle, program, tmp, host };
}

/** What an update has beside the installed copy or in the temporary folder. */
const leftovers = (at: Installed) => [
  ...readdirSync(at.apps).filter((n) => n !== basename(at.bundle)), ...readdirSync(at.tmp),
];

describe('an installed copy offered a newer signed release', () => {
  it('puts it in place of itself, and the new copy starts and takes over', async () => {
    const at = await startInstalled(releases.newer);
    const s = session!;
    const oldPid = at.host.process.pid!;
    await trayItemOf(s, oldPid);

    // The old copy ends once the new one has said it started.
    const code = await waitFor(async () => (at.host.process.exitCode ?? at.host.process.signalCode) ?? undefined,
      120_000, `the old copy to hand over:\n${at.host.stderr()}`);
    expect(code).toBe(0);
    const item = await waitFor(async () => {
      const items = await trayItems(s);
      return items.length === 1 && items[0].pid !== oldPid ? items[0] : undefined;
    }, 60_000, 'the tray item of the new copy');
    handedOver.push(item.pid);
    expect(readlinkSync(`/proc/${item.pid}/exe`)).toBe(at.program);
    expect(execFileSync(at.program, ['--version'], { encoding: 'utf8' })).toBe('0.3.0\n');
    expect(readFileSync(at.program).equals(readFileSync(programOf('0.3.0')))).toBe(true);
    await waitFor(async () => (await petWindows(s)).length === 1, 60_000, 'the pet window of the new copy');

    expect(readdirSync(at.apps)).toEqual(['tabbynap-0.2.0']);
    expect(readdirSync(at.tmp)).toEqual([]);
    expect(JSON.parse(readFileSync(s.settingsFile, 'utf8'))).toEqual(defaults);
    expect(served!.requests.slice(0, 2).map((r) => [r.path, r.accept])).toEqual([
      ['/latest.json', 'application/json'],
      [`/${releases.newer.tarball}`, 'application/octet-stream'],
    ]);
    // The new copy may check too; it finds nothing newer than itself.
    expect(served!.requests.filter((r) => r.path !== '/latest.json')).toHaveLength(1);
  });
});

describe('an installed copy offered a release it must refuse', () => {
  it.each([
    { what: 'an archive changed after it was signed', offered: () => releases.tampered, downloads: true },
    { what: 'a release signed with another key', offered: () => releases.otherKey, downloads: true },
    { what: 'an older version', offered: () => releases.older, downloads: false },
    { what: 'a release whose program is not executable', offered: () => releases.notExecutable, downloads: true },
    { what: 'a release whose program is for aarch64', offered: () => releases.otherMachine, downloads: true },
  ])('keeps running untouched and leaves nothing behind: $what', async ({ offered, downloads }) => {
    const at = await startInstalled(offered());
    const s = session!;
    const before = snapshot(at.bundle);
    const pid = at.host.process.pid!;
    const tray = await trayItemOf(s, pid);

    const last = downloads ? `/${offered().tarball}` : '/latest.json';
    await waitFor(() => served!.requests.some((r) => r.path === last && r.done), 60_000, `the request for ${last}`);
    // The download's file stays until the job is done with the release, whatever became of it.
    await waitFor(() => leftovers(at).length === 0, 60_000, `the job to finish (left: ${leftovers(at).join(', ')})`);
    // Time for a swap or a restart to show, had the job gone on.
    await new Promise((r) => setTimeout(r, 2_000));

    expect(at.host.process.exitCode, at.host.stderr()).toBeNull();
    expect(at.host.process.signalCode).toBeNull();
    expect(await trayItems(s)).toEqual([{ name: tray, pid }]);
    expect(snapshot(at.bundle)).toEqual(before);
    expect(execFileSync(at.program, ['--version'], { encoding: 'utf8' })).toBe('0.2.0\n');
    expect(leftovers(at)).toEqual([]);
    expect(served!.requests.map((r) => r.path)).toEqual(downloads ? ['/latest.json', last] : ['/latest.json']);
  });
});

describe('an installed copy quit while an update comes in', () => {
  it('leaves no part of the download behind', async () => {
    const at = await startInstalled(releases.newer, { stall: true });
    const s = session!;
    const item = await trayItemOf(s, at.host.process.pid!);
    const partial = await waitFor(() => readdirSync(at.tmp).find((name) => lstatSync(join(at.tmp, name)).size > 0),
      60_000, 'part of the archive on disk');
    expect(partial).toMatch(/^tabbynap-update-/);

    const quit = (await trayMenu(s, item)).find((e) => e.props.label === '結束喵歇站')!.id;
    await trayClick(s, item, quit).catch(() => {}); // the reply may not come before the end
    expect(await at.host.exited).toBe(0);
    expect(leftovers(at)).toEqual([]);
  });
});

/** Where a user keeps a release tarball and unpacks it as the README says, beside files of their own. */
interface Downloads {
  folder: string;
  program: string;
  /** The user's own files (and the tarball), with their contents. */
  mine(): Record<string, string>;
}

async function startUnpackedIn(offered: Release, change?: (bundle: string) => void): Promise<Downloads & { host: Host }> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  scratch = mkdtempSync(join(work, 'user-'));
  const folder = join(scratch, 'Downloads');
  const tmp = join(scratch, 'tmp');
  mkdirSync(join(folder, 'taxes-2026'), { recursive: true });
  mkdirSync(tmp);
  writeFileSync(join(folder, 'holiday.jpg'), 'a picture of the sea');
  writeFileSync(join(folder, 'taxes-2026', 'receipt.pdf'), 'a receipt');
  const tarball = join(folder, releases.installed.tarball);
  cpSync(join(releases.installed.dir, releases.installed.tarball), tarball);
  const before = snapshot(folder);
  execFileSync('tar', ['-xzf', tarball, '-C', folder]);
  const unpacked = readdirSync(folder).filter((name) => !(name in before) && !(`${name}/` in before));
  const program = [join(folder, 'bin', 'tabbynap'), ...unpacked.map((name) => join(folder, name, 'bin', 'tabbynap'))]
    .find((path) => existsSync(path));
  if (!program) throw new Error(`no program among ${unpacked.join(', ')}`);
  change?.(join(program, '..', '..'));
  served = await serve(offered);
  host = startHost(session, { program, env: { TMPDIR: tmp } });
  const mine = () => Object.fromEntries(Object.entries(snapshot(folder)).filter(([path]) => path in before));
  return { folder, program, mine, host };
}

describe('a copy unpacked among the user\'s own files', () => {
  it('updates its own folder and nothing else', async () => {
    const at = await startUnpackedIn(releases.newer);
    const s = session!;
    const mine = at.mine();
    expect(Object.keys(mine)).toEqual([
      'holiday.jpg', releases.installed.tarball, 'taxes-2026/', 'taxes-2026/receipt.pdf',
    ]);
    const oldPid = at.host.process.pid!;
    await trayItemOf(s, oldPid);

    await waitFor(async () => (at.host.process.exitCode ?? at.host.process.signalCode) ?? undefined,
      120_000, `the old copy to hand over:\n${at.host.stderr()}`);
    const item = await waitFor(async () => {
      const items = await trayItems(s);
      return items.length === 1 && items[0].pid !== oldPid ? items[0] : undefined;
    }, 60_000, 'the tray item of the new copy');
    handedOver.push(item.pid);
    expect(execFileSync(at.program, ['--version'], { encoding: 'utf8' })).toBe('0.3.0\n');
    expect(at.mine()).toEqual(mine);
  });

  it('refuses to update a folder that holds a file of the user\'s, and says why', async () => {
    const at = await startUnpackedIn(releases.newer, (bundle) => writeFileSync(join(bundle, 'notes.txt'), 'mine'));
    const s = session!;
    const bundle = join(at.program, '..', '..');
    const before = snapshot(bundle);
    const pid = at.host.process.pid!;
    const tray = await trayItemOf(s, pid);

    await waitFor(() => at.host.stderr().includes('notes.txt'), 60_000,
      `a reason naming notes.txt in the log:\n${at.host.stderr()}`);
    // Time for a swap or a restart to show, had the job gone on.
    await new Promise((r) => setTimeout(r, 2_000));

    expect(at.host.stderr()).toMatch(/update/);
    expect(at.host.process.exitCode, at.host.stderr()).toBeNull();
    expect(await trayItems(s)).toEqual([{ name: tray, pid }]);
    expect(snapshot(bundle)).toEqual(before);
    expect(execFileSync(at.program, ['--version'], { encoding: 'utf8' })).toBe('0.2.0\n');
    expect(served!.requests.filter((r) => r.path !== '/latest.json')).toEqual([]);
  });
});

/** The processes, other than this one, that hold `path` open. */
function holdersOf(path: string): number[] {
  const holders: number[] = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    let fds: string[];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue; // gone, or not ours
    }
    if (fds.some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === path;
      } catch {
        return false;
      }
    })) holders.push(pid);
  }
  return holders;
}

describe('a copy started by a hand-over', () => {
  // The old copy waits for the end of the channel as much as for "started": a WebKit process
  // that kept the channel would hold a failed start off until the patience ran out.
  it('says it started, and keeps the channel from the processes it starts', async () => {
    session = await startSession();
    mkdirSync(session.appConfig, { recursive: true });
    writeFileSync(session.settingsFile, JSON.stringify(defaults));
    scratch = mkdtempSync(join(work, 'channel-'));
    const channel = join(scratch, 'channel');
    execFileSync('mkfifo', [channel]);
    const ours = openSync(channel, constants.O_RDWR | constants.O_NONBLOCK);
    try {
      const child = spawn(programPath, [], {
        env: { ...session.env, TABBYNAP_STARTED_FD: '3' },
        stdio: ['ignore', 'ignore', 'pipe', ours],
      });
      let stderr = '';
      child.stderr!.on('data', (c: Buffer) => (stderr += c.toString()));
      const ended = new Promise((r) => child.once('exit', r));
      try {
        const said = Buffer.alloc(64);
        let text = '';
        await waitFor(() => {
          try {
            text += said.toString('utf8', 0, readSync(ours, said));
          } catch {
            // nothing yet (EAGAIN)
          }
          return text.includes('\n');
        }, 60_000, `"started" on the channel:\n${stderr}`);
        expect(text).toBe('started\n');
        await waitFor(async () => (await petWindows(session!)).length === 1, 60_000, 'the pet window');
        expect(holdersOf(channel)).toEqual([]);
      } finally {
        child.kill('SIGTERM');
        await ended;
      }
    } finally {
      closeSync(ours);
    }
  });
});
