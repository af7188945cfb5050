// The page side of the bridge, injected at document start into top frames of bundle pages.
// web/src/shell/core.ts documents the contract; this is its one definition.
#pragma once

namespace tabbynap::shell::gtk {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* k_message_handler = "tabbynap";

// Defines window.__TABBYNAP__ once, read-only:
//   invoke(name, args) → Promise: posts the JSON text {"cmd":…, "args":…} (so nothing that
//     JSON cannot carry ever reaches the engine's own serialiser, which would never settle),
//     resolves to the parsed reply, rejects with the host's error text (a string);
//   listen(name, handler) → unlisten function;
//   dispatch(name, payload): called by the host; runs every listener of `name` with
//     {event, payload}; a throwing listener does not stop the others.
inline constexpr const char* k_bridge_script = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TABBYNAP__')) return;
  const handler = window.webkit.messageHandlers.tabbynap;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  const text = (err) => (err && typeof err.message === 'string' ? err.message : String(err));
  const bridge = Object.freeze({
    invoke(name, args) {
      let message;
      try {
        message = stringify({ cmd: String(name), args: args === undefined ? {} : args });
      } catch (err) {
        return Promise.reject(text(err));
      }
      return post(message).then(
        (reply) => (reply === undefined || reply === null ? null : parse(reply)),
        (err) => Promise.reject(text(err)));
    },
    listen(name, fn) {
      const key = String(name);
      let set = listeners.get(key);
      if (!set) listeners.set(key, (set = new Set()));
      const entry = (event) => fn(event);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    dispatch(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn({ event: name, payload }); } catch (err) { setTimeout(() => { throw err; }); }
      }
    },
  });
  Object.defineProperty(window, '__TABBYNAP__', { value: bridge, enumerable: false, writable: false, configurable: false });
})();)JS";

}  // namespace tabbynap::shell::gtk
