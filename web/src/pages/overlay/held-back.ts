// What the status line says while a due reminder waits: the reason that holds, so that a
// desktop's Do Not Disturb or a film in full screen does not read as a call.
import type { SystemStatus } from '../../platform/platform';

export function heldBackText(status: SystemStatus): string {
  if (status.inCall) return '會議後提醒';
  if (status.doNotDisturb === true) return '勿擾結束後提醒';
  if (status.fullscreen) return '全螢幕結束後提醒';
  // Nothing holds it any more: the next tick reminds.
  return '稍後提醒';
}
