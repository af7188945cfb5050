// Whether the default audio input is running, from the PulseAudio server (PipeWire's
// pipewire-pulse answers the same protocol). Needs libpulse.
//
// The probe is asked once a second on the main thread and must never wait there, so a
// threaded main loop keeps one connection subscribed to server and source events and
// caches the answer in an atomic; the main thread only reads it. The cache follows a state
// change as soon as the server reports it (one event plus one info round trip, a few
// milliseconds). Without a server the answer is false, and the loop tries again with a
// growing pause (1 s doubling up to 30 s), so a server that starts later is picked up.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "system/probes.hh"

namespace tabbynap::system {

namespace {

constexpr pa_usec_t k_first_retry = 1 * PA_USEC_PER_SEC;
constexpr pa_usec_t k_last_retry = 30 * PA_USEC_PER_SEC;

class PulseMicrophone final : public MicrophoneProbe {
 public:
  PulseMicrophone() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    api_ = pa_threaded_mainloop_get_api(loop_);
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      drop_context();
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseMicrophone() override {
    if (loop_ == nullptr) return;
    // Stop the loop thread first, so no callback runs while the context goes.
    pa_threaded_mainloop_stop(loop_);
    if (retry_ != nullptr) api_->time_free(retry_);
    drop_context();
    pa_threaded_mainloop_free(loop_);
  }

  PulseMicrophone(const PulseMicrophone&) = delete;
  PulseMicrophone& operator=(const PulseMicrophone&) = delete;

  bool input_running() override { return running_.load(std::memory_order_relaxed); }

 private:
  // --- everything below runs on the loop thread (or before it starts) ---

  void connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tabbynap");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.tabbynap.desktop");
    context_ = pa_context_new_with_proplist(api_, "Tabbynap", props);
    pa_proplist_free(props);
    if (context_ == nullptr) return schedule_retry();
    pa_context_set_state_callback(context_, &PulseMicrophone::on_state, this);
    pa_context_set_subscribe_callback(context_, &PulseMicrophone::on_event, this);
    // Never start a server of our own just to ask whether a microphone is busy.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      schedule_retry();
    }
  }

  void drop_context() {
    if (context_ == nullptr) return;
    // Callbacks off before the disconnect, so the state change it causes is not handled.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  void schedule_retry() {
    running_.store(false, std::memory_order_relaxed);
    const pa_usec_t delay = retry_delay_;
    retry_delay_ = std::min(retry_delay_ * 2, k_last_retry);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), delay);
    if (retry_ == nullptr) {
      retry_ = api_->time_new(api_, &when, &PulseMicrophone::on_retry, this);
    } else {
      api_->time_restart(retry_, &when);
    }
  }

  static void on_retry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    me->drop_context();
    me->connect();
  }

  static void on_state(pa_context* context, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        me->retry_delay_ = k_first_retry;
        constexpr auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE);
        unref(pa_context_subscribe(context, mask, nullptr, nullptr));
        me->ask_server();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // The context is dropped by the retry, not here, inside its own callback.
        me->schedule_retry();
        break;
      default:
        break;
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SERVER:  // the default source may have changed
        me->ask_server();
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE:  // a source came, went or changed state
        me->ask_source();
        break;
      default:
        break;
    }
  }

  void ask_server() {
    if (context_ != nullptr)
      unref(pa_context_get_server_info(context_, &PulseMicrophone::on_server, this));
  }

  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    me->default_source_ =
        info != nullptr && info->default_source_name != nullptr ? info->default_source_name : "";
    me->ask_source();
  }

  void ask_source() {
    if (context_ == nullptr) return;
    if (default_source_.empty()) {
      running_.store(false, std::memory_order_relaxed);  // no input device at all
      return;
    }
    unref(pa_context_get_source_info_by_name(context_, default_source_.c_str(),
                                             &PulseMicrophone::on_source, this));
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    if (eol < 0) {
      me->running_.store(false, std::memory_order_relaxed);  // the default source is gone
      return;
    }
    if (info == nullptr || me->default_source_ != info->name) return;
    me->running_.store(info->state == PA_SOURCE_RUNNING, std::memory_order_relaxed);
  }

  static void unref(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  pa_usec_t retry_delay_ = k_first_retry;
  std::string default_source_;
  std::atomic<bool> running_{false};
};

}  // namespace

std::unique_ptr<MicrophoneProbe> make_pulse_microphone() {
  return std::make_unique<PulseMicrophone>();
}

}  // namespace tabbynap::system
