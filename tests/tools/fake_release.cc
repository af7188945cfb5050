// A release's program in the update tests: a real executable of this machine, so the install
// checks it as it would the real one. The tests append a trailer to a copy of it,
//   "\n@@fixture@@" <text> "|" <version> "|" <behaviour>
// which it reads from its own file. `--version` prints <version> (behaviour "version-hangs":
// never answers; "version-fails": exits 3). Started plainly it writes "<folder>/ran-<text>"
// beside its bundle, holding $TABBYNAP_UPDATE_REFUSED and a second line saying whether an old
// copy (".tabbynap-old-*") waited beside the bundle as it started, then: "start" says it
// started on the hand-over channel as the program does after its setup; "crash" exits 1 at
// once; "hang" never says anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string field(const std::string& trailer, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = trailer.find('|', start) + 1;
  return trailer.substr(start, trailer.find('|', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  std::ifstream in(self, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string marker = "\n@@fixture@@";
  const auto at = bytes.rfind(marker);
  if (at == std::string::npos) return 2;
  const std::string trailer = bytes.substr(at + marker.size());
  const std::string text = field(trailer, 0);
  const std::string version = field(trailer, 1);
  const std::string behaviour = field(trailer, 2);

  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (behaviour == "version-hangs") std::this_thread::sleep_for(std::chrono::seconds(60));
    if (behaviour == "version-fails") return 3;
    std::printf("%s\n", version.c_str());
    return 0;
  }
  const char* refused = std::getenv("TABBYNAP_UPDATE_REFUSED");
  const std::filesystem::path apps = self.parent_path().parent_path().parent_path();
  bool old_copy = false;
  for (const auto& entry : std::filesystem::directory_iterator(apps)) {
    old_copy = old_copy || entry.path().filename().string().starts_with(".tabbynap-old-");
  }
  std::ofstream(apps / ("ran-" + text)) << (refused != nullptr ? refused : "") << "\n"
                                        << (old_copy ? "old copy kept" : "no old copy");
  if (behaviour == "crash") return 1;
  if (behaviour == "hang") std::this_thread::sleep_for(std::chrono::seconds(60));
  if (const char* fd = std::getenv("TABBYNAP_STARTED_FD")) {
    (void)!::write(std::atoi(fd), "started\n", 8);
  }
  return 0;
}
