// Feeds arbitrary bytes to the minisign key and signature readers, in the text forms and in
// the base64 forms the build and the manifest carry, and checks that what they accept agrees
// with itself and never verifies a message it was not made for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/update/minisign.hh"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tabbynap::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto key = parse_public_key_text(text);
  (void)parse_public_key(text);
  auto signature = parse_signature_text(text);
  auto wrapped = parse_signature(text);
  if (key) {
    check(key->key_id.size() == 8);
  }
  if (signature) {
    // A signature read from bytes the fuzzer made up names some key; the key of that id
    // below is all zeros, which signs nothing, so it must fail after the id check.
    PublicKey zero_key;
    zero_key.key_id = signature->key_id;
    check(!verify(zero_key, *signature, text));
    PublicKey other_key;
    other_key.key_id = signature->key_id;
    other_key.key_id[0] ^= 1;
    check(!verify(other_key, *signature, text));
  }
  if (wrapped) (void)verify(PublicKey{}, *wrapped, text);
  return 0;
}
