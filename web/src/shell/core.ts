// The page-side client of the host bridge: calling host commands and shell operations.
//
// Contract with the host (src/shell/gtk/bridge.cc injects it at document start, top frames of
// tabbynap://localhost pages only, before any page script runs):
//   window.__TABBYNAP__.invoke(name, args) → Promise
//     name: a program command (`get_settings`, …) or a shell operation `group.operation`
//     args: an object of named arguments, sent as JSON (values JSON cannot carry are
//           dropped or make the call fail at once)
//     resolves to the reply (parsed JSON; null for an empty reply), rejects with the host's
//     plain error text ("unknown command: x", "invalid args for x: …", "not allowed: x").
//   window.__TABBYNAP__.listen(name, handler) → unlisten function; handler({event, payload})
//   window.__TABBYNAP__.dispatch(name, payload)   used by the host to deliver events

/** The bridge object the host injects. */
export interface HostBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (event: ShellEvent<unknown>) => void): () => void;
  dispatch(name: string, payload: unknown): void;
}

/** An app-wide event as listeners receive it. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** How long a call may stay unanswered before it is rejected. The engine drops messages it
 * cannot deliver without ever settling their promise, so a call must not wait forever. */
export const CALL_TIMEOUT_MS = 10_000;

/** The host's bridge, when this page runs inside the desktop host. */
export function hostBridge(): HostBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = (window as unknown as { __TABBYNAP__?: HostBridge }).__TABBYNAP__;
  return bridge ?? undefined;
}

/** True inside the desktop host; decided synchronously from the injected bridge. */
export function inHost(): boolean {
  return hostBridge() !== undefined;
}

/** Rejection of a host call: `message` is the host's plain error text. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }
}

/**
 * Calls a host command or shell operation with named arguments. Resolves to its JSON reply;
 * rejects with a HostError carrying the host's text, outside the host, or after
 * CALL_TIMEOUT_MS without an answer.
 */
export function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  timeoutMs: number = CALL_TIMEOUT_MS,
): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(new HostError('not inside the desktop host'));
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new HostError(`no answer to ${name}`)), timeoutMs);
    let call: Promise<unknown>;
    try {
      call = bridge.invoke(name, args);
    } catch (err) {
      call = Promise.reject(err);
    }
    call.then(
      (reply) => {
        clearTimeout(timer);
        resolve(reply as T);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(new HostError(err instanceof Error ? err.message : String(err)));
      },
    );
  });
}
