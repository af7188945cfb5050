// The script runtime: a JavaScriptCore context of its own, its timers and frames on GLib
// sources of the default main context, and the bridge object pages get, answered by a C++
// handler instead of a script message handler.
// Libraries: javascriptcoregtk-4.1, glib-2.0.
#include "shell/gtk/js_runtime.hh"

#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/commands.hh"
#include "shell/gtk/bridge_script.hh"

namespace tabbynap::shell::gtk {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

Owned<JSCValue> take(JSCValue* value) { return Owned<JSCValue>(value); }
Owned<JSCValue> keep(JSCValue* value) { return Owned<JSCValue>(JSC_VALUE(g_object_ref(value))); }

struct GFree {
  void operator()(gpointer data) const { g_free(data); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// Runs with the native functions as `native` and turns them into what a page offers. Every
// callback a script hands in is wrapped so that a promise it returns (an async function)
// still has its rejection reported: the GLib API has no hook for rejections nobody handles
// (JavaScriptCore's own is in its private C API), so the runtime reports those that reach it.
constexpr const char* k_prelude = R"JS((function (native) {
  'use strict';
  const g = globalThis;
  const describe = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) {
      const head = `${value.name}: ${value.message}`;
      return value.stack ? `${head}\n${value.stack}` : head;
    }
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch {
      return String(value);
    }
  };
  const report = (what) => (reason) => { native.print(2, `${what}: ${describe(reason)}`); };
  const unhandled = report('unhandled rejection');
  const guard = (fn, bound) => (...given) => {
    const result = fn(...bound, ...given);
    if (result !== null && typeof result === 'object' && typeof result.then === 'function') {
      result.then(undefined, unhandled);
    }
  };
  const callable = (fn, api) => {
    if (typeof fn !== 'function') throw new TypeError(`${api}: the callback is not a function`);
  };
  const MAX_DELAY_MS = 2147483647;
  const delayOf = (delay) => {
    const ms = Number(delay);
    return Number.isFinite(ms) && ms > 0 ? Math.min(ms, MAX_DELAY_MS) : 0;
  };
  const clear = (id) => { if (typeof id === 'number') native.clearTimer(id); };

  g.window = g;
  g.self = g;
  g.setTimeout = (fn, delay, ...args) => {
    callable(fn, 'setTimeout');
    return native.setTimer(guard(fn, args), delayOf(delay), false);
  };
  g.setInterval = (fn, delay, ...args) => {
    callable(fn, 'setInterval');
    return native.setTimer(guard(fn, args), delayOf(delay), true);
  };
  g.clearTimeout = clear;
  g.clearInterval = clear;
  g.requestAnimationFrame = (fn) => {
    callable(fn, 'requestAnimationFrame');
    return native.requestFrame(guard(fn, []));
  };
  g.cancelAnimationFrame = (id) => { if (typeof id === 'number') native.cancelFrame(id); };
  g.queueMicrotask = (fn) => {
    callable(fn, 'queueMicrotask');
    Promise.resolve().then(() => fn()).then(undefined, report('uncaught exception in a microtask'));
  };
  const now = () => native.now();
  g.performance = Object.freeze({ now, timeOrigin: Date.now() - now() });
  const print = (level) => (...args) => { native.print(level, args.map(describe).join(' ')); };
  g.console = Object.freeze({
    log: print(0), info: print(0), debug: print(0), warn: print(1), error: print(2),
  });
  // What the page bridge script posts through in a web view, so that one script defines the
  // bridge object for both; taken away again once it has run.
  g.webkit = { messageHandlers: { tabbynap: { postMessage: (message) => native.post(message) } } };
}))JS";

// A page's local storage over the host's: strings in, strings out, null for a missing key.
constexpr const char* k_storage = R"JS((function (callNow) {
  'use strict';
  const ask = (name, args) => JSON.parse(callNow(name, JSON.stringify(args)));
  const storage = {
    getItem: (key) => ask('storage.get', { key: String(key) }),
    setItem: (key, value) => { ask('storage.set', { key: String(key), value: String(value) }); },
    removeItem: (key) => { ask('storage.remove', { key: String(key) }); },
  };
  Object.defineProperty(globalThis, 'localStorage', { value: Object.freeze(storage), enumerable: true });
}))JS";

}  // namespace

struct JsRuntime::Impl {
  Options options;
  Owned<JSCVirtualMachine> vm;
  Owned<JSCContext> context;
  gint64 start_us = g_get_monotonic_time();

  struct Timer {
    Owned<JSCValue> callback;
    bool repeat = false;
    guint source = 0;
  };
  std::map<std::uint32_t, Timer> timers;
  std::uint32_t next_timer = 1;
  // The interval whose callback runs now: clearing it must not remove the source that is
  // being dispatched; its dispatch ends it instead.
  std::uint32_t running_timer = 0;

  // Frame callbacks by id, so they run in the order they were asked for.
  std::map<std::uint32_t, Owned<JSCValue>> frames;
  std::map<std::uint32_t, Owned<JSCValue>> running_frames;
  std::uint32_t next_frame = 1;
  guint frame_source = 0;
  bool in_frame = false;
  std::uint64_t frame_ticks = 0;

  struct Call {
    std::string message;
    Owned<JSCValue> resolve;
    Owned<JSCValue> reject;
  };
  std::deque<Call> calls;
  guint call_source = 0;

  explicit Impl(Options o) : options(std::move(o)) {}

  double now_ms() const { return static_cast<double>(g_get_monotonic_time() - start_us) / 1000.0; }

  void say(Level level, std::string_view text) const {
    if (options.sink) {
      options.sink(level, text);
      return;
    }
    const char* name = level == Level::error ? "error" : level == Level::warn ? "warn" : "log";
    std::fprintf(stderr, "tabbynap[%s] %s: %.*s\n", options.name.c_str(), name,
                 static_cast<int>(text.size()), text.data());
  }

  // After every call into the context from the main loop: an exception nothing caught ends
  // that call only, reported with where it came from.
  std::optional<std::string> report_exception(std::string_view where) {
    JSCException* exception = jsc_context_get_exception(context.get());
    if (exception == nullptr) return std::nullopt;
    OwnedText report{jsc_exception_report(exception)};
    std::string text = report ? report.get() : "unknown exception";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    jsc_context_clear_exception(context.get());
    say(Level::error, "uncaught exception in " + std::string(where) + ": " + text);
    return text;
  }

  void call(JSCValue* fn, std::span<JSCValue* const> args, std::string_view where) {
    Owned<JSCValue> result = take(jsc_value_function_callv(
        fn, static_cast<guint>(args.size()), const_cast<JSCValue**>(args.data())));
    report_exception(where);
  }

  // ---- timers ----------------------------------------------------------------------------

  struct TimerTick {
    Impl* impl;
    std::uint32_t id;
  };

  static gboolean on_timer(gpointer data) {
    auto* tick = static_cast<TimerTick*>(data);
    Impl& self = *tick->impl;
    auto found = self.timers.find(tick->id);
    if (found == self.timers.end()) return G_SOURCE_REMOVE;
    Owned<JSCValue> callback = keep(found->second.callback.get());
    const bool repeat = found->second.repeat;
    // A timeout is over before its callback runs, so a clearTimeout in it finds nothing.
    if (!repeat) self.timers.erase(found);
    self.running_timer = repeat ? tick->id : 0;
    self.call(callback.get(), {}, "a timer");
    self.running_timer = 0;
    if (!repeat || !self.timers.contains(tick->id)) return G_SOURCE_REMOVE;
    return G_SOURCE_CONTINUE;
  }

  static guint set_timer(JSCValue* callback, double delay_ms, gboolean repeat, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    const std::uint32_t id = self.next_timer++;
    const auto interval = static_cast<guint>(std::clamp(std::ceil(delay_ms), 0.0, 2147483647.0));
    Timer& timer = self.timers[id];
    timer.callback = keep(callback);
    timer.repeat = repeat != FALSE;
    timer.source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_timer, new TimerTick{&self, id},
                                      [](gpointer tick) { delete static_cast<TimerTick*>(tick); });
    return id;
  }

  static void clear_timer(double id, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    if (!(id >= 1 && id <= std::numeric_limits<std::uint32_t>::max())) return;
    const auto key = static_cast<std::uint32_t>(id);
    auto found = self.timers.find(key);
    if (found == self.timers.end()) return;
    if (key != self.running_timer) g_source_remove(found->second.source);
    self.timers.erase(found);
  }

  // ---- animation frames ------------------------------------------------------------------

  static gboolean on_frame(gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    ++self.frame_ticks;
    // Callbacks asked for during this frame wait for the next one, as in a page.
    self.running_frames = std::exchange(self.frames, {});
    self.in_frame = true;
    const double now = self.now_ms();
    while (!self.running_frames.empty()) {
      auto first = self.running_frames.begin();
      Owned<JSCValue> callback = std::move(first->second);
      self.running_frames.erase(first);
      Owned<JSCValue> time = take(jsc_value_new_number(self.context.get(), now));
      JSCValue* args[] = {time.get()};
      self.call(callback.get(), args, "an animation frame");
    }
    self.in_frame = false;
    if (!self.frames.empty()) return G_SOURCE_CONTINUE;
    // Nothing asked for the next frame: the clock stops until something does.
    self.frame_source = 0;
    return G_SOURCE_REMOVE;
  }

  static guint request_frame(JSCValue* callback, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    const std::uint32_t id = self.next_frame++;
    self.frames[id] = keep(callback);
    if (self.frame_source == 0) {
      self.frame_source = g_timeout_add_full(G_PRIORITY_DEFAULT, self.options.frame_interval_ms,
                                             on_frame, &self, nullptr);
    }
    return id;
  }

  static void cancel_frame(double id, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    if (!(id >= 1 && id <= std::numeric_limits<std::uint32_t>::max())) return;
    const auto key = static_cast<std::uint32_t>(id);
    self.frames.erase(key);
    self.running_frames.erase(key);
    if (self.frames.empty() && self.frame_source != 0 && !self.in_frame) {
      g_source_remove(self.frame_source);
      self.frame_source = 0;
    }
  }

  // ---- the bridge ------------------------------------------------------------------------

  // The handler runs from the main loop, never inside the script's call: a page's bridge
  // answers later too, and a handler that calls back into the runtime must find it idle.
  static gboolean on_calls(gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    self.call_source = 0;
    std::deque<Call> batch = std::exchange(self.calls, {});
    for (Call& c : batch) self.answer(c);
    return G_SOURCE_REMOVE;
  }

  void answer(Call& c) {
    Result<std::string> reply = fail("no call handler");
    auto message = host::parse_call_message(c.message);
    if (!message) {
      reply = fail(message.error());
    } else if (options.handler) {
      // Nothing may unwind through the main loop's C frames.
      try {
        reply = options.handler(message->name, message->args);
      } catch (const std::exception& e) {
        reply = fail(std::string("internal error: ") + e.what());
      } catch (...) {
        reply = fail("internal error");
      }
    }
    const std::string& text = reply ? reply.value() : reply.error();
    Owned<JSCValue> value = take(jsc_value_new_string(context.get(), text.c_str()));
    JSCValue* args[] = {value.get()};
    call(reply ? c.resolve.get() : c.reject.get(), args, "a bridge reply");
  }

  struct Posting {
    Impl* impl;
    std::string message;
  };

  static void on_executor(JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* posting = static_cast<Posting*>(data);
    Impl& self = *posting->impl;
    self.calls.push_back(Call{std::move(posting->message), keep(resolve), keep(reject)});
    if (self.call_source == 0) {
      self.call_source = g_idle_add_full(G_PRIORITY_DEFAULT, on_calls, &self, nullptr);
    }
  }

  static JSCValue* post(JSCValue* message, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    OwnedText text{jsc_value_to_string(message)};
    Posting posting{&self, text ? text.get() : ""};
    return jsc_value_new_promise(self.context.get(), on_executor, &posting);
  }

  // ---- console and clock -----------------------------------------------------------------

  static double now(gpointer data) { return static_cast<Impl*>(data)->now_ms(); }

  static void print(int level, const char* text, gpointer data) {
    const Level as = level >= 2 ? Level::error : level == 1 ? Level::warn : Level::log;
    static_cast<Impl*>(data)->say(as, text != nullptr ? text : "");
  }

  static double measure_text(const char* font, const char* text, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    const double width = self.options.measure_text(font != nullptr ? font : "", text != nullptr ? text : "");
    return std::isfinite(width) && width >= 0 ? width : 0;
  }

  // ---- storage: the one kind of call answered at once -------------------------------------

  // A page's local storage answers synchronously, and the platform layer relies on that.
  static JSCValue* call_now(const char* name, const char* args, gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    JSCContext* ctx = self.context.get();
    const std::string_view which = name != nullptr ? name : "";
    Result<std::string> reply = fail("no call handler");
    const Json parsed = Json::parse(args != nullptr ? args : "", nullptr, /*allow_exceptions=*/false);
    if (!which.starts_with("storage.") || parsed.is_discarded()) {
      reply = fail("not allowed: " + std::string(which));
    } else if (self.options.handler) {
      // Events the handler sends meanwhile wait until the script is back (dispatch below).
      ++self.answering_now;
      try {
        reply = self.options.handler(which, parsed);
      } catch (const std::exception& e) {
        reply = fail(std::string("internal error: ") + e.what());
      } catch (...) {
        reply = fail("internal error");
      }
      --self.answering_now;
    }
    if (!reply) {
      jsc_context_throw(ctx, reply.error().c_str());
      return jsc_value_new_undefined(ctx);
    }
    return jsc_value_new_string(ctx, reply.value().c_str());
  }

  int answering_now = 0;
  std::deque<std::pair<std::string, std::string>> held_events;
  guint held_source = 0;

  static gboolean on_held_events(gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    self.held_source = 0;
    auto events = std::exchange(self.held_events, {});
    for (auto& [event, payload] : events) self.deliver(event, payload);
    return G_SOURCE_REMOVE;
  }

  void deliver(std::string_view event, std::string_view payload_json) {
    const std::string script = "window.__TABBYNAP__&&window.__TABBYNAP__.dispatch(" +
                               Json(std::string(event)).dump() + "," + std::string(payload_json) + ");";
    Owned<JSCValue> done = take(jsc_context_evaluate_with_source_uri(
        context.get(), script.c_str(), static_cast<gssize>(script.size()), "tabbynap:dispatch", 1));
    report_exception("tabbynap:dispatch");
  }

  // ---- evaluations that wait -------------------------------------------------------------

  struct Waiting {
    Impl* impl;
    std::function<void(Result<std::string>)> done;
  };

  // The promise settled: the answer goes out from the main loop, as a page's would.
  static void settle(gboolean ok, const char* text, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    if (!waiting->done) return;
    Result<std::string> answer = ok ? Result<std::string>(std::string(text != nullptr ? text : "null"))
                                    : Result<std::string>(fail(text != nullptr ? text : "rejected"));
    auto done = std::exchange(waiting->done, nullptr);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer task) {
          auto* pending = static_cast<std::function<void()>*>(task);
          (*pending)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([done = std::move(done), answer = std::move(answer)] { done(answer); }),
        [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
  }

  void install() {
    JSCContext* ctx = context.get();
    Owned<JSCValue> native = take(jsc_value_new_object(ctx, nullptr, nullptr));
    auto add = [&](const char* name, GCallback fn, GType returns, std::initializer_list<GType> params) {
      std::vector<GType> types(params);
      Owned<JSCValue> function = take(jsc_value_new_functionv(
          ctx, name, fn, this, nullptr, returns, static_cast<guint>(types.size()), types.data()));
      jsc_value_object_set_property(native.get(), name, function.get());
    };
    add("setTimer", reinterpret_cast<GCallback>(&set_timer), G_TYPE_UINT,
        {JSC_TYPE_VALUE, G_TYPE_DOUBLE, G_TYPE_BOOLEAN});
    add("clearTimer", reinterpret_cast<GCallback>(&clear_timer), G_TYPE_NONE, {G_TYPE_DOUBLE});
    add("requestFrame", reinterpret_cast<GCallback>(&request_frame), G_TYPE_UINT, {JSC_TYPE_VALUE});
    add("cancelFrame", reinterpret_cast<GCallback>(&cancel_frame), G_TYPE_NONE, {G_TYPE_DOUBLE});
    add("now", reinterpret_cast<GCallback>(&now), G_TYPE_DOUBLE, {});
    add("print", reinterpret_cast<GCallback>(&print), G_TYPE_NONE, {G_TYPE_INT, G_TYPE_STRING});
    add("post", reinterpret_cast<GCallback>(&post), JSC_TYPE_VALUE, {JSC_TYPE_VALUE});
    if (options.storage) {
      Owned<JSCValue> now = take(jsc_value_new_function(
          ctx, "callNow", reinterpret_cast<GCallback>(&call_now), this, nullptr, JSC_TYPE_VALUE, 2,
          G_TYPE_STRING, G_TYPE_STRING));
      Owned<JSCValue> shim = take(jsc_context_evaluate_with_source_uri(ctx, k_storage, -1, "tabbynap:storage", 1));
      if (!report_exception("the runtime's storage")) {
        JSCValue* args[] = {now.get()};
        call(shim.get(), args, "the runtime's storage");
      }
    }
    if (options.measure_text) {
      Owned<JSCValue> host = take(jsc_value_new_object(ctx, nullptr, nullptr));
      Owned<JSCValue> measure = take(jsc_value_new_function(
          ctx, "measureText", reinterpret_cast<GCallback>(&measure_text), this, nullptr, G_TYPE_DOUBLE,
          2, G_TYPE_STRING, G_TYPE_STRING));
      jsc_value_object_set_property(host.get(), "measureText", measure.get());
      jsc_context_set_value(ctx, "__TABBYNAP_RUNTIME__", host.get());
    }

    Owned<JSCValue> prelude =
        take(jsc_context_evaluate_with_source_uri(ctx, k_prelude, -1, "tabbynap:runtime", 1));
    if (!report_exception("the runtime's prelude")) {
      JSCValue* args[] = {native.get()};
      call(prelude.get(), args, "the runtime's prelude");
    }
    Owned<JSCValue> bridge =
        take(jsc_context_evaluate_with_source_uri(ctx, k_bridge_script, -1, "tabbynap:bridge", 1));
    report_exception("the bridge script");
    Owned<JSCValue> done =
        take(jsc_context_evaluate(ctx, "delete globalThis.webkit;", -1));
    report_exception("the runtime's prelude");
  }

  // The values held for timers, frames and calls go first, then the context, then its machine
  // (members end in reverse order): the machine's heap must outlive every value in it.
  ~Impl() {
    for (auto& [id, timer] : timers) {
      if (id != running_timer) g_source_remove(timer.source);
    }
    timers.clear();
    if (frame_source != 0) g_source_remove(frame_source);
    if (call_source != 0) g_source_remove(call_source);
    if (held_source != 0) g_source_remove(held_source);
    frames.clear();
    running_frames.clear();
    // Promises still waiting for the host never settle: the context goes with them.
    calls.clear();
  }
};

JsRuntime::JsRuntime(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->vm = Owned<JSCVirtualMachine>(jsc_virtual_machine_new());
  impl_->context = Owned<JSCContext>(jsc_context_new_with_virtual_machine(impl_->vm.get()));
  impl_->install();
}

JsRuntime::~JsRuntime() = default;

Result<std::string> JsRuntime::evaluate(std::string_view script, std::string_view source_uri) {
  JSCContext* ctx = impl_->context.get();
  const std::string uri(source_uri);
  Owned<JSCValue> value = take(jsc_context_evaluate_with_source_uri(
      ctx, script.data(), static_cast<gssize>(script.size()), uri.c_str(), 1));
  if (auto error = impl_->report_exception(uri)) return fail(*error);
  OwnedText json{jsc_value_to_json(value.get(), 0)};
  if (jsc_context_get_exception(ctx) != nullptr) {
    jsc_context_clear_exception(ctx);
    return fail("the script's value has no JSON form");
  }
  return std::string(json ? json.get() : "null");
}

void JsRuntime::evaluate_async(std::string_view body, std::function<void(Result<std::string>)> done) {
  JSCContext* ctx = impl_->context.get();
  // The wrapper only turns the outcome into text: a value without a JSON form settles as null,
  // as a web view's async call gives it.
  const std::string wrapper =
      "(function (settle) {\n"
      "  const text = (value) => { try { return JSON.stringify(value === undefined ? null : value) ?? 'null'; }"
      " catch { return 'null'; } };\n"
      "  (async function () {\n" +
      std::string(body) +
      "\n  })().then((value) => settle(true, text(value)),"
      " (error) => settle(false, error instanceof Error ? `${error.name}: ${error.message}` : String(error)));\n"
      "})";
  Owned<JSCValue> function = take(jsc_context_evaluate_with_source_uri(
      ctx, wrapper.c_str(), static_cast<gssize>(wrapper.size()), "tabbynap:evaluate", 1));
  if (auto error = impl_->report_exception("tabbynap:evaluate")) {
    done(fail(*error));
    return;
  }
  auto* waiting = new Impl::Waiting{impl_.get(), std::move(done)};
  Owned<JSCValue> settle = take(jsc_value_new_function(
      ctx, nullptr, reinterpret_cast<GCallback>(&Impl::settle), waiting,
      [](gpointer data) { delete static_cast<Impl::Waiting*>(data); }, G_TYPE_NONE, 2, G_TYPE_BOOLEAN,
      G_TYPE_STRING));
  JSCValue* args[] = {settle.get()};
  impl_->call(function.get(), args, "tabbynap:evaluate");
}

Status JsRuntime::dispatch(std::string_view event, std::string_view payload_json) {
  if (!Json::accept(payload_json)) return fail("event payload is not JSON");
  // Sent while the script waits for a storage call: a listener must not run in the middle of
  // the script's own statement, so it runs once the script is back, in order.
  if (impl_->answering_now > 0 || !impl_->held_events.empty()) {
    impl_->held_events.emplace_back(std::string(event), std::string(payload_json));
    if (impl_->held_source == 0)
      impl_->held_source = g_idle_add_full(G_PRIORITY_DEFAULT, Impl::on_held_events, impl_.get(), nullptr);
    return {};
  }
  impl_->deliver(event, payload_json);
  return {};
}

std::size_t JsRuntime::pending_timers() const { return impl_->timers.size(); }
bool JsRuntime::frame_clock_running() const { return impl_->frame_source != 0; }
std::uint64_t JsRuntime::frame_ticks() const { return impl_->frame_ticks; }

}  // namespace tabbynap::shell::gtk
