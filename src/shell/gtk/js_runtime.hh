// A script runtime without a web view: a JavaScriptCore context on the GTK main loop, giving a
// script what the pet's engine and the platform layer use of a page (timers, animation
// frames, performance.now, console, and the host bridge as window.__TABBYNAP__). A web process
// that lives all day only to run the brain costs about 130 MiB; this costs a fraction of it.
// Libraries: javascriptcoregtk-4.1, glib-2.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hh"
#include "shell/shell.hh"

namespace tabbynap::shell::gtk {

class JsRuntime {
 public:
  enum class Level { log, warn, error };

  // Answers window.__TABBYNAP__.invoke(name, args): the reply as JSON text, or the error text
  // the promise rejects with. Called from the main loop, never inside a script's own call.
  using Handler = std::function<Result<std::string>(std::string_view name, const Json& args)>;
  // Where console output and uncaught errors go; one message a call, without a line end.
  using Sink = std::function<void(Level, std::string_view)>;

  struct Options {
    // Named in every line on stderr, so two runtimes of one process can be told apart.
    std::string name = "runtime";
    // Animation frames come at this gap while a script asks for them, and not at all
    // otherwise. The host draws the pet's pictures itself, so no display pace binds it.
    std::uint32_t frame_interval_ms = 33;
    Handler handler;
    // Left out: stderr, each line as "tabbynap[<name>] <level>: <message>".
    Sink sink;
    // Given: scripts find it as globalThis.__TABBYNAP_RUNTIME__.measureText(font, text), the
    // width in CSS pixels of `text` in the CSS `font`, answered at once (a canvas measures
    // synchronously, and the recorder asks in the middle of a drawing).
    std::function<double(std::string_view font, std::string_view text)> measure_text;
    // Given: scripts find a `localStorage` (getItem, setItem, removeItem) whose calls go at
    // once, as a page's do, to the handler as "storage.get" {key}, "storage.set" {key, value}
    // and "storage.remove" {key}; a failed call throws its text, as a full storage throws.
    bool storage = false;
  };

  explicit JsRuntime(Options options);
  ~JsRuntime();
  JsRuntime(const JsRuntime&) = delete;
  JsRuntime& operator=(const JsRuntime&) = delete;

  // Runs a script; an uncaught exception is reported to the sink and returned as its text.
  // `source_uri` names the script in error messages and stacks. Ok: the completion value as
  // JSON text ("null" when JSON has no form for it).
  Result<std::string> evaluate(std::string_view script, std::string_view source_uri);

  // Runs `body` as the body of an async function, as a web view's async call runs it, and
  // hands `done` the value it returns (or resolves to) as JSON text, or the text of what it
  // throws. `done` runs from the main loop, never inside this call.
  void evaluate_async(std::string_view body, std::function<void(Result<std::string>)> done);

  // Delivers an app-wide event as a page receives it; `payload_json` must be JSON text.
  Status dispatch(std::string_view event, std::string_view payload_json);

  // Timers set and not yet fired or cleared (an interval counts until cleared).
  std::size_t pending_timers() const;
  // True while a script waits for an animation frame: only then does the frame clock run.
  bool frame_clock_running() const;
  // Frame clock wake-ups so far, for tests and benches.
  std::uint64_t frame_ticks() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabbynap::shell::gtk
