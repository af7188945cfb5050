// The self-update of an installed copy, end to end: a copy installed from a release tarball of
// tools/release.sh checks a loopback HTTPS server a second after it starts, and either swaps in
// the newer signed release and hands over to it, or refuses it and keeps running untouched.
//
// The programs are build/tests/tabbynap-update-<version>: the real program with the update
// server's address, its certificate authority and the release key of this build folder built
// in (tests/CMakeLists.txt makes them). The server listens on the port built into them.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  buildDir, defaults, petWindows, repoRoot, startHost, startSession, trayItemOf, trayItems, waitFor,
  type Host, type Session,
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

/** `from`'s archive unpacked, changed by `change`, packed again; signed again unless `resign` is false. */
function repacked(from: Release, name: string, change: (bundle: string) => void, resign = true): Release {
  const dir = join(work, name);
  cpSync(from.dir, dir, { recursive: true });
  const bundle = join(work, `${name}-bundle`);
  mkdirSync(bundle);
  const archive = join(dir, from.tarball);
  execFileSync('tar', ['-xzf', archive, '-C', bundle]);
  change(bundle);
  execFileSync('tar', ['--sort=name', '--owner=0', '--group=0', '--numeric-owner', '--mtime=@0', '-C', bundle,
    '-czf', archive, '.']);
  rmSync(bundle, { recursive: true });
  if (resign) {
    rmSync(`${archive}.minisig`);
    execFileSync('minisign', ['-S', '-s', releaseKey, '-m', archive, '-t', `tabbynap ${name}`], { stdio: 'pipe' });
    const manifestPath = join(dir, 'latest.json');
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8')) as {
      platforms: Record<string, { signature: string }>;
    };
    for (const entry of Object.values(manifest.platforms)) {
      entry.signature = readFileSync(`${archive}.minisig`).toString('base64');
    }
    writeFileSync(manifestPath, JSON.stringify(manifest, null, 2));
  }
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

/** The update server on the built-in port, serving `release`'s manifest and archive. */
async function serve(release: Release): Promise<Served> {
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
    if (body) res.writeHead(200, { 'Content-Length': body.length }).end(body);
    else res.writeHead(404).end();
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

/** A later run (settings in place) of 0.2.0 installed from its release tarball, started. */
async function startInstalled(offered: Release): Promise<Installed & { host: Host }> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  scratch = mkdtempSync(join(work, 'run-'));
  const apps = join(scratch, 'apps');
  const bundle = join(apps, 'tabbynap');
  const tmp = join(scratch, 'tmp');
  mkdirSync(bundle, { recursive: true });
  mkdirSync(tmp);
  execFileSync('tar', ['-xzf', join(releases.installed.dir, releases.installed.tarball), '-C', bundle]);
  served = await serve(offered);
  const program = join(bundle, 'bin', 'tabbynap');
  host = startHost(session, { program, env: { TMPDIR: tmp } });
  return { apps, bundle, program, tmp, host };
}

/** What an update has beside the installed copy or in the temporary folder. */
const leftovers = (at: Installed) => [...readdirSync(at.apps).filter((n) => n !== 'tabbynap'), ...readdirSync(at.tmp)];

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

    expect(readdirSync(at.apps)).toEqual(['tabbynap']);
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
