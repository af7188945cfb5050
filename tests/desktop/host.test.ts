// The real host under Xvfb: first-run files, the damaged file, closing windows, the pet
// window's hints, the page bridge and its permission check, the content policy, bad input.
// The pet window runs the pet's brain in the host's script runtime and has a page, the
// reminder card, only while a reminder runs: what concerns pages is checked in that page and
// in the settings page.
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readlinkSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterEach, describe, expect, it, onTestFinished } from 'vitest';
import {
  cardReady, defaults, mapState, pageReady, petWindows, readSettingsFile, run, startHost, startSession, waitFor, webProcessesOf,
  windowsTitled, xprobePath, xprop, type Host, type Session,
} from './harness';

let session: Session | undefined;
let host: Host | undefined;

afterEach(async () => {
  await host?.stop();
  await session?.close();
  host = undefined;
  session = undefined;
});

// A page script that calls the bridge and reports the reply or the rejection text.
const invoke = (name: string, args: string = '{}') =>
  `try { return { ok: await window.__TABBYNAP__.invoke(${JSON.stringify(name)}, ${args}) }; }
   catch (e) { return { error: String(e) }; }`;

/** Starts a reminder with the pointer mid-screen and waits for the card's page to show the card. */
async function bringCard(h: Host, s: Session): Promise<void> {
  await run(s, 'xdotool', ['mousemove', '640', '400']);
  await h.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
  await cardReady(h);
}

describe('start-up', () => {
  it('writes the defaults on a first run, switches start at login on and opens the settings window', async () => {
    session = await startSession();
    host = startHost(session);
    const [settingsWindow] = await waitFor(async () => {
      const ids = await windowsTitled(session!, '喵歇站 設定');
      return ids.length ? ids : undefined;
    }, 60_000, 'the settings window');
    expect(await mapState(session, settingsWindow)).toBe('IsViewable');
    expect(JSON.parse(readSettingsFile(session)!)).toEqual(defaults);
    expect(readSettingsFile(session)!.split('\n')).toHaveLength(13);
    expect(existsSync(join(session.env.XDG_CONFIG_HOME!, 'autostart', 'Tabbynap.desktop'))).toBe(true);
    // Unlike the pet window, the settings window stands in the task bar: where no tray shows,
    // that is the way back to it.
    expect(await xprop(session, settingsWindow, '_NET_WM_STATE')).not.toContain('_NET_WM_STATE_SKIP_TASKBAR');
    expect(host.stderr()).toBe('');
  });

  it('keeps a file holding only "{" as it is and opens no settings window', async () => {
    session = await startSession();
    mkdirSync(session.appConfig, { recursive: true });
    writeFileSync(session.settingsFile, '{');
    host = startHost(session, { driver: true });
    await pageReady(host, 'pet');
    expect(await host.evaluate('pet', invoke('get_settings'))).toEqual({ ok: defaults });
    expect(await host.windows()).toEqual(['pet']);
    expect(await windowsTitled(session, '喵歇站 設定')).toEqual([]);
    expect(readSettingsFile(session)).toBe('{');
    expect(existsSync(join(session.env.XDG_CONFIG_HOME!, 'autostart'))).toBe(false);
  });

  // Something at the settings path that is no regular file of sane size: a fifo blocked the
  // start for good (holding the single-instance socket, so every later start exited 0 into
  // it), a link to /dev/zero ran out of memory. The program runs on the defaults as for a file
  // it may not read, never replaces the thing, and a second start still reaches it.
  it.each([
    ['a fifo', (file: string) => execFileSync('mkfifo', [file])],
    ['a link to /dev/zero', (file: string) => symlinkSync('/dev/zero', file)],
  ])('starts on the defaults with %s in place of the settings file and leaves it there', async (_what, make) => {
    session = await startSession();
    mkdirSync(session.appConfig, { recursive: true });
    make(session.settingsFile);
    const before = lstatSync(session.settingsFile);
    host = startHost(session, { driver: true });
    await pageReady(host, 'pet');
    expect(await host.evaluate('pet', invoke('get_settings'))).toEqual({ ok: defaults });
    // Not a first run: no settings window of its own accord, start at login left alone.
    expect(await host.windows()).toEqual(['pet']);
    expect(existsSync(join(session.env.XDG_CONFIG_HOME!, 'autostart'))).toBe(false);
    expect(await host.evaluate('pet', invoke('save_settings', '{ settings: { intervalMin: 45 } }')))
      .toEqual({ error: expect.any(String) });
    const after = lstatSync(session.settingsFile);
    expect([after.isFIFO(), after.isSymbolicLink(), after.ino]).toEqual([before.isFIFO(), before.isSymbolicLink(), before.ino]);
    if (after.isSymbolicLink()) expect(readlinkSync(session.settingsFile)).toBe('/dev/zero');
    // The guard is this copy's: a second start hands over and brings up the settings window.
    const second = startHost(session);
    expect(await second.exited).toBe(0);
    await waitFor(async () => (await host!.windows()).includes('settings'), 30_000, 'the settings window');
  });

  it('keeps running when the settings window closes, and quit_app ends with status 0', async () => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'settings');
    await pageReady(host, 'pet');
    // The settings page has a web process of its own, which ends with its window: a page closed
    // in another page's process left memory behind there on every visit (compat.hh). The
    // sleeping pet has no page, so it is the only one.
    expect(webProcessesOf(host.process.pid!)).toHaveLength(1);
    await host.close('settings');
    await waitFor(async () => (await host!.windows()).length === 1, 10_000, 'the window to close');
    expect(await host.windows()).toEqual(['pet']);
    await waitFor(async () => webProcessesOf(host!.process.pid!).length === 0 || undefined, 10_000,
      "the settings page's process to end");
    expect(host.process.exitCode).toBeNull();
    // The routine brings a fresh one back.
    await host.evaluate('pet', invoke('open_settings'));
    await waitFor(async () => (await host!.windows()).includes('settings'), 10_000, 'a new settings window');
    void host.evaluate('pet', "window.__TABBYNAP__.invoke('quit_app', {}); return null").catch(() => {});
    expect(await host.exited).toBe(0);
  });
});

describe('the pet window', () => {
  it('is created transparent-ready, undecorated, above, sticky, out of the task bar and pager, with the cat icon', async () => {
    session = await startSession();
    mkdirSync(session.appConfig, { recursive: true });
    writeFileSync(session.settingsFile, JSON.stringify(defaults));
    host = startHost(session);
    const pet = await waitFor(async () => (await petWindows(session!))[0], 60_000, 'the pet window');
    // The hints are in place from creation, before the pet's brain fits and shows the window (the
    // toolkit may send the window a moment before the program adds its wishes).
    const props = await waitFor(async () => {
      const text = await xprop(session!, pet, '_NET_WM_STATE', '_MOTIF_WM_HINTS', '_NET_WM_WINDOW_TYPE', 'WM_CLASS', '_NET_WM_ICON');
      return text.includes('_NET_WM_STATE(ATOM)') ? text : undefined;
    }, 10_000, 'the window states');
    for (const state of ['ABOVE', 'STICKY', 'SKIP_TASKBAR', 'SKIP_PAGER']) {
      expect(props).toContain(`_NET_WM_STATE_${state}`);
    }
    expect(props).toMatch(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0,/); // decorations: none
    expect(props).toContain('_NET_WM_WINDOW_TYPE_UTILITY');
    expect(props).toContain('"tabbynap", "Tabbynap"');
    expect(props).toContain('Icon (32 x 32)'); // the built-in window icon, decoded
    const depth = await run(session, 'xwininfo', ['-id', pet]);
    expect(depth).toMatch(/Depth: 32/); // an RGBA visual: the compositor shows the desktop through it
  });

  it('refuses a window manager\'s close: the pet stays for the whole run', async () => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'pet');
    await host.evaluate('pet', 'window.__alive = true; return null');
    // What Alt+F4 does while the pet has the keyboard (the Space hold gives it that).
    await host.close('pet');
    await new Promise((r) => setTimeout(r, 1000));
    expect(await host.windows()).toContain('pet');
    // The same brain, untouched: the close was refused, not undone.
    expect(await host.evaluate('pet', 'return window.__alive === true')).toBe(true);
    expect(host.process.exitCode).toBeNull();
  });
});

describe('a page whose web process dies', () => {
  it('comes back by itself, each time, in both windows, the card shown again and the brain untouched', async () => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'pet');
    await host.evaluate('pet', 'window.__before = true; return null');
    await bringCard(host, session);
    for (let crash = 1; crash <= 2; crash++) {
      await pageReady(host, 'settings');
      for (const label of ['card', 'settings'] as const) {
        await host.evaluate(label, 'window.__before = true; return null');
      }
      const processes = webProcessesOf(host.process.pid!);
      expect(processes).toHaveLength(2);
      for (const p of processes) process.kill(p, 'SIGKILL');
      // A fresh page in each window, with its bridge, answering the host again.
      for (const label of ['card', 'settings'] as const) {
        await waitFor(async () => {
          try {
            return (await host!.evaluate(label, 'return window.__before === undefined && Boolean(window.__TABBYNAP__)', 2_000))
              || undefined;
          } catch {
            return undefined; // no process behind the page yet
          }
        }, 30_000, `the ${label} page after crash ${crash}`);
      }
      // The reminder goes on in the brain, which no web process holds: the new page shows its card.
      await cardReady(host);
      expect(await host.evaluate('pet', 'const t = window.tabbynap; return [window.__before, t.brain.mode, t.status()]'))
        .toEqual([true, 'remind', '休息時間']);
      expect(await host.evaluate('settings', invoke('get_settings'))).toEqual({ ok: defaults });
      expect(host.process.exitCode).toBeNull();
    }
  });
});

describe('the windows stay on the bundle', () => {
  it('refuses a navigation to another origin and new windows in both windows\' pages, and the pages keep working', async () => {
    // A live server: were a navigation let through, it would see the request.
    const asked: string[] = [];
    const server = createServer((req, res) => {
      asked.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<title>foreign</title><script>window.__TABBYNAP__ && window.__TABBYNAP__.invoke("quit_app")</script>');
    });
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
    const port = (server.address() as AddressInfo).port;
    onTestFinished(() => {
      server.close();
    });
    const foreign = `http://127.0.0.1:${port}`;

    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'settings');
    await pageReady(host, 'pet');
    await bringCard(host, session);
    for (const label of ['card', 'settings'] as const) {
      // What a dropped link does, forced from inside: the page asks to go elsewhere.
      await host.evaluate(label, `location.href = '${foreign}/${label}'; return null;`);
      expect(await host.evaluate(label, `return window.open('${foreign}/${label}-window') === null`)).toBe(true);
    }
    await new Promise((r) => setTimeout(r, 1500));
    expect(asked).toEqual([]);
    for (const label of ['card', 'settings'] as const) {
      expect(await host.evaluate(label, 'return location.protocol + location.host')).toBe('tabbynap:localhost');
    }
    expect(await host.evaluate('settings', invoke('get_settings'))).toEqual({ ok: defaults });
  });
});

describe('a window shows only its own page', () => {
  // A link dropped on a window (from a browser, a chat, a file manager) to one of our own
  // pages: before, the settings window loaded the overlay page with its query and the settings
  // window's grant, and the phone layout through "a/../settings.html?m". No drop navigates,
  // not even to the window's own page.
  it('changes nothing when a link to one of our pages is dropped on the settings window', async () => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'settings');
    const [settingsWindow] = await windowsTitled(session, '喵歇站 設定');
    const geometry = await run(session, 'xdotool', ['getwindowgeometry', '--shell', settingsWindow]);
    const value = (key: string) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(geometry)![1]);
    const x = value('X') + Math.floor(value('WIDTH') / 2);
    const y = value('Y') + Math.floor(value('HEIGHT') / 2);
    for (const link of [
      'tabbynap://localhost/index.html?speed=100000&remind',
      'tabbynap://localhost/a/../settings.html?m',
      'tabbynap://localhost/settings.html',
    ]) {
      await host.evaluate('settings', 'window.__before = true; return null');
      const answer = await run(session, xprobePath, ['drop', settingsWindow, String(x), String(y), link]);
      expect(answer, link).toMatch(/^(accepted\nfinished|refused)\n$/);
      // A navigation let through replaces the page within moments; give it time to.
      await new Promise((r) => setTimeout(r, 1500));
      const page = await waitFor(async () => {
        try {
          return await host!.evaluate('settings', 'return { href: location.href, before: window.__before === true }', 2_000);
        } catch {
          return undefined; // a page on its way in
        }
      }, 20_000, 'the settings page');
      expect(page, link).toEqual({ href: 'tabbynap://localhost/settings.html', before: true });
    }
    expect(await host.evaluate('settings', invoke('get_settings'))).toEqual({ ok: defaults });
  });
});

describe('the page bridge', () => {
  it('answers commands, checks operations against the grant and delivers events', async () => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'settings');
    await pageReady(host, 'pet');

    expect(await host.evaluate('settings', invoke('get_settings'))).toEqual({ ok: defaults });
    expect(await host.evaluate('settings', invoke('update.check'))).toEqual({ error: 'not allowed: update.check' });
    expect(await host.evaluate('settings', invoke('update.install'))).toEqual({ error: 'not allowed: update.install' });
    expect(await host.evaluate('settings', invoke('shell.open', "{ path: '/bin/sh' }")))
      .toEqual({ error: 'not allowed: shell.open' });
    expect(await host.evaluate('settings', invoke('autostart.is_enabled'))).toEqual({ ok: true });
    expect(await host.evaluate('settings', invoke('autostart.disable'))).toEqual({ ok: null });
    expect(await host.evaluate('settings', invoke('autostart.is_enabled'))).toEqual({ ok: false });

    const cursor = (await host.evaluate('pet', invoke('window.cursor_position'))) as { ok: { x: number; y: number } };
    expect(Number.isInteger(cursor.ok.x) && Number.isInteger(cursor.ok.y)).toBe(true);
    expect(await host.evaluate('pet', invoke('window.display_at', '{ x: 10, y: 10 }'))).toEqual({
      ok: {
        name: expect.any(String), scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1280, height: 800 },
        workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } },
      },
    });
    expect(await host.evaluate('pet', invoke('window.display_at', '{ x: -10, y: 10 }'))).toEqual({ ok: null });

    // The pet page hears a save from the settings page, with the normalised record.
    await host.evaluate('pet', "window.__heard = []; window.__TABBYNAP__.listen('settings-changed', (e) => window.__heard.push(e)); return null");
    const saved = await host.evaluate('settings', invoke('save_settings', "{ settings: { intervalMin: 500, name: '  ' } }"));
    expect(saved).toEqual({ ok: { ...defaults, intervalMin: 240 } });
    const heard = await waitFor(async () => {
      const got = (await host!.evaluate('pet', 'return window.__heard')) as unknown[];
      return got.length ? got : undefined;
    }, 10_000, 'the event');
    expect(heard).toEqual([{ event: 'settings-changed', payload: { ...defaults, intervalMin: 240 } }]);
    expect(JSON.parse(readSettingsFile(session)!)).toEqual({ ...defaults, intervalMin: 240 });

    expect(await host.evaluate('settings', invoke('save_settings', "{ settings: { intervalMin: '30' } }")))
      .toEqual({ error: 'invalid args for save_settings: `settings` is not a settings record' });
    expect(JSON.parse(readSettingsFile(session)!).intervalMin).toBe(240);
  });

  it('runs only scripts the content policy admits, in the settings page and the card\'s', async () => {
    // A live server on loopback with a real image: were a foreign image let through, it would
    // load, and the server would see the request.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==', 'base64');
    const asked: string[] = [];
    const server = createServer((req, res) => {
      asked.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
      res.end(png);
    });
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
    const port = (server.address() as AddressInfo).port;
    onTestFinished(() => {
      server.close();
    });
    // The server answers, so "blocked" below is the policy's doing.
    const direct = await fetch(`http://127.0.0.1:${port}/check.png`);
    expect(Buffer.from(await direct.arrayBuffer()).equals(png)).toBe(true);
    asked.length = 0;

    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, 'settings');
    await pageReady(host, 'pet');
    await bringCard(host, session);
    for (const label of ['settings', 'card'] as const) {
      const result = await host.evaluate(label, `
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true';
        document.head.append(inline);
        const img = new Image();
        const loaded = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('blocked'); });
        img.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>');
        const foreign = new Image();
        const foreignResult = new Promise((r) => { foreign.onload = () => r('loaded'); foreign.onerror = () => r('blocked'); });
        foreign.src = 'http://127.0.0.1:${port}/x.png';
        await new Promise((r) => setTimeout(r, 200));
        return { inline: window.__inlineRan === true, dataImage: await loaded, foreign: await foreignResult,
               modules: document.querySelectorAll('script[type=module]').length };`);
      expect(result, label).toEqual({ inline: false, dataImage: 'loaded', foreign: 'blocked', modules: 1 });
    }
    expect(asked).toEqual([]);
  });

  // The script runtime's door (the pet's brain) and a page's (the settings page) are two: each
  // gets what a script can send it; only a page has the raw message handler to post to.
  it.each([
    ['the pet\'s brain', 'pet', false],
    ['a page', 'settings', true],
  ] as const)('survives bad input through %s and keeps answering', async (_where, label, raw) => {
    session = await startSession();
    host = startHost(session, { driver: true });
    await pageReady(host, label);
    const post = 'window.webkit.messageHandlers.tabbynap.postMessage';
    const result = await host.evaluate(label, `
      const settle = (p, ms = 1500) => Promise.race([
        p.then((v) => ({ ok: v }), (e) => ({ error: String(e) })),
        new Promise((r) => setTimeout(() => r('never settled'), ms))]);
      const call = (name, args) => settle(window.__TABBYNAP__.invoke(name, args));
      const cyclic = {}; cyclic.self = cyclic;
      const answers = {
        unknown: await call('no_such_command', {}),
        wrongType: await call('set_tray_status', { text: 5, paused: 'yes' }),
        argsNotObject: await call('set_tray_status', 7),
        huge: await settle(window.__TABBYNAP__.invoke('set_tray_status', { text: 'x'.repeat(8 << 20), paused: false }), 30000),
        bigint: await call('get_settings', { n: 10n }),
        cyclic: await call('get_settings', cyclic),
        functionDropped: (await call('get_settings', { f: () => 1 })).ok !== undefined,
      };
      if (${raw}) {
        Object.assign(answers, {
          rawNumber: await settle(${post}(42)),
          rawText: await settle(${post}('{"cmd":')),
          rawDeep: await settle(${post}('{"cmd":"x","args":' + '['.repeat(200000) + ']'.repeat(200000) + '}')),
          rawFunction: await settle(${post}({ f() {} })),
        });
      }
      answers.after = await call('get_settings', {});
      return answers;`, 60_000);
    expect(result).toEqual({
      unknown: { error: 'unknown command: no_such_command' },
      wrongType: { error: 'invalid args for set_tray_status: `text` must be a string' },
      argsNotObject: { error: 'invalid args for set_tray_status: missing `text`' },
      huge: { ok: null },
      bigint: { error: expect.stringContaining('BigInt') },
      cyclic: { error: expect.stringMatching(/cyclic|circular/i) },
      functionDropped: true,
      ...(raw
        ? {
          rawNumber: { error: expect.stringContaining('bad bridge message: not a string') },
          rawText: { error: expect.stringContaining('bad bridge message: not JSON') },
          rawDeep: { error: expect.stringContaining('bad bridge message: nested too deep') },
          // The engine drops a message it cannot serialise without settling it; the page-side
          // client's timeout (web/src/shell/core.ts) is what ends such a call.
          rawFunction: 'never settled',
        }
        : {}),
      after: { ok: defaults },
    });
    expect(host.process.exitCode).toBeNull();
  });
});
