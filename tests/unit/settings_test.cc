/*
 * Pins down how the settings record is decoded, repaired and encoded, mostly through tables whose
 * rows run through several tests each. Decoding takes two paths, from text and from an already
 * parsed JSON value, and the decode table feeds both so that they can't drift apart. Decoding
 * checks shape and types but keeps odd choices and minutes as they are; bringing them into range
 * is left to normalising, so the same input can be valid in one table and changed in another.
 * Expected records are written as edits to a default record, so a changed default reaches most
 * rows.
 */
#include "host/settings.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tabbynap {
namespace {

using nlohmann::ordered_json;

// Serves both as decode input and as the expected encoder output, so both directions are held to
// the same bytes: two-space indent, this key order and no newline after the closing brace.
const std::string k_default_pretty =
    "{\n"
    "  \"species\": \"cat\",\n"
    "  \"name\": \"咪咪\",\n"
    "  \"intervalMin\": 30,\n"
    "  \"breakMin\": 3,\n"
    "  \"timing\": \"active\",\n"
    "  \"dismiss\": \"feed\",\n"
    "  \"size\": \"m\",\n"
    "  \"activity\": \"normal\",\n"
    "  \"sound\": \"remind\",\n"
    "  \"autoQuiet\": true,\n"
    "  \"strict\": false\n"
    "}";

// The adjacent literals join into one line without any white space. The escaping test below cuts
// the name member out of this string, so that member must stay here exactly as written.
const std::string k_default_compact =
    R"({"species":"cat","name":"咪咪","intervalMin":30,"breakMin":3,"timing":"active",)"
    R"("dismiss":"feed","size":"m","activity":"normal","sound":"remind","autoQuiet":true,)"
    R"("strict":false})";

// Names each case of a table after its label.
template <class Info>
std::string label_of(const Info& case_info) {
  // GoogleTest accepts only letters, digits and underscores in a parameter name and needs each to
  // be unique within its table. That is why a second trailing-comma row carries the label
  // TrailingComma2.
  return case_info.param.label;
}

// Starts from a default-constructed record, so fields the edit doesn't touch keep their defaults.
// Setting only break_min to 7 gives a record equal to the default one except for that field.
Settings with(const std::function<void(Settings&)>& edit) {
  Settings settings;
  edit(settings);
  return settings;
}

// --- decoding ---------------------------------------------------------------------------

struct DecodeCase {
  // Besides naming the test, the label is looked up in the text_only list further down, so
  // renaming a row there means renaming it in both places.
  std::string label;
  // A std::string rather than a C string, so a row can carry a NUL byte when it is built with an
  // explicit length, as TrailingNul does with its three bytes.
  std::string text;
  std::optional<Settings> expected;  // nothing: invalid
};

// GoogleTest finds this through argument-dependent lookup. Without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label; }

std::vector<DecodeCase> decode_cases() {
  const std::nullopt_t invalid = std::nullopt;
  const Settings defaults;
  return {
      // objects that decode
      {"EmptyObject", "{}", defaults},
      {"DefaultPrettyForm", k_default_pretty, defaults},
      {"DefaultCompactForm", k_default_compact, defaults},
      {"OnlySpeciesDog", R"({"species":"dog"})", with([](Settings& s) { s.species = "dog"; })},
      {"EveryKeySet",
       R"({"species":"dog","name":"阿福","intervalMin":45,"breakMin":5,"timing":"wall",)"
       R"("dismiss":"any","size":"l","activity":"lively","sound":"on","autoQuiet":false,)"
       R"("strict":true})",
       with([](Settings& s) {
         // Aggregate assignment follows the order in which the record declares its fields, which
         // is also the key order of the JSON above. Swapping two neighbouring string fields in the
         // struct would still compile here and put values in the wrong place.
         s = {"dog", "阿福", 45, 5, "wall", "any", "l", "lively", "on", false, true};
       })},
      {"KeysInAnyOrder", R"({"strict":true,"species":"dog"})", with([](Settings& s) {
         s.strict = true;
         s.species = "dog";
       })},
      {"ChoiceStringsAreNotCheckedHere", R"({"species":"Cat","sound":""})", with([](Settings& s) {
         // The record keeps "Cat" with its capital and the empty sound. The normalising table has
         // the same pair and expects both to turn into defaults there.
         s.species = "Cat";
         s.sound = "";
       })},
      {"MinutesAreNotClampedHere", R"({"intervalMin":0,"breakMin":500})", with([](Settings& s) {
         // Both values lie outside what normalising allows (1 to 240 and 1 to 30), yet decoding
         // keeps them. The only limit at this stage is that the number fits in 32 unsigned bits:
         // 4294967295 decodes and 4294967296 is refused.
         s.interval_min = 0;
         s.break_min = 500;
       })},
      {"LargestMinuteValue", R"({"intervalMin":4294967295})",
       with([](Settings& s) { s.interval_min = 4294967295u; })},
      {"EscapedKeyMatches", R"({"spe\u0063ies":"dog"})",
       with([](Settings& s) { s.species = "dog"; })},
      {"EscapesInStrings", R"({"name":"a\"b\\c\/d\u4e2d\n\u0000"})",
       with([](Settings& s) { s.name = std::string("a\"b\\c/d中\n") + '\0'; })},
      {"LeadingAndTrailingWhiteSpace", " \t\r\n{} \t\r\n", defaults},
      {"WhiteSpaceBetweenTokens", "{ \"breakMin\" :\n\t7 }",
       with([](Settings& s) { s.break_min = 7; })},
      // unknown keys: skipped whatever their value
      {"KeyCaseMatters", R"({"Species":"dog","INTERVALMIN":"x"})", defaults},
      {"UnknownKeyNull", R"({"extra":null})", defaults},
      {"UnknownKeyOfEveryType",
       R"({"a":-1.5e300,"b":"s","c":true,"d":[1,[2,[3]]],"e":{"f":{"g":null}},"h":-0,)"
       R"("i":18446744073709551616,"j":30.5,"k":[]})",
       defaults},
      {"RepeatedKeyInsideUnknownValue", R"({"extra":{"a":1,"a":2},"species":"dog"})",
       with([](Settings& s) { s.species = "dog"; })},
      {"KnownKeyNameInsideUnknownValue", R"({"extra":{"species":null}})", defaults},

      // not a record
      {"Empty", "", invalid},
      {"OnlyWhiteSpace", " \n", invalid},
      {"OnlyOpeningBrace", "{", invalid},
      {"Truncated", R"({"species":"dog")", invalid},
      {"NotJson", "species = dog", invalid},
      {"TrailingComma", R"({"species":"dog",})", invalid},
      {"Null", "null", invalid},
      {"String", R"("{}")", invalid},
      {"Number", "30", invalid},
      {"Boolean", "true", invalid},
      // repeated keys
      {"RepeatedKnownKey", R"({"species":"cat","species":"dog"})", invalid},
      {"RepeatedKnownKeySameValue", R"({"strict":true,"strict":true})", invalid},
      {"RepeatedKeyThroughEscape", R"({"species":"cat","spe\u0063ies":"cat"})", invalid},
      {"RepeatedUnknownKey", R"({"extra":1,"extra":1})", invalid},
      // wrong types and null
      {"NullSpecies", R"({"species":null})", invalid},
      {"NullName", R"({"name":null})", invalid},
      {"NullIntervalMin", R"({"intervalMin":null})", invalid},
      {"NullStrict", R"({"strict":null})", invalid},
      {"NumberSpecies", R"({"species":1})", invalid},
      {"ArraySpecies", R"({"species":["cat"]})", invalid},
      {"ObjectName", R"({"name":{}})", invalid},
      {"BooleanName", R"({"name":false})", invalid},
      {"StringIntervalMin", R"({"intervalMin":"30"})", invalid},
      {"BooleanBreakMin", R"({"breakMin":true})", invalid},
      {"StringAutoQuiet", R"({"autoQuiet":"true"})", invalid},
      {"NumberStrict", R"({"strict":1})", invalid},
      // number forms
      {"NegativeMinutes", R"({"intervalMin":-1})", invalid},
      {"NegativeZero", R"({"breakMin":-0})", invalid},
      {"Fraction", R"({"intervalMin":30.5})", invalid},
      {"WholeFraction", R"({"intervalMin":30.0})", invalid},
      {"Exponent", R"({"intervalMin":3e1})", invalid},
      {"CapitalExponent", R"({"intervalMin":1E2})", invalid},
      {"ExponentAndFraction", R"({"breakMin":0.3e1})", invalid},
      {"AboveUnsigned32", R"({"intervalMin":4294967296})", invalid},
      {"AboveUnsigned64", R"({"intervalMin":18446744073709551616})", invalid},
      {"LeadingZero", R"({"intervalMin":030})", invalid},
      {"PlusSign", R"({"intervalMin":+30})", invalid},
      // what may surround the record
      {"TrailingText", "{} x", invalid},
      {"SecondObject", "{}{}", invalid},
      {"TrailingComma2", "{},", invalid},
      {"TrailingNul", std::string("{}\0", 3), invalid},
      {"LeadingFormFeed", "\f{}", invalid},
      {"LeadingVerticalTab", "\v{}", invalid},
      {"LeadingNoBreakSpace", "\xC2\xA0{}", invalid},
      {"LeadingByteOrderMark", "\xEF\xBB\xBF{}", invalid},
      {"Comment", "/* settings */{}", invalid},
      {"LineComment", "{} // settings", invalid},
      // strings that are not text
      {"InvalidUtf8InName", "{\"name\":\"\xFF\"}", invalid},
      {"InvalidUtf8InUnknownValue", "{\"extra\":\"\xC0\xAF\"}", invalid},
      {"LoneSurrogateEscape", R"({"name":"\ud800"})", invalid},
      {"RawControlCharacter", "{\"name\":\"a\tb\"}", invalid},

      // the positional form
      {"EmptyArray", "[]", defaults},
      {"ArrayWithSpecies", R"(["dog"])", with([](Settings& s) { s.species = "dog"; })},
      {"ArrayUpToMinutes", R"(["dog","小黑",0,31])", with([](Settings& s) {
         // In the positional form the element at each index fills the field at that place in the
         // key order, and a short array leaves the rest at their defaults. These four elements set
         // species, name and both minutes; the remaining seven fields are untouched. Minutes
         // aren't clamped in this form either, so 0 and 31 stay.
         s.species = "dog";
         s.name = "小黑";
         s.interval_min = 0;
         s.break_min = 31;
       })},
      {"ArrayOfEleven", R"(["dog","阿福",45,5,"wall","any","l","lively","on",false,true])",
       with([](Settings& s) {
         // Eleven elements fill the whole record. A twelfth makes the array invalid even when the
         // first eleven are fine, unlike an object, where unknown keys are skipped.
         s = {"dog", "阿福", 45, 5, "wall", "any", "l", "lively", "on", false, true};
       })},
      {"ArrayOfTwelve", R"(["cat","咪咪",30,3,"active","feed","m","normal","remind",true,false,1])",
       invalid},
      {"ArrayWithNull", "[null]", invalid},
      {"ArrayWrongTypeAtPosition", R"(["cat","咪咪","30"])", invalid},
      {"ArrayNumberForSpecies", "[1]", invalid},
      {"ArrayNested", R"([["cat"]])", invalid},
      {"ArrayObjectForSpecies", R"([{}])", invalid},
      {"ArrayFraction", R"(["cat","咪咪",30.0])", invalid},
  };
}

// Holds no state. Every row runs through all three tests below, and each of the two parsed-value
// tests returns early for the rows that belong to the other.
class DecodeText : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeText, GivesTheRecordOrInvalid) {
  const DecodeCase& c = GetParam();
  std::optional<Settings> got = decode_settings_text(c.text);
  // Has to be an ASSERT: it ends the test when only one side holds a record, so the comparison
  // below never dereferences an empty expected value.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    // Comparing the pretty text rather than the records makes a failure show the differing JSON
    // line.
    EXPECT_EQ(encode_settings_pretty(*got), encode_settings_pretty(*c.expected));
  }
}

// The parsed-value path must agree with the text path wherever a parser keeps the
// difference (everything but repeated keys, a byte-order mark and "-0").
TEST_P(DecodeText, ParsedValueAgreesWhenTheTextDecodes) {
  const DecodeCase& c = GetParam();
  // Rows expected to be invalid pass here without a check; ParsedValueIsInvalidToo takes them.
  if (!c.expected) return;
  // Throws on malformed text, which would fail the test. That can't be confused with a refusal by
  // the decoder, since these rows are expected to be proper JSON.
  auto value = ordered_json::parse(c.text);
  std::optional<Settings> got = decode_settings(value);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *c.expected);
  // This JSON type sorts object keys by name, so activity comes before species whatever the text
  // said. Decoding an object must therefore not rely on the order of its keys.
  std::optional<Settings> unordered = decode_settings(nlohmann::json::parse(c.text));
  ASSERT_TRUE(unordered.has_value());
  EXPECT_EQ(*unordered, *c.expected);
}

TEST_P(DecodeText, ParsedValueIsInvalidToo) {
  const DecodeCase& c = GetParam();
  if (c.expected) return;
  // The nullptr is the parser callback, not used here. With exceptions off, malformed text such as
  // "{} x" gives a discarded value instead of a throw, while "[null]" parses well and goes on to
  // the decoder.
  auto value = ordered_json::parse(c.text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;  // not JSON: the value path never sees it
  // A parser merges repeated keys, reads "-0" as a signed zero, skips a byte-order mark and
  // stops at a NUL byte, so only the text path can refuse those; every other refusal must
  // hold for the value as well.
  static const std::vector<std::string> text_only = {"RepeatedKnownKey",
                                                     "RepeatedKnownKeySameValue",
                                                     "RepeatedKeyThroughEscape",
                                                     "RepeatedUnknownKey",
                                                     "NegativeZero",
                                                     "LeadingByteOrderMark",
                                                     "TrailingNul"};
  // The exemption goes by label. A new row that only the text path can refuse must be added to the
  // list, or the check below fails for it.
  if (std::find(text_only.begin(), text_only.end(), c.label) != text_only.end()) return;
  // The value still carries enough to refuse the other rows. For example 30.0 and 3e1 are parsed
  // as floating-point numbers, and so is 18446744073709551616, because it is too large for a
  // 64-bit integer.
  EXPECT_FALSE(decode_settings(value).has_value());
}

// Tests come out as Table/DecodeText.GivesTheRecordOrInvalid/EmptyObject, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, DecodeText, testing::ValuesIn(decode_cases()),
                         label_of<testing::TestParamInfo<DecodeCase>>);

// Covers values built in code, which can hold what parsing text doesn't produce: binary data,
// strings that aren't UTF-8, and non-negative numbers stored as signed, where the parser would
// store them as unsigned.
struct ValueCase {
  std::string label;
  // The double braces in the rows make an object: an initializer list whose elements are all pairs
  // starting with a string is read as keys and values, so {{"intervalMin", 30}} is
  // {"intervalMin":30}.
  ordered_json value;
  // Says only whether a record comes out; the fields of that record aren't compared for these
  // rows.
  bool valid;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class DecodeValue : public testing::TestWithParam<ValueCase> {};

TEST_P(DecodeValue, ChecksTypesOfBuiltValues) {
  // Only known keys have their values inspected on this path. The bytes FF FE are refused under
  // "name", but a lone FF under "extra" is accepted, although the text path refuses invalid UTF-8
  // under unknown keys too.
  EXPECT_EQ(decode_settings(GetParam().value).has_value(), GetParam().valid);
}

// The two rows with 4294967296 are one past the largest 32-bit value, once signed and once
// unsigned. Narrowing either to 32 bits without a range check would give 0 and wrongly pass as a
// valid minute count.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeValue,
    testing::ValuesIn(std::vector<ValueCase>{
        {"SignedInteger", {{"intervalMin", 30}}, true},
        {"SignedZero", {{"intervalMin", 0}}, true},
        {"UnsignedMaximum", {{"intervalMin", 4294967295u}}, true},
        {"SignedNegative", {{"intervalMin", -1}}, false},
        {"SignedAboveUnsigned32", {{"breakMin", std::int64_t{4294967296}}}, false},
        {"UnsignedAboveUnsigned32", {{"breakMin", std::uint64_t{4294967296}}}, false},
        {"WholeFloat", {{"intervalMin", 30.0}}, false},
        {"InvalidUtf8InKnownString", {{"name", "\xFF\xFE"}}, false},
        {"TruncatedUtf8InKnownString", {{"species", "\xE4\xB8"}}, false},
        {"InvalidUtf8InUnknownString", {{"extra", "\xFF"}}, true},
        {"Binary", {{"name", ordered_json::binary({1, 2})}}, false},
        {"BinaryUnderUnknownKey", {{"extra", ordered_json::binary({1, 2})}}, true},
        {"StringHoldingAnObject", ordered_json("{}"), false},
        {"Null", ordered_json(nullptr), false},
        {"NumberAtTop", ordered_json(1), false},
        {"ArrayOfEleven",
         ordered_json::array({"cat", "咪咪", 1, 2, "wall", "key", "s", "calm", "off", false, true}),
         true},
        {"ArrayOfTwelve",
         ordered_json::array({"cat", "咪咪", 1, 2, "wall", "key", "s", "calm", "off", false, true,
                              true}),
         false},
    }),
    label_of<testing::TestParamInfo<ValueCase>>);

// A plain test that shares the fixture's name without a clash, because the table's tests are
// registered under Table/DecodeValue.
TEST(DecodeValue, UnorderedJsonGivesTheSameRecord) {
  // The inner {1, 2} becomes an array, since its elements aren't pairs led by a string. It sits
  // under an unknown key and has to be skipped.
  nlohmann::json value = {{"species", "dog"}, {"intervalMin", 12}, {"extra", {1, 2}}};
  // Compares an optional with a record. An empty optional equals no record, so a refused value
  // fails here without a separate check.
  EXPECT_EQ(decode_settings(value), with([](Settings& s) {
              s.species = "dog";
              s.interval_min = 12;
            }));
}

// --- normalising ------------------------------------------------------------------------

struct NormaliseCase {
  std::string label;
  // Also applied to a default record, so a row lists only the fields it is about.
  std::function<void(Settings&)> input;
  std::function<void(Settings&)> expected;  // applied to the default record
};

void PrintTo(const NormaliseCase& c, std::ostream* out) { *out << c.label; }

// Each row is used three ways: for its exact result, for a second pass that must change nothing,
// and for the allowed ranges. The last two don't look at the expected edit, so they still hold a
// row whose expectation was written wrongly.
class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, RepairsEachField) {
  Settings got = normalise_settings(with(GetParam().input));
  EXPECT_EQ(encode_settings_pretty(got), encode_settings_pretty(with(GetParam().expected)));
}

// A record read back from the file is normalised again on every load; that pass must find
// nothing left to repair.
TEST_P(Normalise, SecondPassChangesNothing) {
  // The risky case is a name cut in the middle. "  abcdefg hijk" is trimmed, cut to the eight
  // characters "abcdefg " and then trimmed again to "abcdefg". Without the trim after the cut, the
  // second pass would shorten it once more.
  Settings once = normalise_settings(with(GetParam().input));
  EXPECT_EQ(encode_settings_pretty(normalise_settings(once)), encode_settings_pretty(once));
}

// Whatever goes in, what comes out lies within the allowed values.
TEST_P(Normalise, ResultIsWithinTheAllowedValues) {
  Settings got = normalise_settings(with(GetParam().input));
  auto one_of = [](const std::string& value, std::vector<std::string> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  };
  // Looks at the name's own bytes. Encoded text could hide a missed repair, since the encoder is
  // expected to write replacement characters for invalid bytes by itself.
  EXPECT_TRUE(is_valid_utf8(got.name));
  // Counts the bytes that begin a code point, skipping continuation bytes, whose top two bits are
  // 10. The default name 咪咪 is six bytes, four of them continuations, so it counts as 2; a cat
  // emoji takes four bytes and counts as 1. This count is right only for valid UTF-8, checked just
  // above.
  auto code_points = std::count_if(got.name.begin(), got.name.end(),
                                   [](char byte) { return (byte & 0xC0) != 0x80; });
  // Never zero, because a name that is empty or only white space is replaced by the default name.
  EXPECT_GE(code_points, 1);
  EXPECT_LE(code_points, 8);
  EXPECT_TRUE(one_of(got.species, {"cat", "dog"}));
  EXPECT_TRUE(one_of(got.timing, {"active", "wall"}));
  EXPECT_TRUE(one_of(got.dismiss, {"feed", "key", "away", "any"}));
  EXPECT_TRUE(one_of(got.size, {"s", "m", "l"}));
  EXPECT_TRUE(one_of(got.activity, {"calm", "normal", "lively"}));
  EXPECT_TRUE(one_of(got.sound, {"off", "remind", "on"}));
  // Minutes outside the range move to the nearest limit rather than to the default: an interval of
  // 0 becomes 1, and 241 becomes 240, not 30.
  EXPECT_GE(got.interval_min, 1u);
  EXPECT_LE(got.interval_min, 240u);
  EXPECT_GE(got.break_min, 1u);
  EXPECT_LE(got.break_min, 30u);
}

// Every code point with the Unicode White_Space property.
const std::string k_all_white_space =
    "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
    "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
    "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";

// The returned lambda holds its own copy of the name, so it stays usable in the table after this
// call has ended.
auto set_name(std::string name) {
  return [name](Settings& s) { s.name = name; };
}
// As an input it leaves the default record alone; as an expectation it says that the result equals
// the defaults.
auto keep = [](Settings&) {};

// Names are trimmed before they are cut to eight code points. Cutting "  abcdefghijklmno  " first
// would leave "  abcdef" and lose two letters, where the row expects "abcdefgh". Each invalid byte
// becomes one replacement character, so "a" followed by FF and C0 ends as three code points.
INSTANTIATE_TEST_SUITE_P(
    Table, Normalise,
    testing::ValuesIn(std::vector<NormaliseCase>{
        {"DefaultsStay", keep, keep},
        {"FifteenCharactersWithSpacesAround", set_name("  abcdefghijklmno  "),
         set_name("abcdefgh")},
        {"OnlySpacesAndIdeographicSpaces", set_name("  \xE3\x80\x80 \xE3\x80\x80"),
         set_name("咪咪")},
        {"EmptyName", set_name(""), set_name("咪咪")},
        {"EightChineseCharactersStay", set_name("一二三四五六七八"), set_name("一二三四五六七八")},
        {"NineChineseCharactersLoseTheLast", set_name("一二三四五六七八九"),
         set_name("一二三四五六七八")},
        {"CutEndingOnInnerSpaceIsTrimmed", set_name("  abcdefg hijk"), set_name("abcdefg")},
        {"CutEndingOnInnerIdeographicSpacesIsTrimmed",
         set_name("一二三四五六\xE3\x80\x80\xE3\x80\x80七八"), set_name("一二三四五六")},
        {"EveryWhiteSpaceCharacterTrimmed", set_name(k_all_white_space + "x y" + k_all_white_space),
         set_name("x y")},
        {"OnlyWhiteSpaceCharacters", set_name(k_all_white_space), set_name("咪咪")},
        {"ZeroWidthAndMongolianVowelSeparatorAreNotWhiteSpace",
         set_name("\xE2\x80\x8Bx\xE1\xA0\x8E\xEF\xBB\xBF"),
         set_name("\xE2\x80\x8Bx\xE1\xA0\x8E\xEF\xBB\xBF")},
        {"AstralCharactersCountOnce", set_name("🐱🐱🐱🐱🐱🐱🐱🐱🐱"), set_name("🐱🐱🐱🐱🐱🐱🐱🐱")},
        {"NulIsKept", set_name(std::string("a\0b", 3)), set_name(std::string("a\0b", 3))},
        {"InvalidUtf8BecomesReplacement", set_name("a\xFF\xC0"),
         set_name("a\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"DogWithEmptyNameGetsTheCatDefault",
         [](Settings& s) {
           // The default name doesn't depend on the species: a dog without a name gets 咪咪 as well.
           s.species = "dog";
           s.name = "";
         },
         [](Settings& s) { s.species = "dog"; }},
        {"CapitalCatAndEmptySound",
         [](Settings& s) {
           s.species = "Cat";
           s.sound = "";
         },
         keep},
        {"EveryChoiceKept",
         [](Settings& s) {
           // Minutes sit at their lower limit and each choice differs from its default, so a field
           // wrongly reset would show.
           s = {"dog", "x", 1, 1, "wall", "away", "s", "calm", "off", false, true};
         },
         [](Settings& s) {
           s = {"dog", "x", 1, 1, "wall", "away", "s", "calm", "off", false, true};
         }},
        {"OtherChoicesKept",
         [](Settings& s) {
           // Together with the row above, the "any" row below and the defaults, this has every
           // allowed choice appear at least once and stay as it is.
           s.dismiss = "key";
           s.size = "l";
           s.activity = "lively";
           s.sound = "on";
         },
         [](Settings& s) {
           s.dismiss = "key";
           s.size = "l";
           s.activity = "lively";
           s.sound = "on";
         }},
        {"AnyDismissKept", [](Settings& s) { s.dismiss = "any"; },
         [](Settings& s) { s.dismiss = "any"; }},
        {"UnknownChoicesBecomeDefaults",
         [](Settings& s) {
           // Choices must match exactly. "Wall" fails on case and " feed" on its leading space:
           // trimming applies to the name, not to these strings.
           s.species = "bird";
           s.timing = "Wall";
           s.dismiss = " feed";
           s.size = "xl";
           s.activity = "";
           s.sound = "loud";
         },
         keep},
        {"IntervalZero", [](Settings& s) { s.interval_min = 0; },
         [](Settings& s) { s.interval_min = 1; }},
        {"IntervalOne", [](Settings& s) { s.interval_min = 1; },
         [](Settings& s) { s.interval_min = 1; }},
        {"Interval240", [](Settings& s) { s.interval_min = 240; },
         [](Settings& s) { s.interval_min = 240; }},
        {"Interval241", [](Settings& s) { s.interval_min = 241; },
         [](Settings& s) { s.interval_min = 240; }},
        {"IntervalMaximum", [](Settings& s) { s.interval_min = 4294967295u; },
         [](Settings& s) { s.interval_min = 240; }},
        {"BreakZero", [](Settings& s) { s.break_min = 0; }, [](Settings& s) { s.break_min = 1; }},
        {"Break30", [](Settings& s) { s.break_min = 30; }, [](Settings& s) { s.break_min = 30; }},
        {"Break31", [](Settings& s) { s.break_min = 31; }, [](Settings& s) { s.break_min = 30; }},
        {"BooleansCopied",
         [](Settings& s) {
           // Both flags are the opposite of their defaults, so a normaliser that built a fresh
           // record and forgot to copy them would be caught.
           s.auto_quiet = false;
           s.strict = true;
         },
         [](Settings& s) {
           s.auto_quiet = false;
           s.strict = true;
         }},
    }),
    label_of<testing::TestParamInfo<NormaliseCase>>);

// --- encoding ---------------------------------------------------------------------------

TEST(Encode, DefaultRecordPrettyIsTheThirteenLineForm) {
  std::string text = encode_settings_pretty(Settings{});
  EXPECT_EQ(text, k_default_pretty);
  // Eleven members and two braces make thirteen lines, and twelve breaks separate them because
  // none follows the last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_NE(text.back(), '\n');
}

TEST(Encode, DefaultRecordCompact) {
  EXPECT_EQ(encode_settings_compact(Settings{}), k_default_compact);
}

TEST(Encode, EscapesOnlyQuoteBackslashAndControlCharacters) {
  Settings settings;
  // The length is needed because of the NUL: without it the string would end after ten bytes and
  // lose both the NUL and the 7F byte. The slash, 7F, U+2028 and the emoji are there to show that
  // they pass through unescaped.
  settings.name = std::string("\"\\/\b\f\n\r\t\x01\x1f\0\x7f", 12) + "中\xE2\x80\xA8🐱";
  std::string expected = k_default_compact;
  const std::string default_name = R"("name":"咪咪")";
  // Swaps only the name member, so the rest of the line is checked too. If the default name in the
  // compact form changed, find would return npos and replace would throw.
  expected.replace(expected.find(default_name), default_name.size(),
                   R"("name":"\"\\/\b\f\n\r\t\u0001\u001f\u0000)"
                   "\x7f中\xE2\x80\xA8🐱\"");
  EXPECT_EQ(encode_settings_compact(settings), expected);
}

TEST(Encode, InvalidUtf8IsWrittenAsReplacementCharacters) {
  Settings settings;
  settings.species = "c\xFFt";
  std::string text = encode_settings_compact(settings);
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_NE(text.find("\"c\xEF\xBF\xBDt\""), std::string::npos);
  // The JSON value must hold the repaired string as well, because nlohmann's dump() throws by
  // default on a string that isn't valid UTF-8.
  EXPECT_EQ(settings_to_json(settings)["species"], "c\xEF\xBF\xBDt");
}

TEST(Encode, JsonValueMatchesTheCompactText) {
  Settings settings = with([](Settings& s) {
    s = {"dog", "a\"\\\x01\n中", 240, 1, "wall", "away", "s", "calm", "off", false, true};
  });
  ordered_json value = settings_to_json(settings);
  // Without arguments dump() writes no white space and leaves non-ASCII text as it is, so equality
  // covers key order and escaping together.
  EXPECT_EQ(value.dump(), encode_settings_compact(settings));
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  // An ordered_json iterates in insertion order, so this compares the order of the keys and not
  // just the set of them.
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(k_settings_keys), std::end(k_settings_keys)));
}

TEST(Encode, BothFormsDecodeBackToTheSameRecord) {
  std::vector<Settings> records = {
      Settings{},
      with([](Settings& s) {
        // Deliberately not a normalised record: padded name, minutes at 0 and at the 32-bit
        // maximum, an unknown timing and an empty dismiss. Encoding and decoding must carry such
        // values through without repairing them.
        s = {"dog", "  \"q\"\\ \t\x01\x1f", 0, 4294967295u, "x", "", "l", "lively", "on", false,
             true};
      }),
      with([](Settings& s) { s.name = std::string("\0\0", 2) + "🐶" + k_all_white_space; }),
  };
  for (const Settings& settings : records) {
    SCOPED_TRACE(encode_settings_compact(settings));
    EXPECT_EQ(decode_settings_text(encode_settings_pretty(settings)), settings);
    EXPECT_EQ(decode_settings_text(encode_settings_compact(settings)), settings);
    EXPECT_EQ(decode_settings(settings_to_json(settings)), settings);
  }
}

// --- UTF-8 ------------------------------------------------------------------------------

TEST(Utf8, ValidatesStrictly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Most rows sit right at a limit. U+D7FF and U+E000 are the valid neighbours of the surrogates,
  // and F4 8F BF BF is the last code point while F4 90 80 80 would be U+110000. Overlong forms
  // write '/' in two, three and four bytes.
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"咪咪", true},
      {"\xF0\x9F\x90\xB1", true},  // U+1F431
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {std::string("\0", 1), true},
      {"\x80", false},              // lone continuation byte
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE4\xB8", false},   // truncated
      {"\xE4\xB8x", false},  // bad continuation
      {"a\xC3", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes bytes that can't be shown, so the trace stays readable for invalid
    // input.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace tabbynap
