// Shared pieces of the update tests: temporary folders, the real minisign and openssl tools,
// gzip tar archives written member by member, and a loopback HTTPS server with its own CA.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Builds what an update test needs on disk and on loopback, using real tools where the result has
// to match them. Release contents flow one way: a fake program goes into a list of members, extra
// members may be mixed in, the list is packed into an archive, and that file can then be signed or
// served. Keys and certificates are plain files in a folder the caller supplies, so that folder
// has to outlive the objects naming them. A failed key, certificate or server setup throws, which
// stops the test at its setup.
extern char** environ;

namespace tabbynap::update::testing {

namespace fs = std::filesystem;

// The environment variable wins. Otherwise the root comes from the path the compiler recorded for
// this header, so a relative one is resolved against the directory the test runs in.
inline fs::path source_dir() {
  const char* dir = std::getenv("TABBYNAP_SOURCE_DIR");
  if (dir != nullptr) return dir;
  // tests/unit/update_fixtures/support.hh -> the source tree
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/tabbynap-test-update-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // path is stored only after the call has filled in the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it. Deleting the copy operations also leaves the class without moves.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload taking an error code keeps a failed removal from throwing out of a destructor,
    // which would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Creates missing parent folders and replaces what the file held before. The execute bit is never
// set, so programs written this way need their mode changed afterwards.
inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so callers see a failed comparison and not an
// exception.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a tool found on PATH with its output discarded; true on exit status 0.
inline bool run_tool(const std::vector<std::string>& argv) {
  // The pointers borrow the strings in `argv`, which outlives the call. The list must end in a
  // null pointer, as exec expects.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a tool that reads standard input gets end of file at once and does
  // not wait for someone to type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Returns an error number directly and leaves `pid` meaningless on failure, so it must be
  // checked before waiting.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit status, so WIFEXITED comes first and such an end counts
  // as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Turns each three bytes into four characters of six bits, highest bits first: "Man" is 0x4d616e,
// which splits into 19, 22, 5, 46 and gives "TWFu". Empty input gives empty output.
inline std::string base64(const std::string& bytes) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Plain char may be signed. Without the cast a byte such as 0xff would widen to -1 and its set
  // bits would spill over the neighbouring bytes.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as an addition because `bytes.size() - 2` would wrap to a huge number for inputs of
  // zero or one byte.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  // One byte left fills two characters and two pads: "M" gives "TQ==".
  if (bytes.size() - i == 1) {
    unsigned v = byte(i) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes left fill three characters and one pad: "Ma" gives "TWE=".
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A passwordless key pair made by the real minisign.
struct SigningKey {
  fs::path public_file;
  fs::path secret_file;

  static SigningKey make(const fs::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
    // -W makes a key without a password, so later signing never prompts. `name` keeps several
    // pairs apart in one folder.
    if (!run_tool({"minisign", "-G", "-W", "-p", key.public_file, "-s", key.secret_file})) {
      throw std::runtime_error("minisign -G failed");
    }
    return key;
  }
  // The built-in form: base64 of the .pub text.
  std::string public_base64() const { return base64(read_file(public_file)); }

  // Signs `file` with the real tool; returns the .minisig text.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& trusted_comment = "tabbynap test release") const {
    // The signature is left beside the signed file, so a test that compares folder listings should
    // not sign inside that folder.
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_file, "-m",
                                  file,       "-x", sig,  "-t",        trusted_comment};
    // Index 2 is just after "-S", which keeps "-s" next to its key path. The flag selects the
    // older signature kind, made over the file itself and not over its hash.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (!run_tool(argv)) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
};

// One member of a test archive. Types: 'f' file, 'd' folder, 'l' symlink, 'h' hard link,
// 'p' fifo, 'c' character device. `data` is the content or the link target.
struct Member {
  // Handed to the archive writer as given, including "..", absolute and repeated names, so tests
  // can build archives an installer must refuse.
  std::string name;
  char type = 'f';
  std::string data;
  // May carry set-id bits as well, for example 06755.
  unsigned mode = 0644;
};

inline void write_tar_gz(const fs::path& path, const std::vector<Member>& members) {
  // The deleter frees the writer on the throwing paths too.
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
  // Filter and format have to be chosen before the archive is opened.
  archive_write_add_filter_gzip(out.get());
  archive_write_set_format_pax_restricted(out.get());
  if (archive_write_open_filename(out.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("archive open");
  }
  for (const auto& m : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_perm(e.get(), m.mode);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    switch (m.type) {
      case 'f':
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // A tar header comes before its content and states the length, so the size must be known
        // before the header is written.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.data.size()));
        break;
      case 'd':
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), m.data.c_str());
        break;
      case 'h':
        // A hard link carries no content of its own, so no size is set. Its target is the name of
        // another member in the archive, whereas a symlink target is relative to the link's own
        // folder.
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), m.data.c_str());
        break;
      case 'p':
        archive_entry_set_filetype(e.get(), AE_IFIFO);
        break;
      case 'c':
        // Only a header is written and no device is created, so packing one needs no special
        // rights.
        archive_entry_set_filetype(e.get(), AE_IFCHR);
        archive_entry_set_rdev(e.get(), makedev(1, 3));
        break;
    }
    // Warnings count as failure too, since anything but ARCHIVE_OK throws.
    if (archive_write_header(out.get(), e.get()) != ARCHIVE_OK) {
      throw std::runtime_error("archive header");
    }
    // For links `data` holds the target, which already went into the header and must not be
    // written as content.
    if (m.type == 'f' && !m.data.empty()) {
      archive_write_data(out.get(), m.data.data(), m.data.size());
    }
  }
  archive_write_close(out.get());
}

// A release's program (tests/tools/fake_release.cc) that says `text`, answers --version with
// `version` and acts as `behaviour` says.
inline std::string fake_program(const std::string& text, const std::string& version,
                                const std::string& behaviour = "start") {
  // Appends a trailer to the real executable, which still runs because the loader ignores bytes
  // its headers do not mention. For "new" and "0.3.0" the file ends in
  // "@@fixture@@new|0.3.0|start". `text` must not contain "|", which ends it when read back.
  return read_file(TABBYNAP_FAKE_RELEASE) + "\n@@fixture@@" + text + "|" + version + "|" +
         behaviour;
}

// What the program at `path` says: the text of a fake program, or the whole file.
inline std::string program_text(const fs::path& path) {
  const std::string bytes = read_file(path);
  const std::string marker = "\n@@fixture@@";
  // Searches from the end because the program's own bytes could contain the marker text too; the
  // appended trailer is the last one.
  const auto at = bytes.rfind(marker);
  if (at == std::string::npos) return bytes;
  const std::string trailer = bytes.substr(at + marker.size());
  return trailer.substr(0, trailer.find('|'));
}

// A marker listing `paths` (folders with a trailing "/"), as tools/release.sh writes it.
inline std::string marker_listing(std::vector<std::string> paths) {
  // Sorts its own copy, so callers may list paths in any order; "bin/" lands before
  // "bin/tabbynap".
  std::sort(paths.begin(), paths.end());
  std::string text = "# what this release installed here\n";
  for (const auto& path : paths) text += path + "\n";
  return text;
}

// The members of a well-formed release whose program says `text`, under its top folder, its
// marker listing them all.
inline std::vector<Member> release_members(const std::string& text,
                                           const std::string& version = "0.3.0",
                                           const std::string& behaviour = "start") {
  const std::string top = "tabbynap-" + version + "/";
  // Folders come before what they hold. The top folder's name and the program's answer both come
  // from `version`, so they agree unless a test changes one.
  std::vector<Member> members = {
      {top, 'd', "", 0755},
      {top + "bin/", 'd', "", 0755},
      {top + "bin/tabbynap", 'f', fake_program(text, version, behaviour), 0755},
      {top + "share/", 'd', "", 0755},
      {top + "share/current", 'l', "readme.txt", 0777},
      {top + "share/readme.txt", 'f', "release " + text, 0644}};
  // Paths here are relative to the top folder and include the marker itself. A member added above
  // must be added here too, or the release is no longer well formed.
  members.push_back({top + "tabbynap.bundle", 'f',
                     marker_listing({"bin/", "bin/tabbynap", "share/", "share/current",
                                     "share/readme.txt", "tabbynap.bundle"}),
                     0644});
  return members;
}

// `members` with `more` added inside the top folder of `version` (names and hard-link targets
// starting "./" are put there), and the marker listing them too.
inline std::vector<Member> with_members(std::vector<Member> members, std::vector<Member> more,
                                        const std::string& version = "0.3.0") {
  const std::string top = "tabbynap-" + version + "/";
  std::vector<std::string> listed;
  // "./share/exe" becomes "tabbynap-0.3.0/share/exe" and is listed as "share/exe". Names without
  // "./" stay untouched and unlisted, which lets a test place a member outside the top folder.
  for (auto& m : more) {
    if (m.name.starts_with("./")) {
      listed.push_back(m.name.substr(2));
      m.name = top + m.name.substr(2);
    }
    if (m.type == 'h' && m.data.starts_with("./")) m.data = top + m.data.substr(2);
  }
  // `version` must be the one `members` was built with; otherwise no marker matches and the
  // additions go unlisted.
  for (auto& m : members) {
    if (m.name != top + "tabbynap.bundle") continue;
    for (const auto& path : listed) m.data += path + "\n";
  }
  // Added at the end, so a hard link follows the member it points to and a duplicate name follows
  // the original.
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// An installed copy in `apps`/tabbynap whose program says `text`; returns the executable.
inline fs::path install_old_bundle(const fs::path& apps, const std::string& text,
                                   const std::string& version = "0.2.0") {
  fs::path bundle = apps / "tabbynap";
  write_file(bundle / "bin" / "tabbynap", fake_program(text, version));
  fs::permissions(bundle / "bin" / "tabbynap", fs::perms(0755));
  // Lists just what this function creates. There is no share/current here, unlike in a new
  // release, so a test that adds one must rewrite the marker.
  write_file(bundle / "tabbynap.bundle", marker_listing({"bin/", "bin/tabbynap", "share/",
                                                         "share/readme.txt", "tabbynap.bundle"}));
  write_file(bundle / "share" / "readme.txt", "release " + text);
  return bundle / "bin" / "tabbynap";
}

// Covers direct children only, hidden ones included, which is how leftovers show up. Sorted
// because directory order is unspecified.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A test CA and a certificate for 127.0.0.1 signed by it, made with the openssl command.
struct TestPki {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;

  static TestPki make(const fs::path& dir) {
    TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    fs::path ca_key = dir / "ca.key";
    fs::path csr = dir / "server.csr";
    fs::path ext = dir / "server.ext";
    // Clients match an IP address against subjectAltName, so the common name alone would not do.
    // The file must exist before the signing step reads it.
    write_file(ext,
               "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
               "extendedKeyUsage=serverAuth\n");
    // Three steps, each needing the files of the one before: a self-signed CA, a server key with
    // its request, then the request signed by the CA. -nodes leaves the keys unencrypted, so
    // nothing asks for a passphrase.
    bool ok =
        run_tool({"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  ca_key,
                  "-out",
                  pki.ca_cert,
                  "-days",
                  "2",
                  "-subj",
                  "/CN=Tabbynap Update Test CA",
                  "-addext",
                  "basicConstraints=critical,CA:TRUE",
                  "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"}) &&
        run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", pki.server_key, "-out", csr, "-subj", "/CN=127.0.0.1"}) &&
        run_tool({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca_cert, "-CAkey", ca_key,
                  "-CAcreateserial", "-out", pki.server_cert, "-days", "2", "-extfile", ext});
    if (!ok) throw std::runtime_error("openssl failed");
    return pki;
  }
};

// The loopback HTTPS server of https_server.py, serving `root`.
class HttpsServer {
 public:
  HttpsServer(const fs::path& root, const TestPki& pki) : root_(root) {
    int in[2];
    int out[2];
    // Close-on-exec keeps our pipe ends out of the child. If it inherited the write end of its own
    // input, that input would never reach end of file and the destructor would wait forever.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 do not carry the close-on-exec flag, so these are the pipe ends
    // the server keeps.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = (source_dir() / "tests/unit/update_fixtures/https_server.py").string();
    std::vector<std::string> argv{"/usr/bin/python3", script, root.string(),
                                  pki.server_cert.string(), pki.server_key.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Held open for the object's whole life, because closing it is the signal to stop.
    stdin_ = in[1];
    if (rc != 0) throw std::runtime_error("python3 could not start");
    // The server's first output line is its port. Reading it blocks until the server has announced
    // itself; if it dies first, the read hits end of file, the line stays empty and parses as 0,
    // which throws below.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test server did not start");
  }
  // Two copies would close the same descriptor and wait for the same process.
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer() {
    ::close(stdin_);  // the server exits when its input closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // Log lines ("PATH ACCEPT") of requests whose path starts with "/<prefix>".
  std::vector<std::string> requests(const std::string& prefix) const {
    // Reads the log afresh on each call, so it shows requests made so far; no log yet means an
    // empty list. The match is on the start of the text, so "rel" also finds "/release.tar.gz".
    std::vector<std::string> lines;
    std::ifstream log(root_ / "requests.log");
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("/" + prefix)) lines.push_back(line);
    }
    return lines;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace tabbynap::update::testing
