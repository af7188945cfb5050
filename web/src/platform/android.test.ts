// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';

async function loadAndroid(bridge?: unknown) {
  vi.resetModules();
  if (bridge === undefined) vi.stubGlobal('TabbyNative', undefined);
  else vi.stubGlobal('TabbyNative', bridge);
  return import('./android');
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('phone bridge handle', () => {
  it('is null outside the phone host app', async () => {
    expect((await loadAndroid()).tabbyNative).toBeNull();
  });

  it('is read once, at load', async () => {
    const bridge = { vibrate: vi.fn() };
    const android = await loadAndroid(bridge);
    vi.stubGlobal('TabbyNative', undefined);
    expect(android.tabbyNative).toBe(bridge);
  });
});

describe('vibrateDevice', () => {
  it.each([10, 12, 15, 30, 40])('hands %i ms to the bridge unchanged, not to the browser', async (ms) => {
    const bridge = { vibrate: vi.fn() };
    const browser = vi.fn(() => true);
    vi.stubGlobal('navigator', { ...navigator, vibrate: browser });
    const { vibrateDevice } = await loadAndroid(bridge);
    vibrateDevice(ms);
    expect(bridge.vibrate.mock.calls).toEqual([[ms]]);
    expect(browser).not.toHaveBeenCalled();
  });

  it('uses the browser vibration without a bridge', async () => {
    const browser = vi.fn(() => true);
    vi.stubGlobal('navigator', { ...navigator, vibrate: browser });
    const { vibrateDevice } = await loadAndroid();
    vibrateDevice(30);
    expect(browser.mock.calls).toEqual([[30]]);
  });

  it.each<[string, unknown, () => void]>([
    ['neither bridge nor vibration interface', undefined, () => vi.stubGlobal('navigator', {})],
    ['a bridge that throws', { vibrate: () => { throw new Error('denied'); } }, () => {}],
    ['a bridge without vibrate', {}, () => {}],
    ['a browser vibration that throws', undefined,
      () => vi.stubGlobal('navigator', { vibrate: () => { throw new Error('blocked'); } })],
  ])('does nothing and raises nothing with %s', async (_label, bridge, setup) => {
    setup();
    const { vibrateDevice } = await loadAndroid(bridge);
    expect(() => vibrateDevice(15)).not.toThrow();
  });
});
