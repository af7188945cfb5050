// Release signatures in the minisign format, checked with libsodium's Ed25519.
//
// Public key: the built-in form is base64 of the two-line minisign ".pub" text
//   "untrusted comment: minisign public key <KEY ID>\n<base64 of 42 bytes>\n",
// where the 42 bytes are the tag "Ed", the 8-byte key id and the 32-byte Ed25519 key, and the
// comment ends with the key id as minisign prints it: a little-endian number in hex, 16 digits
// except that minisign drops leading zeros.
//
// Signature: the manifest's `signature` field is base64 of the whole ".minisig" file, so a
// release is signed with the stock tool and the file is pasted in as one line. The file holds
// an untrusted comment, the signature line (tag, key id, 64-byte signature), the trusted
// comment and the global signature over signature bytes || trusted comment text. Only
// minisign's default kind is read, "ED": the file is hashed with BLAKE2b-512 and the hash
// signed, so a download of any size is checked as it streams from disk. The legacy kind "Ed"
// (`minisign -S -l`) signs the file itself, which Ed25519 can only check with the whole file
// in memory: the unsigned manifest must not be able to choose that. The checks are minisign's
// own: key id match, file signature, then the global signature that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/update/result.hh"

namespace tabbynap::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Of the "ED" kind: the signed message is BLAKE2b-512 of the file.
struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// The built-in 152-character form (base64 of the ".pub" text).
Result<PublicKey> parse_public_key(std::string_view base64_form);
// The ".pub" text itself.
Result<PublicKey> parse_public_key_text(std::string_view text);

// The ".minisig" text itself.
Result<Signature> parse_signature_text(std::string_view text);
// The manifest's form: base64 of the ".minisig" text.
Result<Signature> parse_signature(std::string_view base64_form);

// Checks `message` (the whole archive) against the signature and key.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message);
// Same, streaming the file.
Result<void> verify_file(const PublicKey& key, const Signature& sig,
                         const std::filesystem::path& file);

}  // namespace tabbynap::update
