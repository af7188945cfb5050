import { describe, expect, it } from 'vitest';
import type { SystemStatus } from '../../platform/platform';
import { heldBackText } from './held-back';

describe('heldBackText', () => {
  const calm: SystemStatus = { idleSecs: 0, fullscreen: false, inCall: false, doNotDisturb: false };

  it.each<[string, Partial<SystemStatus>, string]>([
    ['a call', { inCall: true }, '會議後提醒'],
    ['Do Not Disturb, no call', { doNotDisturb: true }, '勿擾結束後提醒'],
    ['full screen, no call', { fullscreen: true }, '全螢幕結束後提醒'],
    // A call is the reason a person knows best, whatever else is on.
    ['a call in full screen under Do Not Disturb', { inCall: true, fullscreen: true, doNotDisturb: true }, '會議後提醒'],
    ['Do Not Disturb in full screen', { fullscreen: true, doNotDisturb: true }, '勿擾結束後提醒'],
    ['a host that does not tell Do Not Disturb, in full screen', { fullscreen: true, doNotDisturb: undefined }, '全螢幕結束後提醒'],
    ['nothing any more', {}, '稍後提醒'],
  ])('with %s: "%s"', (_what, change, text) => {
    expect(heldBackText({ ...calm, ...change })).toBe(text);
  });
});
