// Feeds arbitrary bytes to the bridge as a page's message text: the message reader, then the
// call itself from both pages against a recording shell. Checks that every reply is JSON, and
// that a call refused for its name or its arguments changes nothing in the shell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fake_shell.hh"
#include "host/commands.hh"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const tabbynap::shell::Caller k_callers[] = {
    {"pet", "tabbynap://localhost/index.html"},
    {"settings", "tabbynap://localhost/settings.html"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tabbynap;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = host::parse_call_message(text);
  if (!message) {
    check(message.error().starts_with("bad bridge message: "));
    return 0;
  }

  // No settings store is placed: the settings commands decode their argument and then stop
  // short of the file, so no input writes to disk.
  host::CommandParts parts;
  for (const shell::Caller& caller : k_callers) {
    testing::FakeShell shell;
    shell.windows[caller.label].visible = true;
    auto reply = host::handle_call(shell, parts, caller, message->name, message->args);
    if (reply) {
      // Only whether the reply reads as JSON matters here, so no value is built from it.
      check(shell::Json::accept(*reply));
      continue;
    }
    const std::string& error = reply.error();
    check(!error.empty());
    if (error == host::unknown_command_error(message->name) ||
        error == host::refused_error(message->name) ||
        error.starts_with(host::argument_error(message->name, ""))) {
      // The picture door asks where a picture would be shown before it judges it; nothing
      // else may have reached the shell.
      std::erase(shell.calls, "displays");
      check(shell.calls.empty());
    }
  }
  return 0;
}
