/*
 * Parses minisign keys and signatures and checks a message or a file against them. The base64
 * forms are decoded once and handed to the text parsers, which split the lines, check tags and
 * lengths, and copy the raw bytes into PublicKey and Signature. verify and verify_file differ only
 * in how they feed BLAKE2b-512; both pass the 64-byte hash to verify_message, which makes the key
 * id and signature checks. Each public function initialises libsodium first, and failures come
 * back as Result errors.
 */
#include "host/update/minisign.hh"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace tabbynap::update {
namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so calling
// it repeatedly is fine.
bool sodium_ready() { return sodium_init() >= 0; }

std::optional<std::string> decode_base64(std::string_view text) {
  // Each group of 4 characters gives at most 3 bytes; the extra 3 cover an incomplete last group,
  // so 5 characters get room for 6 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium stops at the first foreign character and still reports
  // success. Comparing `end` with the end of the text is what refuses trailing garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits off one line; minisign trims the line ending, "\r\n" included.
std::optional<std::string_view> take_line(std::string_view& text) {
  // Nothing left gives nullopt, while a blank line gives an empty view, so callers can tell a
  // missing line from an empty one.
  if (text.empty()) return std::nullopt;
  std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  // `text` is advanced past the newline. A last line without one is still returned and leaves
  // `text` empty.
  text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  // Walks from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201". The test decrements after comparing, so the unsigned index stops cleanly
  // at 0.
  for (std::size_t i = id.size(); i-- > 0;) {
    hex += digits[id[i] >> 4];
    hex += digits[id[i] & 0xf];
  }
  return hex;
}

Result<void> verify_message(const PublicKey& key, const Signature& sig,
                            const unsigned char* message, std::size_t size) {
  // Checked first so that a release signed with another key gives an error naming both ids rather
  // than a bare verification failure.
  if (sig.key_id != key.key_id) {
    return fail("signature key id " + key_id_hex(sig.key_id) + " does not match key " +
                key_id_hex(key.key_id));
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return fail("signature verification failed");
  }
  // Rebuilds what the global signature covers: the 64 signature bytes followed by the comment
  // text. The text must match byte for byte, which is why the parser stores it without its prefix
  // and line ending.
  std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("trusted comment signature verification failed");
  }
  return {};
}

// Owns one descriptor and closes it on every return path; copying is deleted because two owners
// would close it twice. A negative value, from a failed open, is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Calls `chunk` for each block of the file; false on a read error.
template <class F>
bool read_chunks(const std::filesystem::path& file, F&& chunk) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Blocks of at most 65536 bytes keep memory use constant whatever the file's size.
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    chunk(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_form) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto text = decode_base64(base64_form);
  if (!text) return fail("public key is not base64");
  return parse_public_key_text(*text);
}

Result<PublicKey> parse_public_key_text(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto comment = take_line(text);
  auto key_line = take_line(text);
  // One final newline is accepted, since take_line consumes it; anything after the second line is
  // refused.
  if (!comment || !key_line || !text.empty()) return fail("public key must be two lines");
  if (!comment->starts_with(k_untrusted_prefix)) {
    return fail("public key comment must start with \"untrusted comment: \"");
  }
  auto raw = decode_base64(*key_line);
  // 2 tag bytes, 8 key id bytes and 32 key bytes make 42; the copies below rely on this exact
  // length.
  if (!raw || raw->size() != 42) return fail("public key line is not 42 bytes of base64");
  if (raw->compare(0, 2, "Ed") != 0) return fail("public key is not an Ed25519 key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  // minisign prints the id without leading zeros, so compare numbers, not text.
  std::string_view id_text = comment->substr(comment->rfind(' ') + 1);
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id, 16);
  std::uint64_t expected = 0;
  // Builds the little-endian number from the top byte down. Key id bytes 01 followed by seven 00
  // give 1, which matches a comment ending in "1".
  for (std::size_t i = key.key_id.size(); i-- > 0;) expected = expected << 8 | key.key_id[i];
  // from_chars stops at the first non-hex character, so `end` must reach the end of the text. An
  // empty id or more than 16 digits is refused as well.
  if (id_text.empty() || id_text.size() > 16 || ec != std::errc{} ||
      end != id_text.data() + id_text.size() || id != expected) {
    return fail("public key comment does not end with its key id");
  }
  return key;
}

Result<Signature> parse_signature_text(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto untrusted = take_line(text);
  auto sig_line = take_line(text);
  auto trusted = take_line(text);
  auto global_line = take_line(text);
  if (!untrusted || !sig_line || !trusted || !global_line) {
    return fail("signature must have four lines");
  }
  if (!untrusted->starts_with(k_untrusted_prefix)) {
    return fail("signature comment must start with \"untrusted comment: \"");
  }
  auto raw = decode_base64(*sig_line);
  // 2 tag bytes, 8 key id bytes and 64 signature bytes make 74.
  if (!raw || raw->size() != 74) return fail("signature line is not 74 bytes of base64");
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (raw->compare(0, 2, "Ed") == 0) {
    return fail("legacy signature kind (minisign -l): sign releases prehashed");
  }
  if (raw->compare(0, 2, "ED") != 0) return fail("unsupported signature algorithm");
  Signature sig;
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  if (!trusted->starts_with(k_trusted_prefix)) {
    return fail("trusted comment must start with \"trusted comment: \"");
  }
  sig.trusted_comment = std::string(trusted->substr(k_trusted_prefix.size()));
  auto global = decode_base64(*global_line);
  if (!global || global->size() != 64) return fail("global signature is not 64 bytes of base64");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<Signature> parse_signature(std::string_view base64_form) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto text = decode_base64(base64_form);
  if (!text) return fail("signature is not base64");
  return parse_signature_text(*text);
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return verify_message(key, sig, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& sig,
                         const std::filesystem::path& file) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  crypto_generichash_state state;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // The output length given here must be the one passed to the final call, and equal to the length
  // used in verify, or the hashes would differ.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  if (!read_chunks(file, [&](const unsigned char* p, std::size_t n) {
        crypto_generichash_update(&state, p, n);
      })) {
    // A read error returns before the hash is finished, so a partly read file never reaches the
    // signature check.
    return fail("archive could not be read");
  }
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verify_message(key, sig, hash.data(), hash.size());
}

}  // namespace tabbynap::update
