// The page-side client: replies, the host's error texts, and the timeout that ends a call
// the engine never delivers.
// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CALL_TIMEOUT_MS, HostError, inHost, invoke, type HostBridge } from './core';

const w = window as unknown as { __TABBYNAP__?: HostBridge };

function install(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>): string[] {
  const calls: string[] = [];
  w.__TABBYNAP__ = {
    invoke: (name, args) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return answer(name, args);
    },
    listen: () => () => {},
    dispatch: () => {},
  };
  return calls;
}

afterEach(() => {
  delete w.__TABBYNAP__;
  vi.useRealTimers();
});

describe('invoke', () => {
  it('is refused outside the host', async () => {
    expect(inHost()).toBe(false);
    await expect(invoke('get_settings')).rejects.toThrow('not inside the desktop host');
  });

  it('passes named arguments and resolves to the reply', async () => {
    const calls = install(async () => ({ species: 'dog' }));
    expect(inHost()).toBe(true);
    await expect(invoke('get_settings')).resolves.toEqual({ species: 'dog' });
    await expect(invoke('set_tray_status', { text: '12:00', paused: false })).resolves.toEqual({ species: 'dog' });
    expect(calls).toEqual(['get_settings {}', 'set_tray_status {"text":"12:00","paused":false}']);
  });

  it('rejects with the host text, as a string or an error', async () => {
    install((name) => (name === 'a' ? Promise.reject('not allowed: a') : Promise.reject(new Error('unknown command: b'))));
    await expect(invoke('a')).rejects.toEqual(new HostError('not allowed: a'));
    await expect(invoke('b')).rejects.toThrow('unknown command: b');
  });

  it('rejects a call that never settles once the timeout passes', async () => {
    vi.useFakeTimers();
    install(() => new Promise(() => {}));
    const call = invoke('system_status');
    const seen = expect(call).rejects.toThrow('no answer to system_status');
    await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS - 1);
    await vi.advanceTimersByTimeAsync(1);
    await seen;
  });

  it('turns a bridge that throws at once into a rejection', async () => {
    install(() => {
      throw new TypeError('JSON.stringify cannot serialize BigInt.');
    });
    await expect(invoke('get_settings', { n: 1n })).rejects.toThrow('BigInt');
  });
});
