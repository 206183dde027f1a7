// The sound server on a real PulseAudio or PipeWire server: what it says the
// server has, the captures it makes, and the notices it gives, counted.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "pulse/pulse_server.h"
#include "test_support/media_judge.h"
#include "test_support/process.h"
#include "test_support/sound_server.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::test;
using namespace std::chrono_literals;

namespace {

const std::string kTonePlayer = TONE_PLAYER;

// A server of the test's own, reached through the environment as the
// program does.
struct OwnServer {
  test::SoundServer server;
  OwnServer() { ::setenv("PULSE_SERVER", server.env().at("PULSE_SERVER").c_str(), 1); }
  std::string pactl(std::vector<std::string> words) {
    words.insert(words.begin(), "pactl");
    Result r = run(words, server.env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The index of the module whose arguments hold `text`.
  std::string module(const std::string& text) {
    std::istringstream lines(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) return line.substr(0, line.find('\t'));
    ADD_FAILURE() << "no module with " << text;
    return "";
  }
  std::unique_ptr<Process> play(const std::string& device, int hertz, double seconds) {
    Environment env = server.env();
    env["PULSE_PROP"] = "application.id=org.zembra.test.player";
    return std::make_unique<Process>(
        std::vector<std::string>{kTonePlayer, device, std::to_string(hertz), std::to_string(seconds)},
        Process::Options{env, false, false});
  }
};

// Everything the server handed over, gathered on its thread.
struct Gathered {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<float> samples;
  int chunks = 0;
  int ends = 0;
  std::map<SoundChange, int> notices;

  ChunkHandler chunkHandler() {
    return [this](const float* data, std::size_t frames) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), data, data + frames * channels);
      ++chunks;
      arrived.notify_all();
    };
  }
  EndHandler endHandler() {
    return [this] {
      std::lock_guard lock(mutex);
      ++ends;
      arrived.notify_all();
    };
  }
  ChangeHandler changeHandler() {
    return [this](SoundChange change) {
      std::lock_guard lock(mutex);
      ++notices[change];
      arrived.notify_all();
    };
  }
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return pred(); });
  }
  std::uint32_t channels = 2;
};

}  // namespace

TEST(PulseServer, TellsItsDevicesDefaultsAndClients) {
  OwnServer own;
  own.pactl({"load-module", "module-null-sink", "sink_name=surround", "rate=44100", "channels=6",
             "sink_properties=device.description=Surround"});
  auto player = own.play("speaker", 440, 30);
  pulse::PulseServer server;
  std::optional<SoundServerState> state;
  // The player's stream takes a moment to appear, and its output to run
  // (once the stream's first buffer is filled: later on a busy machine).
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    state = server.state();
    ASSERT_TRUE(state);
    bool playing = false;
    for (const SoundClient& client : state->clients) playing |= client.pid == player->pid() && client.playing;
    const SoundDevice* speaker = findDevice(*state, "speaker");
    if (playing && speaker && speaker->running) break;
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> ids;
  for (const SoundDevice& device : state->devices) ids.push_back(device.id);
  // Outputs, then inputs; monitors are no devices of their own.
  EXPECT_EQ(ids, (std::vector<std::string>{"speaker", "micsink", "surround", "microphone"}));
  const SoundDevice* surround = findDevice(*state, "surround");
  EXPECT_EQ(surround->name, "Surround");
  EXPECT_EQ(surround->direction, Direction::output);
  EXPECT_EQ(surround->rate, 44100);
  EXPECT_EQ(surround->channels, 6u);
  EXPECT_EQ(findDevice(*state, "microphone")->direction, Direction::input);
  EXPECT_TRUE(findDevice(*state, "speaker")->running);
  EXPECT_EQ(state->defaultOutput, "speaker");
  EXPECT_EQ(state->defaultInput, "microphone");
  const SoundClient* client = nullptr;
  for (const SoundClient& c : state->clients)
    if (c.pid == player->pid()) client = &c;
  ASSERT_TRUE(client);
  EXPECT_EQ(client->appId, "org.zembra.test.player");
  EXPECT_FALSE(client->capturing);
  EXPECT_EQ(client->devices, std::vector<std::string>{"speaker"});
}

// On the server the fixture runs (PULSE_SERVER names it).
std::unique_ptr<Process> playOnTheFixture(const std::string& device, int hertz) {
  return std::make_unique<Process>(std::vector<std::string>{kTonePlayer, device, std::to_string(hertz), "30"},
                                   Process::Options{{}, false, false});
}

TEST(PulseServer, CapturesADeviceOrAnOutputsSoundInTheFormatAskedFor) {
  auto voice = playOnTheFixture("micsink", 1000);
  auto call = playOnTheFixture("speaker", 440);
  pulse::PulseServer server;
  struct Case {
    const char* device;
    std::uint32_t channels;
    int hertz;
  } cases[] = {{"microphone", 1, 1000}, {"speaker", 2, 440}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    Gathered got;
    got.channels = c.channels;
    CaptureID id = 0;
    ASSERT_EQ(server.startCapture({c.device, false, {}, 32000, c.channels}, got.chunkHandler(), got.endHandler(), id),
              SoundStatus::ok);
    // A second and a half; the last second is judged (the players may
    // still be starting when the capture does).
    ASSERT_TRUE(got.waitFor([&] { return got.samples.size() >= 48000 * c.channels; }));
    server.stopCapture(id);
    std::vector<float> last;
    {
      std::lock_guard lock(got.mutex);
      for (std::size_t i = got.samples.size() - 32000 * c.channels; i < got.samples.size(); i += c.channels)
        last.push_back(got.samples[i]);
    }
    EXPECT_GT(toneShare(last, 32000, c.hertz), 0.8);
    const int chunks = got.chunks;
    EXPECT_FALSE(got.waitFor([&] { return got.chunks > chunks; }, 300ms)) << "nothing after the stop";
    EXPECT_EQ(got.ends, 0);
  }
}

TEST(PulseServer, ACaptureThatCannotBeHadSaysWhy) {
  pulse::PulseServer server;
  struct Case {
    const char* what;
    CaptureRequest request;
    SoundStatus want;
  } cases[] = {
      {"no such device", {"headphones", false, {}, 48000, 2}, SoundStatus::noDevice},
      {"a monitor is no device", {"speaker.monitor", false, {}, 48000, 2}, SoundStatus::noDevice},
      {"processes only on an output", {"microphone", true, {1}, 48000, 2}, SoundStatus::noDevice},
      {"a format the server cannot have", {"microphone", false, {}, 48000, 0}, SoundStatus::unsupportedFormat},
  };
  for (const auto& c : cases) {
    CaptureID id = 0;
    EXPECT_EQ(server.startCapture(
                  c.request, [](const float*, std::size_t) {}, [] {}, id),
              c.want)
        << c.what;
  }
  // And with no server to be had at all.
  const std::string fixture = environment("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/zem/native", 1);
  pulse::PulseServer none;
  CaptureID id = 0;
  EXPECT_EQ(none.startCapture(
                {"microphone", false, {}, 48000, 2}, [](const float*, std::size_t) {}, [] {}, id),
            SoundStatus::noServer);
  ::setenv("PULSE_SERVER", fixture.c_str(), 1);
}

TEST(PulseServer, ACaptureWhoseDeviceGoesAwayEndsOnceAndHandsNothingMore) {
  OwnServer own;
  own.pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=48000"});
  auto music = own.play("headphones", 660, 30);
  pulse::PulseServer server;
  Gathered got;
  CaptureID id = 0;
  ASSERT_EQ(server.startCapture({"headphones", false, {}, 48000, 2}, got.chunkHandler(), got.endHandler(), id),
            SoundStatus::ok);
  ASSERT_TRUE(got.waitFor([&] { return got.chunks > 0; }));
  own.pactl({"unload-module", own.module("sink_name=headphones")});
  ASSERT_TRUE(got.waitFor([&] { return got.ends == 1; })) << "the end is told";
  const int chunks = got.chunks;
  EXPECT_FALSE(got.waitFor([&] { return got.chunks > chunks || got.ends > 1; }, 500ms))
      << "never moved to another device, never told twice";
  server.stopCapture(id);
}

// Every change the recorder cares about is told once; what does not change
// its devices or defaults (a device's volume, the same default again, a
// monitor coming with its sink) is not told at all.
TEST(PulseServer, NoticesComeOnceForEachChangeOfDevicesOrDefaults) {
  OwnServer own;
  pulse::PulseServer server;
  Gathered got;
  server.watch(got.changeHandler());
  ASSERT_TRUE(server.state());
  struct Step {
    std::vector<std::string> pactl;
    int devices, defaults;  // notices expected so far
  } steps[] = {
      {{"load-module", "module-null-sink", "sink_name=extra", "rate=48000"}, 1, 0},
      {{"load-module", "module-remap-source", "master=extra.monitor", "source_name=extramic", "rate=48000"}, 2, 0},
      {{"set-sink-volume", "extra", "50%"}, 2, 0},
      {{"set-default-sink", "extra"}, 2, 1},
      {{"set-default-sink", "extra"}, 2, 1},
      {{"set-default-source", "extramic"}, 2, 2},
      {{"set-default-sink", "speaker"}, 2, 3},
      {{"set-default-source", "microphone"}, 2, 4},
      {{"load-module", "module-null-sink", "sink_name=marker", "rate=48000"}, 3, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.pactl.at(0) + " " + step.pactl.at(1));
    own.pactl(step.pactl);
    EXPECT_TRUE(got.waitFor([&] {
      return got.notices[SoundChange::devices] >= step.devices && got.notices[SoundChange::defaults] >= step.defaults;
    }));
  }
  // The last step's notice came after every earlier one's: none is missing
  // and none is extra.
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.notices[SoundChange::devices], 3);
  EXPECT_EQ(got.notices[SoundChange::defaults], 4);
  EXPECT_EQ(got.notices[SoundChange::serverLost], 0);
  server.unwatch();
}

// The loop thread gives a dead connection up while the main thread waits
// for the server's answer on it: the wait ends with nothing, and nothing
// touches the connection that was given up. The watcher hears of the loss
// and of the return once each, and the server is asked again with success.
TEST(PulseServer, AServerThatDiesWhileAQuestionWaitsIsLostOnceAndSoughtAgain) {
  OwnServer own;
  pulse::PulseServer server;
  ASSERT_TRUE(server.state());
  Gathered got;
  server.watch(got.changeHandler());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // A frozen server takes the question and answers nothing; it dies
    // while the question waits.
    own.server.freeze();
    std::thread crash([&] {
      std::this_thread::sleep_for(300ms);
      own.server.crash();
    });
    EXPECT_FALSE(server.state());
    crash.join();
    EXPECT_TRUE(got.waitFor([&] { return got.notices[SoundChange::serverLost] == round; }));
    own.server.start();
    // Sought again in the background.
    EXPECT_TRUE(got.waitFor([&] { return got.notices[SoundChange::serverBack] == round; }));
    EXPECT_TRUE(server.state()) << "connected again";
  }
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.notices[SoundChange::serverLost], 2);
  EXPECT_EQ(got.notices[SoundChange::serverBack], 2);
  server.unwatch();
}
