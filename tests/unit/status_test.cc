/*
 * Pins down the JSON text of a system status and the way the combined probe fills one in. Numbers
 * are covered first, by a table of exact texts and by a round trip over random doubles, because
 * the object's idleSecs follows the same form, including null for NaN. The last case feeds a probe
 * from fixed parts and reads the resulting flags back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <cstring>
#include <string>

#include "host/status.hh"
#include "system/probes.hh"

namespace tabbynap {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonNumber, WritesTheShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation covers magnitudes from 1e-5 up to but not including 1e16, and whole numbers
  // there keep a ".0". The sign of negative zero survives, and whatever JSON has no number for
  // becomes null.
  const NumberCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {120.0, "120.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {119.99999999999999, "119.99999999999999"},
      {123.456, "123.456"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},                       // last plain small value
      {0.000001, "1e-6"},                         // first exponent below
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},               // last plain large value
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},                             // first exponent above
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-2.5, "-2.5"},
      {-1e16, "-1e16"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.text) << c.text;
}

TEST(JsonNumber, EveryTextReadsBackToTheSameDouble) {
  // The fixed seed gives the same doubles on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value;
    // Random bits reach all exponents and both signs. NaN and the infinities are drawn again,
    // since their text is null and cannot be read back.
    do {
      const std::uint64_t bits = random();
      static_assert(sizeof bits == sizeof value);
      std::memcpy(&value, &bits, sizeof value);
    } while (!std::isfinite(value));
    const std::string text = json_number(value);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars stops at the first character it cannot use, so leftover text would otherwise go
    // unnoticed.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

TEST(SystemStatusJson, HoldsFourKeysInOrderWithoutWhiteSpace) {
  EXPECT_EQ(to_json({3.0, false, false, false}),
            R"({"idleSecs":3.0,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
  EXPECT_EQ(to_json({0.25, true, true, true}),
            R"({"idleSecs":0.25,"fullscreen":true,"inCall":true,"doNotDisturb":true})");
  EXPECT_EQ(to_json({std::nan(""), false, true, false}),
            R"({"idleSecs":null,"fullscreen":false,"inCall":true,"doNotDisturb":false})");
  EXPECT_EQ(to_json({}), R"({"idleSecs":0.0,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
}

// Stand-ins for the probe's parts, answering what a case sets.
struct Fixed final : system::IdleSource, system::FullscreenProbe, system::MicrophoneProbe {
  bool running = false;
  double idle_seconds() override { return 1.0; }
  bool front_is_fullscreen() override { return false; }
  bool input_running() override { return running; }
};

TEST(SystemStatusProbe, DoNotDisturbIsReportedAsItselfNotAsACall) {
  struct Case {
    bool microphone, do_not_disturb;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "microphone " << c.microphone << ", dnd " << c.do_not_disturb);
    auto microphone = std::make_unique<Fixed>();
    // Set before the move below, which leaves this pointer empty.
    microphone->running = c.microphone;
    system::CombinedStatusProbe probe(std::make_unique<Fixed>(), std::make_unique<Fixed>(),
                                      std::move(microphone), [&] { return c.do_not_disturb; });
    const SystemStatus status = probe.measure();
    // With the microphone idle and do-not-disturb on, in_call must stay false.
    EXPECT_EQ(status.in_call, c.microphone);
    EXPECT_EQ(status.do_not_disturb, c.do_not_disturb);
  }
}

}  // namespace
}  // namespace tabbynap
