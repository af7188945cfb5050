// App-wide events inside the desktop host: listen on this page, emit to every page of every
// window (this one included).
import { hostBridge, invoke, type ShellEvent } from './core';

export type { ShellEvent } from './core';

/** Stops a listener; calling it twice does nothing. */
export type UnlistenFn = () => void;

/** Calls `handler` with {event, payload} for each event named `name`. */
export async function listen<T>(name: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const bridge = hostBridge();
  if (!bridge) throw new Error('not inside the desktop host');
  return bridge.listen(name, handler as (event: ShellEvent<unknown>) => void);
}

/** Sends `payload` (JSON) as the event `name` to every page of the program. Names use letters,
 * digits and - / : _. */
export async function emit(name: string, payload?: unknown): Promise<void> {
  await invoke('event.emit', { event: name, payload: payload ?? null });
}
