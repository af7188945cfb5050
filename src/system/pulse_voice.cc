// The pet's voice through the PulseAudio server (PipeWire's pipewire-pulse answers the same
// protocol). Needs libpulse.
//
// A call comes from the main thread and must never wait there, so, as the microphone probe
// does, a threaded main loop owns the connection and every stream; play() only takes the loop's
// lock to hand a sound over. The connection is made on the first sound and kept; without a
// server the sound is dropped and the next one tries again, so a server that starts later is
// picked up with no timer of its own. Each sound is one playback stream, written whole, drained
// and closed.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "system/voice.hh"

namespace tabbynap::system {

namespace {

using host::voice::Sound;

class PulseVoice final : public VoicePlayer {
 public:
  PulseVoice() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    api_ = pa_threaded_mainloop_get_api(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseVoice() override {
    if (loop_ == nullptr) return;
    // Stop the loop thread first, so no callback runs while the streams and the context go.
    pa_threaded_mainloop_stop(loop_);
    for (Playing& p : playing_) close(p.stream);
    drop_context();
    pa_threaded_mainloop_free(loop_);
  }

  PulseVoice(const PulseVoice&) = delete;
  PulseVoice& operator=(const PulseVoice&) = delete;

  void play(std::shared_ptr<const Sound> sound) override {
    if (loop_ == nullptr || sound == nullptr || sound->samples.empty() || sound->sample_rate == 0) return;
    pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) drop_context();
    if (context_ == nullptr) connect();
    if (context_ != nullptr) {
      if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        start(std::move(sound));
      } else {
        // One sound waits for the connection: a pile of meows from a stalled server would
        // come out all at once, long after the moment they belonged to.
        waiting_ = std::move(sound);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  struct Playing {
    pa_stream* stream;
    std::shared_ptr<const Sound> sound;  // until it is written
  };

  // --- everything below runs with the loop's lock held ---

  void connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tabbynap");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.tabbynap.desktop");
    context_ = pa_context_new_with_proplist(api_, "Tabbynap", props);
    pa_proplist_free(props);
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, &PulseVoice::on_context_state, this);
    // Never start a server of our own just to meow.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) drop_context();
  }

  void drop_context() {
    waiting_.reset();
    if (context_ == nullptr) return;
    // Callback off before the disconnect, so the state change it causes is not handled.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  static void on_context_state(pa_context* context, void* self) {
    auto* me = static_cast<PulseVoice*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        if (me->waiting_ != nullptr) me->start(std::exchange(me->waiting_, nullptr));
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // The context is dropped by the next play(), not here, inside its own callback; the
        // sound that waited for it is not played late.
        me->waiting_.reset();
        break;
      default:
        break;
    }
  }

  void start(std::shared_ptr<const Sound> sound) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, sound->sample_rate, 1};
    if (pa_sample_spec_valid(&spec) == 0) return;
    pa_proplist* props = pa_proplist_new();
    // An event sound: desktops give such sounds a volume and a routing of their own.
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Tabbynap voice");
    pa_stream* stream = pa_stream_new_with_proplist(context_, "Tabbynap voice", &spec, nullptr, props);
    pa_proplist_free(props);
    if (stream == nullptr) return;
    pa_stream_set_state_callback(stream, &PulseVoice::on_stream_state, this);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    playing_.push_back({stream, std::move(sound)});
  }

  static void on_stream_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseVoice*>(self);
    auto p = std::find_if(me->playing_.begin(), me->playing_.end(),
                          [stream](const Playing& q) { return q.stream == stream; });
    if (p == me->playing_.end()) return;
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY: {
        // Written whole: a voice is a fraction of a second, well inside what the server buffers
        // for a new stream, and libpulse copies it, so the sound can go now.
        const auto& samples = p->sound->samples;
        pa_stream_write(stream, samples.data(), samples.size() * sizeof samples[0], nullptr, 0,
                        PA_SEEK_RELATIVE);
        p->sound.reset();
        unref(pa_stream_drain(stream, &PulseVoice::on_drained, me));
        break;
      }
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        // libpulse holds its own reference while it runs this callback, so ours may go here.
        me->playing_.erase(p);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        break;
      default:
        break;
    }
  }

  // Played out (or failed to): closing the stream ends it in TERMINATED, which forgets it.
  static void on_drained(pa_stream* stream, int, void*) { pa_stream_disconnect(stream); }

  static void close(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  static void unref(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  std::shared_ptr<const Sound> waiting_;
  std::vector<Playing> playing_;
};

}  // namespace

std::unique_ptr<VoicePlayer> make_pulse_voice() { return std::make_unique<PulseVoice>(); }

}  // namespace tabbynap::system
