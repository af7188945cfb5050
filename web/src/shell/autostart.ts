// Start at login inside the desktop host (the settings window may call these; other
// windows are refused).
import { invoke } from './core';

/** Whether the program starts at login. */
export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('autostart.is_enabled');
}

/** Switches start at login on. */
export async function enable(): Promise<void> {
  await invoke('autostart.enable');
}

/** Switches start at login off. */
export async function disable(): Promise<void> {
  await invoke('autostart.disable');
}
