#include "host/single_instance.hh"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/identity.hh"
#include "host/user_runtime.hh"

namespace tabbynap::single_instance {

namespace {

// A later copy that stalls mid-message cannot hold the listener longer than this.
constexpr int k_read_timeout_secs = 2;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Serialises the connect-or-bind step between copies started at the same moment: without it
// both could find the same stale file, and the second would unlink the first one's fresh
// socket. Best effort: when the lock cannot be had the older unlocked path still works.
class StartLock {
 public:
  explicit StartLock(const std::filesystem::path& socket)
      : fd_(::open((socket.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0600)) {
    if (fd_.get() < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() > give_up) {
        fd_.reset();
        return;
      }
      ::usleep(10'000);
    }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

enum class Connect { handed_over, nobody, other_user, failed };

Connect connect_and_hand_over(const sockaddr_un& address, const Handover& self) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Connect::failed;
  if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? Connect::nobody : Connect::failed;
  }
  // In a shared /tmp someone else's listener could sit at our path: never hand it our
  // folder and arguments, and never exit on its word.
  const auto uid = peer_uid(fd.get());
  if (!uid || *uid != ::geteuid()) return Connect::other_user;
  if (!write_all(fd.get(), encode(self))) return Connect::failed;
  return Connect::handed_over;
}

}  // namespace

std::string socket_file_name(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return name + "_si.sock";
}

std::string display_key(std::string_view display) {
  const auto colon = display.rfind(':');
  if (display.empty() || colon == std::string_view::npos) return "none";
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (host == "unix") host = {};
  std::string key = host.empty() ? std::string(number) : std::string(host) + "_" + std::string(number);
  // Only plain characters reach the file name, and never a path separator.
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  constexpr std::size_t k_longest = 40;  // sun_path holds 108 bytes in all
  if (key.size() > k_longest) key.resize(k_longest);
  return key;
}

std::optional<std::filesystem::path> socket_path() {
  const auto folder = private_runtime_folder();
  if (!folder) return std::nullopt;
  const std::string user = std::to_string(::geteuid());
  const char* display = std::getenv("DISPLAY");
  std::string name = socket_file_name(identity::k_identifier);
  name.insert(name.size() - std::string_view(".sock").size(),
              "-" + user + "-" + display_key(display != nullptr ? display : ""));
  return *folder / name;
}

std::string encode(const Handover& handover) {
  std::string payload = handover.working_dir;
  payload.push_back('\0');
  for (const auto& arg : handover.args) {
    payload += arg;
    payload.push_back('\0');
  }
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string message;
  for (int shift = 24; shift >= 0; shift -= 8)
    message.push_back(static_cast<char>((size >> shift) & 0xffu));
  return message + payload;
}

std::optional<Handover> decode(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  Handover handover;
  bool first = true;
  while (!payload.empty()) {
    const auto nul = payload.find('\0');
    std::string field(payload.substr(0, nul));
    payload.remove_prefix(nul + 1);
    if (first) {
      handover.working_dir = std::move(field);
      first = false;
    } else {
      handover.args.push_back(std::move(field));
    }
  }
  return handover;
}

std::unique_ptr<Guard> Guard::start(const std::filesystem::path& path, const Handover& self,
                                    Callback on_later_copy) {
  auto unguarded = [&] {
    return std::unique_ptr<Guard>(new Guard(Role::unguarded, path, -1, nullptr));
  };
  sockaddr_un address{};
  if (!fill_address(path, address)) return unguarded();

  StartLock lock(path);
  switch (connect_and_hand_over(address, self)) {
    case Connect::handed_over:
      return std::unique_ptr<Guard>(new Guard(Role::handed_over, path, -1, nullptr));
    case Connect::nobody:
      break;
    case Connect::other_user:
    case Connect::failed:
      return unguarded();
  }

  // Nobody listens: whatever file sits there was left by a copy that ended abnormally.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return unguarded();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unguarded();
  if (::bind(listener.get(), as_sockaddr(address), sizeof address) != 0) {
    // Another copy bound between our unlink and bind (it did not take the lock): it won.
    if (errno == EADDRINUSE &&
        connect_and_hand_over(address, self) == Connect::handed_over) {
      return std::unique_ptr<Guard>(new Guard(Role::handed_over, path, -1, nullptr));
    }
    return unguarded();
  }
  // The /tmp fallback is shared by every user: only ours may connect. The listener still
  // checks each peer's user id.
  struct stat bound {};
  int wake[2];
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &bound) != 0 ||
      ::listen(listener.get(), 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    ::unlink(path.c_str());
    return unguarded();
  }
  auto guard = std::unique_ptr<Guard>(
      new Guard(Role::running, path, listener.release(), std::move(on_later_copy)));
  guard->wake_[0] = wake[0];
  guard->wake_[1] = wake[1];
  guard->bound_file_ = {static_cast<std::uint64_t>(bound.st_dev),
                        static_cast<std::uint64_t>(bound.st_ino)};
  guard->thread_ = std::thread([raw = guard.get()] { raw->serve(); });
  return guard;
}

Guard::Guard(Role role, std::filesystem::path path, int listener, Callback callback)
    : role_(role), path_(std::move(path)), listener_(listener), callback_(std::move(callback)) {}

Guard::~Guard() {
  if (role_ != Role::running) return;
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  // Remove the file only while it is still the socket we bound: a copy that took ours for
  // stale (it could not see us listen) may have put its own there.
  struct stat now {};
  if (::stat(path_.c_str(), &now) == 0 &&
      std::pair{static_cast<std::uint64_t>(now.st_dev), static_cast<std::uint64_t>(now.st_ino)} ==
          bound_file_) {
    ::unlink(path_.c_str());
  }
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::close(listener_);
}

void Guard::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Fd owned(connection);
    serve_one(connection);
  }
}

void Guard::serve_one(int connection) {
  const auto uid = peer_uid(connection);
  if (!uid || *uid != ::geteuid()) return;  // another user's process: not one of our copies
  timeval timeout{k_read_timeout_secs, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  unsigned char prefix[4];
  if (!read_all(connection, reinterpret_cast<char*>(prefix), sizeof prefix)) return;
  const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                           (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
  if (size > k_max_message) return;
  std::string payload(size, '\0');
  if (!read_all(connection, payload.data(), size)) return;
  auto handover = decode(payload);
  if (!handover || !callback_) return;
  try {
    callback_(std::move(*handover));
  } catch (...) {
    // The callback only schedules work; nothing may end the listener thread.
  }
}

Handover this_process() {
  Handover self;
  std::error_code error;
  self.working_dir = std::filesystem::current_path(error).string();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    self.args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  return self;
}

shell::Plugin guard_plugin(std::function<void(shell::Shell&)> on_later_copy) {
  return {"single-instance guard", [on_later_copy](shell::Shell& shell) -> shell::Status {
            const auto path = socket_path();
            if (!path) return {};  // no folder of our own for it: run on unguarded
            auto guard = Guard::start(*path, this_process(), [&shell, on_later_copy](
                                                                 Handover) {
              // Listener thread: the window work belongs to the main thread. What the
              // later copy sent changes nothing.
              shell.post([&shell, on_later_copy] { on_later_copy(shell); });
            });
            if (guard->role() == Guard::Role::handed_over) std::exit(0);
            shell.state().place(std::shared_ptr<Guard>(std::move(guard)));
            return {};
          }};
}

}  // namespace tabbynap::single_instance
