// Needs libX11.
#include "system/x11_connection.hh"

namespace tabbynap::system {

namespace {

constexpr auto k_retry_after = std::chrono::seconds(5);

int g_errors = 0;

int count_error(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

}  // namespace

X11Connection::~X11Connection() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

Display* X11Connection::get() {
  if (display_ != nullptr) return display_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_attempt_) return nullptr;
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) next_attempt_ = now + k_retry_after;
  return display_;
}

bool X11Connection::without_errors(const std::function<void()>& request) {
  // The handler is process-wide and the toolkit has its own; ours is in place only for the
  // length of one synchronous request on our own connection, on the main thread, where the
  // toolkit is not reading from its connection at the same time.
  g_errors = 0;
  auto* previous = XSetErrorHandler(count_error);
  request();
  XSetErrorHandler(previous);
  return g_errors == 0;
}

}  // namespace tabbynap::system
