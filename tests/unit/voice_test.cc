// The voices the bundle carries and the WAV reader that opens them: the files the page build
// renders, and every way a file may be laid out or broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/voice.hh"

namespace tabbynap {
namespace {

using host::voice::read_wav;

// Lowest byte first, as RIFF stores numbers: 48000 is 0xBB80 and becomes 80 BB 00 00. The shifts
// bind tighter than the mask, so each byte is shifted down and then masked.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff), static_cast<char>(v >> 16 & 0xff),
          static_cast<char>(v >> 24 & 0xff)};
}
// Keeps the low 16 bits only. Negative samples are passed as their two's complement pattern, so
// 0xfffe reads back as -2.
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }

// The length field counts the body without the padding byte. "odd" is written with length 3 but
// takes 4 bytes, so a reader that skips by the length alone loses its place.
std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 == 1) c += '\0';
  return c;
}

std::string format(std::uint32_t format, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
  // Bytes for one sample across all channels: mono at 16 bits gives 2, and so 96000 bytes a second
  // at 48000.
  const std::uint32_t block = channels * bits / 8;
  return chunk("fmt ", le16(format) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits));
}

// The RIFF length leaves out its own first eight bytes but counts "WAVE", hence the 4; with no
// chunks at all it is 4.
std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Three samples: 0, 1, -2 and 32767, -32768 at the ends of the range.
const std::string k_samples = le16(0) + le16(1) + le16(0xfffe) + le16(0x7fff) + le16(0x8000);

TEST(VoiceWav, ReadsMono16BitPcm) {
  struct Case {
    const char* what;
    std::string file;
    std::uint32_t rate;
  };
  // In the longer format row, substr(8) strips the chunk's id and length, leaving the 16-byte
  // body, and two more bytes make it 18. The reader has to accept the extra bytes and step over
  // them. Bytes after the RIFF length are ignored.
  const Case cases[] = {
      {"as the build writes it", riff(format(1, 1, 48000, 16) + chunk("data", k_samples)), 48000},
      {"with other chunks before and between, padded to even lengths",
       riff(chunk("LIST", "odd") + format(1, 1, 22050, 16) + chunk("fact", "1234") + chunk("data", k_samples)),
       22050},
      {"with a longer format chunk",
       riff(chunk("fmt ", format(1, 1, 8000, 16).substr(8) + le16(0)) + chunk("data", k_samples)), 8000},
      {"with bytes after the RIFF length", riff(format(1, 1, 48000, 16) + chunk("data", k_samples)) + "junk",
       48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sound = read_wav(c.file);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->sample_rate, c.rate);
    EXPECT_EQ(sound->samples, (std::vector<std::int16_t>{0, 1, -2, 32767, -32768}));
  }
}

TEST(VoiceWav, RefusesEveryOtherLayout) {
  const std::string pcm = format(1, 1, 48000, 16);
  const std::string data = chunk("data", k_samples);
  // 54 bytes: 12 of RIFF header, 24 of format chunk, and a data chunk with 8 of header and 10 of
  // samples.
  const std::string whole = riff(pcm + data);
  struct Case {
    std::string file;
    const char* error;
  };
  // Most rows break one thing, and the exact message shows which check caught it. Cutting 3 bytes
  // off the whole file leaves 7 of the 10 sample bytes. The short RIFF length, 4 + 24 + 8 = 36,
  // takes in the data chunk's header but none of its samples. A chunk length of 0xffffffff must
  // not wrap round when added to a 32-bit offset and so appear to fit.
  const Case cases[] = {
      {"", "not a RIFF/WAVE file"},
      {"RIFF", "not a RIFF/WAVE file"},
      {"RIFX" + whole.substr(4), "not a RIFF/WAVE file"},
      {"RIFF" + le32(4) + "AVI ", "not a RIFF/WAVE file"},
      {riff(""), "no data chunk"},
      {riff(pcm), "no data chunk"},
      {riff(data + pcm), "data before the format"},
      {riff(format(3, 1, 48000, 32) + data), "not integer PCM"},
      {riff(format(1, 2, 48000, 16) + data), "not mono"},
      {riff(format(1, 1, 48000, 8) + data), "not 16-bit"},
      {riff(format(1, 1, 0, 16) + data), "a sample rate of 0"},
      {riff(chunk("fmt ", "short") + data), "the format chunk is too short"},
      {riff(pcm + chunk("data", "abc")), "a sample cut in half"},
      // Cut off inside the samples: the data chunk claims more than the file holds.
      {whole.substr(0, whole.size() - 3), "a chunk runs past the end of the file"},
      // The RIFF length counts less than the file: the data chunk ends outside it.
      {"RIFF" + le32(4 + static_cast<std::uint32_t>(pcm.size()) + 8) + "WAVE" + pcm + data,
       "a chunk runs past the end of the file"},
      {riff(pcm + "data" + le32(0xffffffff) + k_samples), "a chunk runs past the end of the file"},
  };
  for (const Case& c : cases) {
    auto sound = read_wav(c.file);
    // error() is read next, so a file that is wrongly accepted has to stop the test here.
    ASSERT_FALSE(sound) << c.error;
    EXPECT_EQ(sound.error(), c.error);
  }
}

TEST(BundleVoices, EverySpeciesHasAVoiceInTheBundle) {
  // Runs over the program's own species list, so a species added there without a voice file fails
  // here.
  for (std::string_view species : host::voice::k_species) {
    SCOPED_TRACE(std::string(species));
    EXPECT_EQ(host::voice::bundle_path(species), "/voice/" + std::string(species) + ".wav");
    auto sound = host::voice::bundle_voice(species);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->sample_rate, 48000u);
    // A fraction of a second, and not silence.
    EXPECT_GT(sound->samples.size(), 4800u);
    // At 48000 samples a second, the two bounds mean more than a tenth of a second and less than a
    // whole one.
    EXPECT_LT(sound->samples.size(), 48000u);
    int loudest = 0;
    // Widened to int because the magnitude of -32768 is 32768, which doesn't fit in 16 bits.
    for (std::int16_t s : sound->samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    EXPECT_GT(loudest, 1000);
    // Read once and kept.
    EXPECT_EQ(host::voice::bundle_voice(species), sound);
  }
  // Compares the samples and not the pointers, so one recording stored under two names would fail.
  EXPECT_NE(host::voice::bundle_voice("cat")->samples, host::voice::bundle_voice("dog")->samples);
}

TEST(BundleVoices, NoVoiceForAnyOtherName) {
  // Names must match exactly, including case and spaces. "dog/../cat" would lead to a real voice
  // if it were resolved as a path, so it shows that names are compared before any path is built.
  for (const char* name : {"", "fox", "Cat", "cat ", "../cat", "cat.wav", "voice/cat", "dog/../cat"}) {
    EXPECT_EQ(host::voice::bundle_path(name), std::nullopt) << name;
    EXPECT_EQ(host::voice::bundle_voice(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace tabbynap
