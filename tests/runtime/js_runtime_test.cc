// The host's script runtime on the default main loop, as the program runs it: timers, frames,
// the bridge, errors, and the overlay script Vite builds for it.
#include "shell/gtk/js_runtime.hh"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tabbynap::shell::gtk {
namespace {

using Level = JsRuntime::Level;

// Spins the default main loop until `done` holds or `timeout_ms` has passed; false on time out.
bool run_until(const std::function<bool()>& done, guint timeout_ms = 3000) {
  // The guard's callback writes to this stack variable through a pointer, so the source must be
  // gone before the function returns.
  bool expired = false;
  // The guard does more than keep time: the iteration below blocks until some source is ready, so
  // with nothing else due this timeout is what wakes the loop and ends the wait.
  const guint guard = g_timeout_add(timeout_ms, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A guard that has fired was already destroyed by G_SOURCE_REMOVE, and removing its id again
  // would make GLib complain, so only one that has not fired is removed here.
  if (!expired) g_source_remove(guard);
  // Asked once more instead of returning `!expired`: a condition that came true in the same
  // iteration as the guard still counts. `done` may therefore run again after it has held, and
  // must give the same answer.
  return done();
}

// The condition never holds, so the loop spins for the whole time and the false that comes back
// means nothing here.
void run_for(guint ms) {
  run_until([] { return false; }, ms);
}

struct Line {
  Level level;
  std::string text;
};

struct Call {
  std::string name;
  Json args;
};

// A runtime whose console lines and bridge calls land here; `answer` replies to the calls
// (left empty: the runtime has no handler at all).
struct Rig {
  // Members are built in this order and destroyed in reverse, so the lines, the calls and `answer`
  // exist before the runtime and outlive it. Its callbacks reach them through `this`, even during
  // its destruction. Keep `runtime` last.
  std::vector<Line> lines;
  std::vector<Call> calls;
  // By default a call is answered with its own arguments as JSON text. The handler below looks
  // `answer` up on each call, so a test can replace it after the runtime is built.
  JsRuntime::Handler answer = [](std::string_view, const Json& args) -> Result<std::string> {
    return args.dump();
  };
  // The handler and the sink capture `this`, so a Rig has to stay where it was built: in a copy or
  // a moved one they would still point at the old object.
  JsRuntime runtime{JsRuntime::Options{
      .name = "test",
      .frame_interval_ms = 10,
      .handler =
          [this](std::string_view name, const Json& args) -> Result<std::string> {
            // Recorded before `answer` is looked at, so a call that fails or throws still counts.
            // An empty `answer` becomes a failed Result on the next line, because calling an empty
            // std::function would throw instead.
            calls.push_back({std::string(name), args});
            if (!answer) return fail("no call handler");
            return answer(name, args);
          },
      .sink = [this](Level level, std::string_view text) { lines.push_back({level, std::string(text)}); },
      // A stand-in for Pango: seven pixels a character, and the font named back through NaN.
      .measure_text = [](std::string_view font, std::string_view text) {
        // The size is in bytes, so "zzz" gives 3 * 7 = 21, while one character outside ASCII would
        // count as several.
        return font == "nan" ? std::nan("") : 7.0 * static_cast<double>(text.size());
      },
      .storage = true,
  }};

  // Success and failure are folded into one string. A value comes back as JSON text, so a string
  // keeps its quotes and undefined reads "null"; a failure starts with "error: " and shows its
  // reason in a failed comparison. The file name is part of what the error tests look for.
  std::string eval(std::string_view script) {
    auto value = runtime.evaluate(script, "test.js");
    return value ? value.value() : "error: " + value.error();
  }

  // Only lines at the error level count, each ended by a newline, so an empty string means that
  // nothing was reported; warnings and logs do not show here.
  std::string errors() const {
    std::string all;
    for (const Line& l : lines) {
      if (l.level == Level::error) all += l.text + "\n";
    }
    return all;
  }
};

TEST(JsRuntime, TimersFireInTheOrderOfTheirDelaysAndClearedOnesNever) {
  struct Case {
    const char* name;
    const char* script;  // pushes onto `seen`
    const char* seen;    // JSON, once no timer is left
  };
  // Most expected orders follow from delays set well apart. In the broken delay case NaN and -50
  // both count as 0, so these two keep the order they were set in and run before the 15 ms timer
  // that was set first: nan, neg, late.
  const Case cases[] = {
      {"by delay", "setTimeout(() => seen.push('c'), 40); setTimeout(() => seen.push('a'), 0);"
                   "setTimeout(() => seen.push('b'), 20);",
       R"(["a","b","c"])"},
      {"equal delays keep the order they were set in",
       "for (const n of [1, 2, 3]) setTimeout(() => seen.push(n), 10);", "[1,2,3]"},
      {"cleared before it fires", "const t = setTimeout(() => seen.push('x'), 5); clearTimeout(t);", "[]"},
      {"cleared by an earlier timer",
       "let late; setTimeout(() => { seen.push('first'); clearTimeout(late); }, 0);"
       "late = setTimeout(() => seen.push('late'), 30);",
       R"(["first"])"},
      {"extra arguments reach the callback", "setTimeout((a, b) => seen.push(a + b), 0, 'x', 'y');",
       R"(["xy"])"},
      {"an interval repeats until it clears itself",
       "let n = 0; const i = setInterval(() => { seen.push(++n); if (n === 3) clearInterval(i); }, 5);",
       "[1,2,3]"},
      // How many ticks come before the clear depends on the machine's load; none comes after.
      {"an interval cleared from outside",
       "let n = 0; const i = setInterval(() => n++, 5);"
       "setTimeout(() => { clearInterval(i); const at = n; setTimeout(() => seen.push(n === at), 30); }, 12);",
       "[true]"},
      {"clearing nothing, a stranger or a fired timer does nothing",
       "clearTimeout(); clearTimeout(null); clearTimeout('1'); clearTimeout(987654);"
       "const t = setTimeout(() => { seen.push('ran'); clearTimeout(t); }, 0);",
       R"(["ran"])"},
      {"a negative or broken delay counts as none",
       "setTimeout(() => seen.push('late'), 15); setTimeout(() => seen.push('nan'), NaN);"
       "setTimeout(() => seen.push('neg'), -50);",
       R"(["nan","neg","late"])"},
      {"ids are distinct positive integers",
       "const ids = [setTimeout(() => {}, 0), setInterval(() => {}, 1e9), setTimeout(() => {}, 0)];"
       "clearInterval(ids[1]);"
       "seen.push(ids.every((id) => Number.isInteger(id) && id > 0) && new Set(ids).size === 3);",
       "[true]"},
  };
  for (const Case& c : cases) {
    Rig rig;
    // `seen` lives on globalThis so that a later evaluation can read it. The closing null gives
    // every script the same value, so anything else that comes back is an error text.
    ASSERT_EQ(rig.eval(std::string("globalThis.seen = [];") + c.script + "\nnull"), "null") << c.name;
    // Intervals count as pending too, so each script has to clear the ones it starts; one left
    // running would hold this wait until it times out.
    EXPECT_TRUE(run_until([&] { return rig.runtime.pending_timers() == 0; })) << c.name;
    EXPECT_EQ(rig.eval("seen"), c.seen) << c.name;
    EXPECT_EQ(rig.errors(), "") << c.name;
  }
}

TEST(JsRuntime, AnimationFramesWakeOnlyWhileAsked) {
  Rig rig;
  EXPECT_FALSE(rig.runtime.frame_clock_running());
  rig.eval(R"(
    globalThis.times = [];
    const step = (t) => { times.push(t); if (times.length < 5) requestAnimationFrame(step); };
    requestAnimationFrame(step);)");
  // The main loop has not turned since the script ran, so this shows that asking for a frame
  // starts the clock at once and not on the next wake-up.
  EXPECT_TRUE(rig.runtime.frame_clock_running());
  ASSERT_TRUE(run_until([&] { return !rig.runtime.frame_clock_running(); }));
  // The step pushes first and then checks the length: calls one to four ask for another frame, and
  // the fifth sees 5 and does not, which lets the clock stop.
  EXPECT_EQ(rig.eval("times.length"), "5");
  EXPECT_EQ(rig.eval("times.every((t, i) => typeof t === 'number' && (i === 0 || t >= times[i - 1]))"),
            "true");
  // A frame asked for inside a frame callback belongs to the next tick. If it ran within the same
  // one, all five steps would be over in a single tick.
  EXPECT_EQ(rig.runtime.frame_ticks(), 5u);
  // Nothing asked: the clock stays asleep.
  run_for(100);
  EXPECT_EQ(rig.runtime.frame_ticks(), 5u);

  // Frames asked for together come together, one wake-up, in the order asked.
  rig.eval("globalThis.order = []; for (const n of [1, 2, 3]) requestAnimationFrame(() => order.push(n));");
  ASSERT_TRUE(run_until([&] { return !rig.runtime.frame_clock_running(); }));
  EXPECT_EQ(rig.eval("order"), "[1,2,3]");
  EXPECT_EQ(rig.runtime.frame_ticks(), 6u);

  // Cancelling the only frame asked for stops the clock at once; cancelling one of a frame's
  // batch from an earlier callback of it keeps that one from running.
  rig.eval("globalThis.lone = requestAnimationFrame(() => { throw new Error('cancelled, yet ran'); });");
  EXPECT_TRUE(rig.runtime.frame_clock_running());
  rig.eval("cancelAnimationFrame(lone); cancelAnimationFrame(undefined); cancelAnimationFrame(424242);");
  // Checked without turning the main loop, so the cancel itself must have stopped the clock. The
  // undefined and the unknown id in the same script must be ignored without an error.
  EXPECT_FALSE(rig.runtime.frame_clock_running());
  rig.eval(R"(
    globalThis.batch = [];
    let second;
    requestAnimationFrame(() => { batch.push('first'); cancelAnimationFrame(second); });
    second = requestAnimationFrame(() => batch.push('second'));)");
  ASSERT_TRUE(run_until([&] { return !rig.runtime.frame_clock_running(); }));
  EXPECT_EQ(rig.eval("batch"), R"(["first"])");
  run_for(50);
  // The chain took five ticks, the batch of three one, the cancelled lone frame none and the last
  // pair one: 5 + 1 + 0 + 1 = 7. The 50 ms before this would let a clock still running at 10 ms
  // add more.
  EXPECT_EQ(rig.runtime.frame_ticks(), 7u);
  EXPECT_EQ(rig.errors(), "");
}

TEST(JsRuntime, InvokeRoundTripsThroughTheHandlerAndRejectsWithItsText) {
  struct Case {
    const char* name;
    JsRuntime::Handler answer;
    const char* outcome;  // JSON of {ok: reply} or {err: text}
  };
  const Case cases[] = {
      {"a reply is parsed", [](std::string_view, const Json&) -> Result<std::string> {
         return std::string(R"({"idleSecs":3,"names":["a"]})");
       },
       R"({"ok":{"idleSecs":3,"names":["a"]}})"},
      {"an empty reply is null", [](std::string_view, const Json&) -> Result<std::string> {
         return std::string("null");
       },
       R"({"ok":null})"},
      {"a failure rejects with its text", [](std::string_view name, const Json&) -> Result<std::string> {
         return fail("unknown command: " + std::string(name));
       },
       R"({"err":"unknown command: echo"})"},
      {"a throwing handler rejects", [](std::string_view, const Json&) -> Result<std::string> {
         // An exception must not unwind through the main loop's C frames, so the runtime has to
         // catch it and reject the promise with the exception's text behind "internal error: ".
         throw std::runtime_error("boom");
       },
       R"({"err":"internal error: boom"})"},
      {"no handler rejects", nullptr, R"({"err":"no call handler"})"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.answer = c.answer;
    rig.eval(R"(
      globalThis.out = null;
      __TABBYNAP__.invoke('echo', { a: 1, b: 'two' }).then((v) => { out = { ok: v }; }, (e) => { out = { err: e }; });)");
    // The handler answers from the main loop, after the script's own call has returned.
    EXPECT_TRUE(rig.calls.empty()) << c.name;
    // `out` stays null until one of the two callbacks runs. Since they wrap what they get, a null
    // reply reads {"ok":null} and is not mistaken for no reply yet.
    ASSERT_TRUE(run_until([&] { return rig.eval("out") != "null"; })) << c.name;
    EXPECT_EQ(rig.eval("out"), c.outcome) << c.name;
    ASSERT_EQ(rig.calls.size(), 1u) << c.name;
    EXPECT_EQ(rig.calls[0].name, "echo") << c.name;
    EXPECT_EQ(rig.calls[0].args.dump(), R"({"a":1,"b":"two"})") << c.name;
    EXPECT_EQ(rig.errors(), "") << c.name;
  }
}

TEST(JsRuntime, InvokeKeepsThePageBridgeShape) {
  Rig rig;
  // Calls made together are answered in order; args left out arrive as {}; values JSON cannot
  // carry fail at once, without reaching the host.
  rig.eval(R"(
    globalThis.out = [];
    const b = window.__TABBYNAP__;
    b.invoke('one').then((v) => out.push(['one', v]));
    b.invoke('two', { n: 2 }).then((v) => out.push(['two', v]));
    const cyclic = {}; cyclic.self = cyclic;
    b.invoke('three', cyclic).then(null, (e) => out.push(['three', typeof e]));)");
  ASSERT_TRUE(run_until([&] { return rig.eval("out.length") == "3"; }));
  // 'three' was called last but comes first: its arguments cannot be turned into JSON, so it
  // rejects without waiting for the main loop, while the other two need the handler's answer.
  EXPECT_EQ(rig.eval("out"), R"([["three","string"],["one",{}],["two",{"n":2}]])");
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[0].name, "one");
  EXPECT_EQ(rig.calls[1].name, "two");
  // The object is the page's: frozen, not replaceable, tested synchronously.
  EXPECT_EQ(rig.eval(R"(
    (() => {
      const b = window.__TABBYNAP__;
      window.__TABBYNAP__ = null;
      return [Object.isFrozen(b), window.__TABBYNAP__ === b, typeof b.listen, typeof b.dispatch,
              typeof window.webkit];
    })())"),
            R"([true,true,"function","function","undefined"])");
}

TEST(JsRuntime, EventsReachListenersAsOnAPage) {
  Rig rig;
  rig.eval(R"(
    globalThis.got = [];
    const off = __TABBYNAP__.listen('tray-action', (e) => got.push(e));
    __TABBYNAP__.listen('tray-action', () => { throw new Error('listener broke'); });
    __TABBYNAP__.listen('tray-action', (e) => got.push(e.payload));
    globalThis.off = off;)");
  ASSERT_TRUE(rig.runtime.dispatch("tray-action", R"("remind-now")"));
  // Read straight after the dispatch, with no turn of the main loop between: listeners run before
  // dispatch returns. The second one throws, and the third must still get its payload.
  EXPECT_EQ(rig.eval("got"), R"([{"event":"tray-action","payload":"remind-now"},"remind-now"])");
  rig.eval("off();");
  ASSERT_TRUE(rig.runtime.dispatch("tray-action", R"({"x":1})"));
  ASSERT_TRUE(rig.runtime.dispatch("nobody-listens", "null"));
  // The first event left two entries. After off() only the third listener still records, so the
  // second event adds one, and the event nobody listens for adds none.
  EXPECT_EQ(rig.eval("got.length"), "3");
  // The payload has to be JSON text. A payload that does not parse makes dispatch return false,
  // whereas an event without listeners is still a success.
  EXPECT_FALSE(rig.runtime.dispatch("tray-action", "not json"));
  // A throwing listener is reported, as a page's would be, once its turn is over.
  ASSERT_TRUE(run_until([&] { return rig.errors().find("listener broke") != std::string::npos; }));
}

TEST(JsRuntime, ErrorsAreReportedAndTheRuntimeGoesOn) {
  struct Case {
    const char* name;
    const char* script;
    const char* reported;  // part of the error line
  };
  // The throwing interval clears itself before it throws, as a throw alone is not expected to end
  // an interval. The first case also looks for the file and line, which come from the name
  // Rig::eval gives its scripts.
  const Case cases[] = {
      {"a throwing timeout", "setTimeout(() => { throw new TypeError('in a timer'); }, 0);",
       "uncaught exception in a timer: test.js:1:"},
      {"a throwing interval", "const i = setInterval(() => { clearInterval(i); null.x; }, 0);",
       "uncaught exception in a timer"},
      {"a throwing frame", "requestAnimationFrame(() => { throw new Error('in a frame'); });",
       "uncaught exception in an animation frame"},
      {"an async timer that rejects", "setTimeout(async () => { throw new Error('later'); }, 0);",
       "unhandled rejection: Error: later"},
      {"a rejected string", "setTimeout(() => Promise.reject('plain'), 0);", "unhandled rejection: plain"},
      {"a throwing microtask", "queueMicrotask(() => { throw new Error('in a microtask'); });",
       "uncaught exception in a microtask: Error: in a microtask"},
      {"a callback that is no function", "setTimeout(() => setTimeout('alert(1)', 0), 0);",
       "setTimeout: the callback is not a function"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.eval("globalThis.after = false;");
    rig.eval(c.script);
    // Set last and with a longer delay than the timers in the cases, so it shows that timers still
    // run after the failure. It is also the signal that the wait below looks for.
    rig.eval("setTimeout(() => { after = true; }, 20);");
    ASSERT_TRUE(run_until([&] { return rig.eval("after") == "true"; })) << c.name;
    // Leaves time for two more frame intervals, so that an error reported late is in the lines
    // before they are searched.
    run_for(20);
    EXPECT_NE(rig.errors().find(c.reported), std::string::npos) << c.name << ": " << rig.errors();
    EXPECT_EQ(rig.eval("1 + 1"), "2") << c.name;
  }
}

TEST(JsRuntime, AScriptThatFailsReturnsItsErrorAndLeavesTheRuntimeWorking) {
  struct Case {
    const char* name;
    const char* script;
    const char* error;  // part of the returned error, which is also reported
  };
  const Case cases[] = {
      {"a syntax error", "let = = ;", "SyntaxError"},
      {"a throw at the top", "throw new RangeError('top level');", "RangeError: top level"},
      {"a reference error", "undefinedThing.call();", "ReferenceError"},
      {"a stack that runs out", "const f = () => f(); f();", "RangeError"},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto result = rig.runtime.evaluate(c.script, "broken.js");
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    // The error goes two ways, back to the caller and to the sink; the sink's line must also name
    // the script it came from.
    EXPECT_NE(rig.errors().find("broken.js"), std::string::npos) << c.name << ": " << rig.errors();
    EXPECT_EQ(rig.eval("setTimeout(() => { globalThis.ok = 1; }, 0); 40 + 2"), "42") << c.name;
    EXPECT_TRUE(run_until([&] { return rig.eval("globalThis.ok") == "1"; })) << c.name;
  }
  Rig rig;
  // The script itself runs without error, but a BigInt has no JSON form, so turning the result
  // into text fails. An undefined result is not a failure and reads "null", as checked below.
  auto no_json = rig.runtime.evaluate("10n", "bigint.js");
  EXPECT_FALSE(no_json);
  EXPECT_EQ(rig.eval("'still here'"), R"("still here")");
  EXPECT_EQ(rig.eval("undefined"), "null");
}

TEST(JsRuntime, OffersWhatTheEngineUsesOfAPage) {
  Rig rig;
  // The last entry checks the unit of Date.now(): in milliseconds the division gives at least 1,
  // while a clock in seconds would give 0.
  EXPECT_EQ(rig.eval(R"([
    window === globalThis, self === globalThis,
    typeof performance.now(), performance.now() >= 0,
    typeof setTimeout, typeof clearTimeout, typeof setInterval, typeof clearInterval,
    typeof requestAnimationFrame, typeof cancelAnimationFrame, typeof queueMicrotask,
    new Date(0).toISOString(), Math.floor(Date.now() / 1e12) >= 1,
  ])"),
            R"([true,true,"number",true,"function","function","function","function","function","function","function","1970-01-01T00:00:00.000Z",true])");
  const std::string before = rig.eval("performance.now()");
  run_for(30);
  // The bound is 5 ms under the wait, for the rounding of two clocks and timers. There is no upper
  // bound, since a busy machine may come back late.
  EXPECT_GE(std::stod(rig.eval("performance.now()")) - std::stod(before), 25.0);

  rig.eval("console.log('hello', 1, { a: [2] }); console.warn('careful'); console.error(new Error('bad'));");
  ASSERT_EQ(rig.lines.size(), 3u);
  EXPECT_EQ(rig.lines[0].level, Level::log);
  EXPECT_EQ(rig.lines[0].text, R"(hello 1 {"a":[2]})");
  EXPECT_EQ(rig.lines[1].level, Level::warn);
  EXPECT_EQ(rig.lines[1].text, "careful");
  EXPECT_EQ(rig.lines[2].level, Level::error);
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves room
  // for a stack after the message.
  EXPECT_EQ(rig.lines[2].text.rfind("Error: bad", 0), 0u) << rig.lines[2].text;
}

TEST(JsRuntime, MeasuresTextThroughTheHostAtOnce) {
  Rig rig;
  EXPECT_EQ(rig.eval("__TABBYNAP_RUNTIME__.measureText('12px sans-serif', 'zzz')"), "21");
  // What the host cannot measure is no width at all, never NaN in a drawing's box.
  EXPECT_EQ(rig.eval("__TABBYNAP_RUNTIME__.measureText('nan', 'z')"), "0");
  EXPECT_EQ(rig.errors(), "");

  // No handler, sink, storage or text measure is set here, and a runtime without them must not
  // offer the measuring object at all.
  JsRuntime::Options plain;
  plain.name = "bare";
  JsRuntime bare{std::move(plain)};
  EXPECT_EQ(bare.evaluate("typeof globalThis.__TABBYNAP_RUNTIME__", "t.js").value(), "\"undefined\"");
}

TEST(JsRuntime, LocalStorageAsksTheHostAtOnceAndHoldsEventsUntilTheScriptIsBack) {
  Rig rig;
  std::map<std::string, std::string> kept;
  rig.answer = [&](std::string_view name, const Json& args) -> Result<std::string> {
    const std::string key = args.value("key", "");
    // Replies are JSON text, so a kept string is dumped with its quotes; a missing key answers
    // null, which is what getItem must return for it.
    if (name == "storage.get") return kept.contains(key) ? Json(kept[key]).dump() : "null";
    if (name == "storage.set") {
      if (key == "full") return fail("QuotaExceededError");
      kept[key] = args.value("value", "");
      // The host tells every page, the runtime too, while the script still waits.
      (void)rig.runtime.dispatch("storage-changed", Json{{"key", key}}.dump());
      return std::string("null");
    }
    if (name == "storage.remove") {
      kept.erase(key);
      return std::string("null");
    }
    return fail("unexpected " + std::string(name));
  };
  EXPECT_EQ(rig.eval(R"(
    globalThis.order = [];
    window.__TABBYNAP__.listen('storage-changed', (e) => order.push('heard ' + e.payload.key));
    localStorage.setItem('a', { toString: () => 'one' });
    order.push('after set');
    [localStorage.getItem('a'), localStorage.getItem('b')])"),
            R"(["one",null])");
  // The script passed an object with a toString, so the value has to be turned into a string
  // before it reaches the host.
  EXPECT_EQ(kept["a"], "one");
  ASSERT_TRUE(run_until([&] { return rig.eval("order.length") == "2"; }));
  // Dispatch was called inside setItem, yet the listener ran after the script had gone on. Unlike
  // a dispatch from outside any script, one made while a script waits is held for the main loop,
  // so a listener never runs in the middle of that script.
  EXPECT_EQ(rig.eval("order"), R"(["after set","heard a"])");
  EXPECT_EQ(rig.eval("localStorage.removeItem('a'); localStorage.getItem('a')"), "null");
  // A write the host refuses throws, as a full storage does in a page.
  EXPECT_EQ(rig.eval("try { localStorage.setItem('full', 'x'); 'kept' } catch (e) { String(e) }"),
            R"("Error: QuotaExceededError")");
  // Nothing else goes through the door that answers at once.
  for (const Call& c : rig.calls) EXPECT_TRUE(c.name.starts_with("storage.")) << c.name;
  EXPECT_EQ(rig.errors(), "");
}

TEST(JsRuntime, AsyncEvaluationsAnswerWithWhatTheBodyReturnsOrThrows) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* answer;
  };
  // Each body is run as the body of an async function, which is why return and await work at its
  // top. The syntax error has an empty answer: it must fail, but its exact text is left open.
  const Case cases[] = {
      {"a value at once", "return { a: 1 };", true, R"({"a":1})"},
      {"nothing", "const x = 1;", true, "null"},
      {"after a timer", "await new Promise((r) => setTimeout(r, 20)); return globalThis.later ?? 'on time';",
       true, R"("on time")"},
      {"after a bridge call", "return await window.__TABBYNAP__.invoke('echo', { n: 2 });", true, R"({"n":2})"},
      {"no JSON form", "return () => 1;", true, "null"},
      {"a throw", "throw new TypeError('nope');", false, "TypeError: nope"},
      {"a rejection", "await Promise.reject('plain');", false, "plain"},
      {"a syntax error", "return )(;", false, ""},
  };
  for (const Case& c : cases) {
    Rig rig;
    // The optional tells not answered yet from answered with a failure, which a bare Result could
    // not.
    std::optional<Result<std::string>> answer;
    rig.runtime.evaluate_async(c.body, [&](Result<std::string> r) { answer = std::move(r); });
    ASSERT_TRUE(run_until([&] { return answer.has_value(); })) << c.name;
    ASSERT_EQ(static_cast<bool>(*answer), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(answer->value(), c.answer) << c.name;
    } else if (*c.answer != '\0') {
      EXPECT_EQ(answer->error(), c.answer) << c.name;
    }
  }
}

TEST(JsRuntime, WritesToStderrWithItsNameWhenNoSinkIsGiven) {
  JsRuntime::Options options;
  options.name = "overlay";
  JsRuntime runtime{std::move(options)};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(runtime.evaluate("console.warn('a', 'b'); null", "t.js"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The format is the runtime's name in brackets, the level, then the arguments joined by spaces,
  // on one line.
  EXPECT_EQ(err, "tabbynap[overlay] warn: a b\n");
}

TEST(JsRuntime, ADestroyedRuntimeLeavesNoSourceBehind) {
  {
    Rig rig;
    rig.eval("setTimeout(() => {}, 10); setInterval(() => {}, 10); requestAnimationFrame(() => {});"
             "__TABBYNAP__.invoke('x', {});");
    // Only the timeout and the interval are counted; the frame and the bridge call are pending too
    // but are not timers. All four are still waiting when the block ends and the runtime is
    // destroyed.
    EXPECT_EQ(rig.runtime.pending_timers(), 2u);
  }
  // Whatever the runtime set would now fire on freed memory.
  run_for(50);
  // This reports only sources that are ready now, so it is the run before it, longer than the 10
  // ms delays, that would bring out a timer left behind.
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

// ---- the overlay script Vite builds for the runtime -----------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For a file that cannot be opened nothing is inserted and the text stays empty, which the
  // overlay test takes to mean that the script was not built.
  text << in.rdbuf();
  return text.str();
}

TEST(JsRuntimeOverlay, RunsTheBreakTimerAndTheBrainOnTheHostsAnswers) {
  const std::string script = read_file(std::string(TABBYNAP_RUNTIME_SCRIPTS_DIR) + "/overlay.js");
  ASSERT_FALSE(script.empty()) << "the runtime scripts were not built";
  Rig rig;
  std::vector<std::string> texts;  // the tray's, tick after tick
  rig.answer = [&](std::string_view name, const Json& args) -> Result<std::string> {
    if (name == "get_settings") {
      return std::string(R"({"species":"dog","name":"Momo","intervalMin":1,"breakMin":3,"timing":"wall",)"
                         R"("dismiss":"feed","size":"m","activity":"normal","sound":"off","autoQuiet":true,)"
                         R"("strict":false})");
    }
    if (name == "system_status") {
      return std::string(R"({"idleSecs":0,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
    }
    if (name == "window.primary_display" || name == "window.display_at") {
      return std::string(R"({"name":"A","scaleFactor":1,"position":{"x":0,"y":0},"size":{"width":1000,"height":700},)"
                         R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1000,"height":660}}})");
    }
    if (name == "window.cursor_position") return std::string(R"({"x":500,"y":300})");
    if (name == "set_tray_status") {
      texts.push_back(args.value("text", ""));
      return std::string("null");
    }
    // A command not listed above fails, and the script sees its call rejected.
    return fail("unknown command: " + std::string(name));
  };
  ASSERT_TRUE(rig.runtime.evaluate(script, "tabbynap:runtime/overlay.js")) << rig.errors();
  // A minute's interval at thirty times the pace: a reminder within a few ticks.
  ASSERT_EQ(rig.eval("tabbynap.setSpeed(30)"), "null");
  ASSERT_TRUE(run_until([&] { return !texts.empty() && texts.back() == "休息時間"; }, 10000))
      << rig.errors();
  EXPECT_EQ(rig.eval("tabbynap.brain.mode"), R"("remind")");

  // Before it, the countdown from the minute down, one tick at a time.
  ASSERT_GE(texts.size(), 2u);
  // Stops one short of the end, because the last text is the reminder and not a countdown.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    EXPECT_EQ(texts[i].size(), 5u) << texts[i];
    // Every text has the same five-character form, so comparing strings compares times: "00:58" <
    // "01:00".
    EXPECT_LE(texts[i], "01:00") << i;  // the first tick comes at start
    if (i > 0) {
      EXPECT_LT(texts[i], texts[i - 1]) << i;
    }
  }
  // The brain stood on the work area's floor, in page pixels, and now runs to the pointer.
  EXPECT_EQ(rig.eval("tabbynap.brain.floorY"), "658");
  EXPECT_EQ(rig.eval("tabbynap.brain.species"), R"("dog")");
  ASSERT_TRUE(run_until([&] { return rig.eval("tabbynap.brain.pet.state") != R"("approach")"; }, 10000))
      << rig.eval("tabbynap.state()");
  EXPECT_EQ(rig.eval("tabbynap.state().mode"), R"("remind")");
  // JSON.stringify already returns a string, and eval turns that into JSON once more, hence the
  // escaped quotes. The point is the one the host answered for the cursor.
  EXPECT_EQ(rig.eval("JSON.stringify(tabbynap.brain.pointer)"), R"("{\"x\":500,\"y\":300}")");
  EXPECT_EQ(rig.errors(), "");
}

}  // namespace
}  // namespace tabbynap::shell::gtk
