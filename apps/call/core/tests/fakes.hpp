#pragma once
// Stand-ins for peers, outputs and inputs, and an engine wired to them with
// a clock the test moves.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_media/audio_queue.hpp"

namespace call::test {

using namespace call::engine;
using namespace call::media;
using namespace call::network;
using namespace call::settings;

struct FakePeer final : GuestPeer {
  std::shared_ptr<PeerMedia> m = std::make_shared<PeerMedia>();
  PeerParams params;
  std::mutex mutex;  // guards the fields below (the mixer thread pushes)
  FramePtr last_picture;
  std::vector<float> last_samples;
  int pushes = 0;
  std::vector<std::string> answers;
  std::vector<std::pair<uint32_t, std::string>> candidates;
  std::optional<Quality> quality;
  bool reject_answer = false;

  const std::shared_ptr<PeerMedia>& media() const override { return m; }
  void push(const FramePtr& picture, std::span<const float> samples) override {
    std::lock_guard l(mutex);
    last_picture = picture;
    last_samples.assign(samples.begin(), samples.end());
    ++pushes;
  }
  tavlin::Result<void> set_answer(std::string_view sdp) override {
    if (reject_answer) return tavlin::fail("bad sdp");
    answers.emplace_back(sdp);
    return {};
  }
  void add_ice(uint32_t i, const std::string& c) override { candidates.emplace_back(i, c); }
  void set_quality(Quality q) override { quality = q; }
};

struct FakeOutput final : GuestOutput {
  tavlin_media::output::OutputTarget target;
  tavlin_media::output::OutputSettings settings;
  mutable std::mutex mutex;
  OutputStatus st;
  Instant start{};
  FramePtr last_frame;
  std::vector<float> last_samples;
  int pushes = 0;

  void push(const FramePtr& f, std::span<const float> s) override {
    std::lock_guard l(mutex);
    last_frame = f;
    last_samples.assign(s.begin(), s.end());
    ++pushes;
  }
  void stop() override {
    std::lock_guard l(mutex);
    if (st.accepts_media()) st.state = OutputStatus::State::Stopping;
  }
  OutputStatus status() const override {
    std::lock_guard l(mutex);
    return st;
  }
  Instant started() const override { return start; }
  void set(OutputStatus s) {
    std::lock_guard l(mutex);
    st = std::move(s);
  }
  bool stopping() const { return status().state == OutputStatus::State::Stopping; }
  std::string url() const { return std::get<tavlin_media::output::target::Stream>(target).url; }
};

struct FakeInput final : MediaInput {
  mutable std::mutex mutex;
  std::optional<std::string> err;
  FramePtr frame;
  tavlin_media::AudioQueue audio;
  bool stopped = false;
  std::optional<std::string> error() const override {
    std::lock_guard l(mutex);
    return err;
  }
  FramePtr latest_frame() const override {
    std::lock_guard l(mutex);
    return frame;
  }
  std::pair<float, float> mix_audio(std::span<float> out, float gain) override {
    std::lock_guard l(mutex);
    return audio.mix_into(out, gain);
  }
  void stop() override {
    std::lock_guard l(mutex);
    stopped = true;
  }
  void feed(float value, size_t samples) {
    std::lock_guard l(mutex);
    std::vector<float> v(samples, value);
    audio.append(v);
  }
};

// Everything the fakes made, in order.
struct World {
  std::mutex mutex;
  std::atomic<int64_t> now_ns{1'000'000'000'000};
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::vector<std::shared_ptr<FakeOutput>> outputs;
  std::vector<std::shared_ptr<FakeInput>> inputs;
  std::optional<std::string> peer_failure;
  std::optional<std::string> output_failure;

  Instant now() const { return Instant(std::chrono::nanoseconds(now_ns.load())); }
  void advance(std::chrono::nanoseconds d) { now_ns += d.count(); }

  std::shared_ptr<FakePeer> peer(size_t i) {
    std::lock_guard l(mutex);
    return peers.at(i);
  }
  size_t peer_count() {
    std::lock_guard l(mutex);
    return peers.size();
  }
  size_t output_count() {
    std::lock_guard l(mutex);
    return outputs.size();
  }
  std::shared_ptr<FakeOutput> output(size_t i) {
    std::lock_guard l(mutex);
    return outputs.at(i);
  }

  EngineDeps deps() {
    EngineDeps d;
    d.now = [this] { return now(); };
    d.make_peer = [this](const PeerParams& p) -> tavlin::Result<std::shared_ptr<GuestPeer>> {
      std::lock_guard l(mutex);
      if (peer_failure) return tavlin::fail(*peer_failure);
      auto peer = std::make_shared<FakePeer>();
      peer->params = p;
      peers.push_back(peer);
      return std::shared_ptr<GuestPeer>(peer);
    };
    d.make_output =
        [this](
            const tavlin_media::output::OutputTarget& t,
            const tavlin_media::output::OutputSettings& s) -> tavlin::Result<std::shared_ptr<GuestOutput>> {
      std::lock_guard l(mutex);
      if (output_failure) return tavlin::fail(*output_failure);
      auto o = std::make_shared<FakeOutput>();
      o->target = t;
      o->settings = s;
      o->start = now();
      outputs.push_back(o);
      return std::shared_ptr<GuestOutput>(o);
    };
    d.start_input = [this](const tavlin_media::SourceKind&, uint32_t,
                           uint32_t) -> std::shared_ptr<MediaInput> {
      std::lock_guard l(mutex);
      auto in = std::make_shared<FakeInput>();
      inputs.push_back(in);
      return in;
    };
    d.save_settings = false;
    d.run_mixer = false;
    d.spawn_task = [](std::function<void()> f) { f(); };
    return d;
  }
};

// Opens the two channels a hub connection would, so messages can be read.
struct FakeConnection {
  std::shared_ptr<SignalChannel> tx = std::make_shared<SignalChannel>();
  std::shared_ptr<PeerSignalChannel> peer_tx = std::make_shared<PeerSignalChannel>();
  explicit FakeConnection(Shared& sh) {
    {
      std::lock_guard l(sh.signal_mutex);
      sh.signal_sender = tx;
    }
    std::lock_guard l(sh.peer_signal_mutex);
    sh.peer_signal_sender = peer_tx;
  }
  std::vector<call_server::ClientMessage> take() {
    std::vector<call_server::ClientMessage> out;
    while (auto m = tx->pop()) out.push_back(std::move(*m));
    return out;
  }
};

}  // namespace call::test
