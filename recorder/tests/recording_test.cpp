// Recording set-up, control and stop against the simulated sound platform.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "recording.h"
#include "sim/sim_clock.h"
#include "sim/sim_hal.h"

using namespace zem;
using namespace zem::recorder;
using namespace zem::recorder::hal;
using sim::SimHal;
using namespace std::chrono_literals;

namespace {

const std::string kTapRefused =
    "); allow Zembra under System Settings > Privacy & Security > Screen & System Audio Recording";

// Lines written from any thread, kept in order of arrival.
struct Lines {
  std::mutex mutex;
  std::vector<Event> events;
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      events.push_back(Event::parse(line));
    };
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // The events without levels.
  std::vector<Event> withoutLevels() {
    std::vector<Event> kept;
    for (auto& e : snapshot())
      if (!e.contains("sys")) kept.push_back(e);
    return kept;
  }
};

// A machine with a speaker (the default output), a microphone (the default
// input) and a call application playing.
struct Machine {
  SimHal hal;
  ObjectID speaker = hal.addDevice("speaker", "Speaker", 0, 1);
  ObjectID headphones = hal.addDevice("headphones", "Headphones", 0, 1);
  ObjectID mic = hal.addDevice("mic", "Microphone", 1, 0, 44100, 1);
  ObjectID usbMic = hal.addDevice("usb-mic", "USB Microphone", 1, 0, 48000, 2);
  ObjectID callApp = hal.addProcess(700, "us.zoom.xos", true, true, {mic, speaker});
  Machine() {
    hal.setDefaultOutput(speaker);
    hal.setDefaultInput(mic);
  }
};

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("zem-recording-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

RecordOptions optionsFor(const std::string& name) {
  RecordOptions options;
  options.directory = scratch(name);
  return options;
}

// Set-up reads the clock once, for "started".
sim::SimClock setUpClock;

std::vector<Event> setUpEvents(SimHal& hal, const RecordOptions& options, Recording& recording) {
  Lines lines;
  setUp(recording, hal, setUpClock, lines.sink(), options);
  return lines.snapshot();
}

}  // namespace

TEST(RecordingSetUp, EverythingWorks) {
  Machine m;
  Recording r;
  auto events = setUpEvents(m.hal, optionsFor("works"), r);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Event({{"source", "all"}, {"output", "speaker"}}));
  EXPECT_EQ(events[1], Event({{"mic_device", "mic"}}));
  EXPECT_TRUE(events[2]["started"].is_number_float());
  EXPECT_EQ(events[2]["started"].get<double>(), r.startedAt);
  EXPECT_EQ(r.startedAt, setUpClock.now());
  EXPECT_TRUE(std::filesystem::is_directory(r.directory));
  EXPECT_FALSE(std::filesystem::exists(r.directory / "mic.m4a"));  // files come with the first buffer

  // The tap takes every process and is not bound to a device.
  ASSERT_EQ(m.hal.taps.size(), 1u);
  const TapDescription& tap = m.hal.taps.at(r.tap);
  EXPECT_EQ(tap.kind, TapDescription::Kind::StereoGlobalTapButExcludeProcesses);
  EXPECT_TRUE(tap.processes.empty());
  EXPECT_FALSE(tap.deviceUID);
  EXPECT_FALSE(tap.stream);
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, 0u);
  EXPECT_EQ(tap.uuid.size(), 36u);

  // The aggregate device around the output device and the tap.
  const Description& aggregate = m.hal.aggregates.at(r.aggregate);
  EXPECT_EQ(aggregate.size(), 8u);
  EXPECT_EQ(aggregate["name"], "Zembra recorder");
  EXPECT_EQ(aggregate["master"], "speaker");
  EXPECT_EQ(aggregate["private"], true);
  EXPECT_EQ(aggregate["stacked"], false);
  EXPECT_EQ(aggregate["tapautostart"], true);
  EXPECT_EQ(aggregate["subdevices"], Description::parse(R"([{"uid":"speaker"}])"));
  EXPECT_EQ(aggregate["taps"], Description({{{"uid", tap.uuid}, {"drift", true}}}));
  std::string uid = aggregate["uid"];
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_NE(uid, tap.uuid);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(uid[i], '-');

  EXPECT_EQ(m.hal.calls,
            (std::vector<std::string>{
                "createProcessTap", "createAggregateDevice", "createIOProcID " + std::to_string(r.aggregate),
                "deviceStart " + std::to_string(r.aggregate) + " " + std::to_string(*r.systemProc),
                "createIOProcID " + std::to_string(m.mic),
                "deviceStart " + std::to_string(m.mic) + " " + std::to_string(*r.micProc)}));
  EXPECT_EQ(r.micDevice, m.mic);
  r.writeQueue.reset();
}

TEST(RecordingSetUp, ChoiceOfSystemAudio) {
  struct Case {
    const char* what;
    std::vector<std::string> apps;
    std::optional<std::string> output;
    bool note;
    Event source;
    TapDescription::Kind kind;
    std::optional<std::string> tapDevice;
  } cases[] = {
      {"no list",
       {},
       std::nullopt,
       false,
       {{"source", "all"}, {"output", "speaker"}},
       TapDescription::Kind::StereoGlobalTapButExcludeProcesses,
       std::nullopt},
      {"no list, an output",
       {},
       "headphones",
       false,
       {{"source", "output"}, {"output", "headphones"}},
       TapDescription::Kind::StereoGlobalTapButExcludeProcesses,
       "headphones"},
      {"nothing matches",
       {"com.microsoft.teams"},
       std::nullopt,
       true,
       {{"source", "all"}, {"output", "speaker"}},
       TapDescription::Kind::StereoGlobalTapButExcludeProcesses,
       std::nullopt},
      {"nothing matches, an output",
       {"com.microsoft.teams"},
       "headphones",
       true,
       {{"source", "output"}, {"output", "headphones"}},
       TapDescription::Kind::StereoGlobalTapButExcludeProcesses,
       "headphones"},
      {"a match",
       {"us.zoom"},
       std::nullopt,
       false,
       {{"source", "apps"}, {"output", "speaker"}},
       TapDescription::Kind::StereoMixdownOfProcesses,
       std::nullopt},
      {"a match and an output",
       {"com.x", "us.zoom.xos"},
       "headphones",
       false,
       {{"source", "apps"}, {"output", "headphones"}},
       TapDescription::Kind::StereoMixdownOfProcesses,
       "headphones"},
      // An output that names no device falls back to the default one, and the
      // tap is still bound to it.
      {"unknown output",
       {},
       "Speaker",
       false,
       {{"source", "output"}, {"output", "speaker"}},
       TapDescription::Kind::StereoGlobalTapButExcludeProcesses,
       "speaker"},
  };
  for (const auto& c : cases) {
    Machine m;
    Recording r;
    RecordOptions options = optionsFor("choice");
    options.apps = c.apps;
    options.outputUID = c.output;
    auto events = setUpEvents(m.hal, options, r);
    std::size_t at = 0;
    if (c.note) {
      EXPECT_EQ(events.at(at++), Event({{"note", callAppSilentNote}})) << c.what;
    }
    EXPECT_EQ(events.at(at), c.source) << c.what;
    const TapDescription& tap = m.hal.taps.at(r.tap);
    EXPECT_EQ(tap.kind, c.kind) << c.what;
    EXPECT_EQ(tap.processes, c.kind == TapDescription::Kind::StereoMixdownOfProcesses ? std::vector{m.callApp}
                                                                                      : std::vector<ObjectID>{})
        << c.what;
    EXPECT_EQ(tap.deviceUID, c.tapDevice) << c.what;
    EXPECT_EQ(tap.stream, c.tapDevice ? std::optional<std::uint32_t>(0) : std::nullopt) << c.what;
    EXPECT_EQ(m.hal.aggregates.at(r.aggregate)["master"], c.source["output"]) << c.what;
    r.writeQueue.reset();
  }
}

TEST(RecordingSetUp, NoOutputDeviceAtAll) {
  SimHal hal;
  hal.setDefaultInput(hal.addDevice("mic", "Mic", 1, 0));
  Recording r;
  auto events = setUpEvents(hal, optionsFor("nooutput"), r);
  EXPECT_EQ(events.at(0), Event({{"source", "all"}, {"output", ""}}));
  EXPECT_EQ(hal.aggregates.at(r.aggregate)["master"], "");
  EXPECT_EQ(hal.aggregates.at(r.aggregate)["subdevices"], Description::parse(R"([{"uid":""}])"));
  r.writeQueue.reset();
}

TEST(RecordingSetUp, EveryFailureHasItsEventAndTheRestGoesOn) {
  const OSStatus refused = -66600;  // any platform code, written as signed decimal
  AudioStreamBasicDescription compressed = sim::floatFormat(48000, 2);
  compressed.mFormatID = fourCC("aac ");

  struct Case {
    const char* what;
    std::function<void(Machine&)> arrange;
    std::vector<Event> want;  // between "source" and "started"
  } cases[] = {
      {"tap refused",
       [&](Machine& m) { m.hal.tapStatus = refused; },
       {{{"error", "system audio tap failed (-66600" + kTapRefused}}, {{"mic_device", "mic"}}}},
      {"aggregate refused",
       [&](Machine& m) { m.hal.aggregateStatus = refused; },
       {{{"error", "system audio capture failed (-66600)"}}, {{"mic_device", "mic"}}}},
      {"tap format unreadable",
       [&](Machine& m) { m.hal.tapFormat.reset(); },
       {{{"error", "system audio capture failed (" + std::to_string(kAudioHardwareUnknownPropertyError) + ")"}},
        {{"mic_device", "mic"}}}},
      {"tap format unusable", [&](Machine& m) { m.hal.tapFormat = compressed; }, {{{"mic_device", "mic"}}}},
      {"system proc refused",
       [&](Machine& m) { m.hal.aggregateProcStatus = refused; },
       {{{"error", "system audio capture failed (-66600)"}}, {{"mic_device", "mic"}}}},
      {"system start refused",
       [&](Machine& m) { m.hal.aggregateStartStatus = refused; },
       {{{"error", "system audio capture failed (-66600)"}}, {{"mic_device", "mic"}}}},
      {"no default input", [&](Machine& m) { m.hal.setDefaultInput(0); }, {{{"error", "no microphone"}}}},
      {"input without input streams",
       [&](Machine& m) { m.hal.setDefaultInput(m.speaker); },
       {{{"error", "no microphone"}}}},
      {"mic format unreadable",
       [&](Machine& m) {
         auto streams = m.hal.property(m.mic, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput).bytes;
         ObjectID first;
         std::memcpy(&first, streams.data(), 4);
         m.hal.fail(first, kAudioStreamPropertyVirtualFormat, refused);
       },
       {{{"error", "no microphone"}}}},
      {"mic proc refused",
       [&](Machine& m) { m.hal.procStatus[m.mic] = refused; },
       {{{"mic_device", "mic"}}, {{"error", "microphone failed (-66600)"}}}},
      {"mic start refused",
       [&](Machine& m) { m.hal.startStatus[m.mic] = refused; },
       {{{"mic_device", "mic"}}, {{"error", "microphone failed (-66600)"}}}},
  };
  for (const auto& c : cases) {
    Machine m;
    c.arrange(m);
    Recording r;
    auto events = setUpEvents(m.hal, optionsFor("failures"), r);
    ASSERT_GE(events.size(), 2u) << c.what;
    EXPECT_TRUE(events.front().contains("source")) << c.what;
    EXPECT_TRUE(events.back().contains("started")) << c.what;
    EXPECT_EQ(std::vector<Event>(events.begin() + 1, events.end() - 1), c.want) << c.what;
    r.writeQueue.reset();
  }
}

TEST(RecordingSetUp, MicrophoneChoice) {
  Machine m;
  Recording r;
  RecordOptions options = optionsFor("mic");
  options.micUID = "usb-mic";
  auto events = setUpEvents(m.hal, options, r);
  EXPECT_EQ(events.at(1), Event({{"mic_device", "usb-mic"}}));
  EXPECT_EQ(r.micDevice, m.usbMic);
  r.writeQueue.reset();

  Machine other;
  Recording unknown;
  options = optionsFor("mic-unknown");
  options.micUID = "USB-MIC";  // names nothing: the default input, without a word
  events = setUpEvents(other.hal, options, unknown);
  EXPECT_EQ(events.at(1), Event({{"mic_device", "mic"}}));
  unknown.writeQueue.reset();
}

namespace {

// A recording set up and running its control on a main loop of its own,
// on simulated time: `clock.advance()` moves it.
struct Running {
  Machine m;
  Lines lines;
  Recording r;
  sim::SimClock clock;
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
  std::thread main;

  explicit Running(const std::string& name, std::function<void(Machine&)> arrange = {},
                   std::function<void(RecordOptions&)> options = {}, RecordingClock* realTime = nullptr) {
    if (arrange) arrange(m);
    RecordOptions chosen = optionsFor(name);
    if (options) options(chosen);
    setUp(r, m.hal, realTime ? *realTime : clock, lines.sink(), chosen);
    startControl(r, m.hal, lines.sink(), loop, -1);
    watchDevices(r, m.hal, lines.sink(), *loop);
    main = std::thread([this] { loop->run(); });
  }
  // A change on the platform, and its handling on the main loop.
  void change(ObjectID object, std::uint32_t selector) {
    m.hal.changed(object, selector);
    onMain([] {});
  }
  ~Running() { stopNow(); }
  // As the host's stop triggers do: on the main loop.
  void stopNow() {
    if (main.joinable()) {
      loop->post([this] { stop(r, m.hal, lines.sink(), *loop); });
      main.join();
    }
  }
  // Runs something on the main loop and waits for it.
  void onMain(std::function<void()> work) {
    std::promise<void> done;
    loop->post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  void drainWriteQueue() {
    r.writeQueue->sync([] {});
  }
};

}  // namespace

TEST(RecordingRun, BuffersReachTheTracksAndStopSummarisesThem) {
  Running run("run");
  // Ten cycles of each capture: the tap is float stereo at 48 kHz, the
  // microphone float mono at 44.1 kHz.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(run.m.hal.deliverFloat(run.r.aggregate, 2, 480, 0.25f), 1);
    ASSERT_EQ(run.m.hal.deliverFloat(run.m.mic, 1, 441, -0.5f), 1);
  }
  run.drainWriteQueue();
  EXPECT_EQ(run.r.systemWriter->frames, 4800);
  EXPECT_EQ(run.r.micWriter->frames, 4410);
  EXPECT_NEAR(run.r.systemWriter->firstAt, run.r.startedAt, 1.0);

  // What the teardown will name (it clears them).
  auto mic = std::to_string(run.m.mic), micProc = std::to_string(*run.r.micProc);
  auto agg = std::to_string(run.r.aggregate), sysProc = std::to_string(*run.r.systemProc);
  auto tap = std::to_string(run.r.tap);

  // Levels report the peaks since the last report, then start again.
  run.clock.advance(600ms);
  run.stopNow();
  auto all = run.lines.snapshot();
  std::vector<Event> levels;
  for (auto& e : all)
    if (e.contains("sys")) levels.push_back(e);
  ASSERT_EQ(levels.size(), 2u) << "one every 0.25 s";
  EXPECT_DOUBLE_EQ(levels.front()["sys"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(levels.front()["mic"].get<double>(), 0.5);
  EXPECT_EQ(levels.back(), Event({{"mic", 0.0}, {"sys", 0.0}}));

  const Event& done = all.back();
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(done["started"].get<double>(), run.r.startedAt);
  EXPECT_EQ(done["mic"],
            Event({{"path", (run.r.directory / "mic.m4a").string()}, {"start", run.r.micWriter->firstAt}}));
  EXPECT_EQ(done["system"],
            Event({{"path", (run.r.directory / "system.m4a").string()}, {"start", run.r.systemWriter->firstAt}}));
  EXPECT_TRUE(std::filesystem::file_size(run.r.directory / "system.m4a") > 0);

  // The teardown order: microphone, system capture, aggregate device, tap.
  auto& calls = run.m.hal.calls;
  std::vector<std::string> teardown(calls.end() - 6, calls.end());
  EXPECT_EQ(teardown,
            (std::vector<std::string>{"deviceStop " + mic + " " + micProc, "destroyIOProcID " + mic + " " + micProc,
                                      "deviceStop " + agg + " " + sysProc, "destroyIOProcID " + agg + " " + sysProc,
                                      "destroyAggregateDevice " + agg, "destroyProcessTap " + tap}));
}

TEST(RecordingRun, PauseDropsBuffersAndEverySignalWritesItsEvent) {
  Running run("pause");
  run.m.hal.deliverFloat(run.m.mic, 1, 441, 0.1f);
  setPaused(run.r, run.lines.sink(), true);
  setPaused(run.r, run.lines.sink(), true);
  run.m.hal.deliverFloat(run.m.mic, 1, 441, 0.9f);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 441);
  EXPECT_FLOAT_EQ(run.r.micWriter->peak, 0.1f);
  setPaused(run.r, run.lines.sink(), false);
  setPaused(run.r, run.lines.sink(), false);
  run.m.hal.deliverFloat(run.m.mic, 1, 441, 0.2f);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 882);
  run.stopNow();
  std::vector<Event> paused;
  for (auto& e : run.lines.snapshot())
    if (e.contains("paused")) paused.push_back(e);
  EXPECT_EQ(paused,
            (std::vector<Event>{{{"paused", true}}, {{"paused", true}}, {{"paused", false}}, {{"paused", false}}}));
}

TEST(RecordingRun, APauseBeforeTheFirstBufferDelaysTheTrackStart) {
  Running run("latestart");
  setPaused(run.r, run.lines.sink(), true);
  run.m.hal.deliverFloat(run.m.mic, 1, 441, 0.1f);
  run.drainWriteQueue();
  run.clock.advance(50ms);
  double resumedAt = run.clock.now();
  setPaused(run.r, run.lines.sink(), false);
  run.m.hal.deliverFloat(run.m.mic, 1, 441, 0.1f);
  run.drainWriteQueue();
  EXPECT_GT(run.r.micWriter->firstAt, resumedAt - 0.011);  // this buffer's own time, less its 10 ms
}

TEST(RecordingRun, NothingCapturedEndsWithBothTracksNull) {
  Running run("nothing", [](Machine& m) {
    m.hal.tapStatus = -1;
    m.hal.setDefaultInput(0);
  });
  run.stopNow();
  auto events = run.lines.withoutLevels();
  EXPECT_EQ(events.back(),
            Event({{"done", true}, {"started", run.r.startedAt}, {"mic", nullptr}, {"system", nullptr}}));
  // Only what was made is torn down.
  EXPECT_EQ(run.m.hal.calls, std::vector<std::string>{"createProcessTap"});
}

TEST(RecordingRun, ASecondStopAddsNothing) {
  Running run("twice");
  run.onMain([&] { stop(run.r, run.m.hal, run.lines.sink(), *run.loop); });
  run.main.join();
  auto first = run.lines.snapshot();
  auto calls = run.m.hal.calls;
  // The second stop, on the loop again (here on this thread).
  run.loop->post([&] {
    stop(run.r, run.m.hal, run.lines.sink(), *run.loop);
    run.loop->stop();
  });
  run.loop->context().restart();
  run.loop->run();
  EXPECT_EQ(run.lines.snapshot(), first);
  EXPECT_EQ(run.m.hal.calls, calls);
  EXPECT_TRUE(first.back().contains("done"));
}

TEST(RecordingRun, BlocksCopyWhatTheyAreGiven) {
  Running run("blocks");
  // An empty list, a list without data and a zero-length area pass unseen.
  EXPECT_EQ(run.m.hal.deliver(run.m.mic, {}), 1);
  AudioBuffer noData{1, 1764, nullptr};
  run.m.hal.deliver(run.m.mic, std::span<const AudioBuffer>(&noData, 1));
  float one = 0.5f;
  AudioBuffer short_{1, 2, &one};  // less than one frame
  run.m.hal.deliver(run.m.mic, std::span<const AudioBuffer>(&short_, 1));
  run.m.hal.deliver(run.r.aggregate, {});
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 0);
  EXPECT_EQ(run.r.systemWriter->frames, 0);
  EXPECT_FALSE(std::filesystem::exists(run.r.directory / "mic.m4a"));

  // Two areas for a one-area format: only the first is copied.
  std::vector<float> left(441, 0.25f), right(441, 0.75f);
  AudioBuffer two[] = {{1, 1764, left.data()}, {1, 1764, right.data()}};
  run.m.hal.deliver(run.m.mic, two);
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, 441);
  EXPECT_FLOAT_EQ(run.r.micWriter->peak, 0.25f);
}

// Both captures on capture threads of their own, at a device's pace, while
// the host pauses, resumes and stops: every hand-over between the capture
// threads, the write queue, the levels timer and the main loop happens for
// real (the ThreadSanitizer build runs this).
TEST(RecordingRun, CapturesOnTheirOwnThreadsMeetPauseLevelsAndStop) {
  auto system = systemClock();
  Running run("clocks", {}, {}, system.get());
  run.m.hal.runClock(run.m.mic, 1, 441, 0.5f, 10ms);
  run.m.hal.runClock(run.r.aggregate, 2, 480, 0.25f, 10ms);
  std::this_thread::sleep_for(400ms);
  setPaused(run.r, run.lines.sink(), true);
  std::this_thread::sleep_for(100ms);
  setPaused(run.r, run.lines.sink(), false);
  std::this_thread::sleep_for(300ms);
  run.stopNow();
  const int cyclesAtStop = run.m.hal.clockCycles();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.m.hal.clockCycles(), cyclesAtStop) << "no block runs once its device has stopped";
  run.m.hal.stopClocks();

  auto all = run.lines.snapshot();
  ASSERT_FALSE(all.empty());
  const Event& done = all.back();
  ASSERT_TRUE(done.contains("done"));
  ASSERT_TRUE(done["mic"].is_object());
  ASSERT_TRUE(done["system"].is_object());
  EXPECT_EQ(run.r.micWriter->frames % 441, 0);
  EXPECT_GE(run.r.micWriter->frames, 441 * 40) << "about 70 cycles ran, less the pause";
  EXPECT_EQ(run.r.systemWriter->frames % 480, 0);
  int levels = 0;
  for (auto& e : all)
    if (e.contains("sys")) {
      ++levels;
      EXPECT_LE(e["mic"].get<double>(), 0.5);
    }
  EXPECT_GE(levels, 2);
}

// ---- the recording through changes of devices and of the server ----

namespace {

std::vector<Event> newEvents(Lines& lines, std::size_t from) {
  auto all = lines.withoutLevels();
  return std::vector<Event>(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
}

}  // namespace

TEST(RecordingChanges, AMicrophoneNotNamedFollowsTheDefaultInputAndANamedOneStays) {
  struct Case {
    const char* name;
    std::optional<std::string> mic;
    bool follows;
  } cases[] = {{"default", std::nullopt, true}, {"named", "mic", false}, {"unmatched", "gone", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running run(std::string("follow-") + c.name, {}, [&](RecordOptions& o) { o.micUID = c.mic; });
    const ObjectID before = run.r.micDevice;
    const std::size_t seen = run.lines.withoutLevels().size();
    run.m.hal.setDefaultInput(run.m.usbMic);
    run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
    if (c.follows) {
      EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"mic_device", "usb-mic"}})});
      EXPECT_EQ(run.r.micDevice, run.m.usbMic);
      ASSERT_EQ(run.m.hal.deliverFloat(run.m.usbMic, 2, 480, 0.5f), 1);
      EXPECT_EQ(run.m.hal.deliverFloat(before, 1, 441, 0.5f), 0) << "the old capture is gone";
      run.drainWriteQueue();
      EXPECT_EQ(run.r.micWriter->frames, 480);
    } else {
      EXPECT_TRUE(newEvents(run.lines, seen).empty());
      EXPECT_EQ(run.r.micDevice, before);
    }
  }
}

TEST(RecordingChanges, AnOutputNotNamedFollowsTheDefaultAndTheHostHearsOfIt) {
  Running run("follow-output");
  const std::size_t seen = run.lines.withoutLevels().size();
  const ObjectID oldAggregate = run.r.aggregate;
  run.m.hal.setDefaultOutput(run.m.headphones);
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultSystemOutputDevice);
  EXPECT_EQ(newEvents(run.lines, seen), std::vector<Event>{Event({{"source", "all"}, {"output", "headphones"}})});
  EXPECT_EQ(run.r.outputUID, "headphones");
  EXPECT_FALSE(run.m.hal.aggregates.count(oldAggregate)) << "the old system capture is torn down";
  ASSERT_TRUE(run.m.hal.aggregates.count(run.r.aggregate));
  EXPECT_EQ(run.m.hal.aggregates[run.r.aggregate]["master"], "headphones");
  EXPECT_FALSE(run.m.hal.taps[run.r.tap].deviceUID) << "still a tap of whatever the default plays";
  // A change that changes nothing for the tracks moves nothing.
  const auto calls = run.m.hal.calls.size();
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  EXPECT_EQ(run.m.hal.calls.size(), calls);
}

TEST(RecordingChanges, ANamedDeviceThatGoesAwayIsReportedItsTrackKeptOnTimeAndTakenUpWhenItReturns) {
  Running run("unplugged", {}, [](RecordOptions& o) { o.micUID = "usb-mic"; });
  ASSERT_EQ(run.r.micDevice, run.m.usbMic);
  run.m.hal.deliverFloat(run.m.usbMic, 2, 4800, 0.5f);  // the track has begun
  run.drainWriteQueue();
  const std::size_t seen = run.lines.withoutLevels().size();
  run.m.hal.unplug(run.m.usbMic);
  run.onMain([] {});
  EXPECT_EQ(newEvents(run.lines, seen),
            std::vector<Event>{
                Event({{"error", "microphone failed (" + std::to_string(kAudioHardwareBadDeviceError) + ")"}})});
  // Nothing is captured, yet the track keeps the wall clock with silence
  // (written 0.3 s behind it, where a returning capture cannot overtake it).
  run.drainWriteQueue();
  run.clock.advance(800ms);
  run.drainWriteQueue();
  const double covered = double(run.r.micWriter->frames) / 48000;
  EXPECT_NEAR(covered, 0.1 + 0.8 - 0.3, 0.001);
  EXPECT_NEAR(run.r.micWriter->endAt, run.clock.now() - 0.3, 0.001);

  // The same device again (a new object with the same UID).
  const std::size_t gone = run.lines.withoutLevels().size();
  ObjectID again = run.m.hal.addDevice("usb-mic", "USB Microphone", 1, 0, 48000, 2);
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  EXPECT_EQ(newEvents(run.lines, gone), std::vector<Event>{Event({{"mic_device", "usb-mic"}})});
  EXPECT_EQ(run.r.micDevice, again);
  run.stopNow();
  EXPECT_TRUE(run.lines.snapshot().back()["mic"].is_object());
}

TEST(RecordingChanges, ALostServerIsReportedForBothTracksAndItsReturnBringsThemBack) {
  Running run("server");
  run.m.hal.deliverFloat(run.m.mic, 1, 4410, 0.5f);
  run.m.hal.deliverFloat(run.r.aggregate, 2, 4800, 0.5f);
  run.drainWriteQueue();
  const std::size_t seen = run.lines.withoutLevels().size();
  // The server goes: every read fails as without a server, every device dies.
  for (std::uint32_t selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                                 kAudioHardwarePropertyDefaultSystemOutputDevice})
    run.m.hal.fail(kAudioObjectSystemObject, selector, kAudioHardwareNotRunningError);
  for (ObjectID device : {run.m.mic, run.r.aggregate}) run.m.hal.setU32(device, kAudioDevicePropertyDeviceIsAlive, 0);
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  const std::string notRunning = std::to_string(kAudioHardwareNotRunningError);
  EXPECT_EQ(newEvents(run.lines, seen),
            (std::vector<Event>{Event({{"error", "system audio capture failed (" + notRunning + ")"}}),
                                Event({{"error", "microphone failed (" + notRunning + ")"}})}));
  EXPECT_FALSE(run.r.micProc);
  EXPECT_FALSE(run.r.systemProc);

  // It returns.
  const std::size_t lost = run.lines.withoutLevels().size();
  for (std::uint32_t selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                                 kAudioHardwarePropertyDefaultSystemOutputDevice})
    run.m.hal.fail(kAudioObjectSystemObject, selector, kNoError);
  run.m.hal.setU32(run.m.mic, kAudioDevicePropertyDeviceIsAlive, 1);
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted);
  EXPECT_EQ(newEvents(run.lines, lost),
            (std::vector<Event>{Event({{"source", "all"}, {"output", "speaker"}}), Event({{"mic_device", "mic"}})}));
  EXPECT_TRUE(run.r.micProc);
  EXPECT_TRUE(run.r.systemProc);
}

TEST(RecordingChanges, ACaptureRefusedAtSetUpIsReportedOnceNotAtEveryChange) {
  Running run("refused", [](Machine& m) { m.hal.tapStatus = kAudioHardwareIllegalOperationError; });
  const std::size_t seen = run.lines.withoutLevels().size();
  for (int i = 0; i < 3; ++i) run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  EXPECT_TRUE(newEvents(run.lines, seen).empty());
  // Another output is another chance.
  run.m.hal.setDefaultOutput(run.m.headphones);
  run.change(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultSystemOutputDevice);
  EXPECT_EQ(newEvents(run.lines, seen).size(), 1u);
}

// A write queue that falls behind (a disk that stalls) holds at most
// kMaxQueuedSeconds of each track; the rest is counted, made up for with
// silence when the queue catches up, and reported.
TEST(RecordingFlow, AWriteQueueThatFallsBehindHoldsBoundedAudioAndKeepsTheTime) {
  Running run("behind");
  std::promise<void> release;
  auto stalled = release.get_future().share();
  run.r.writeQueue->async([stalled] { stalled.wait(); });
  const int buffers = int(kMaxQueuedSeconds * 10) + 50;  // 5 s past the bound, in 0.1 s buffers
  for (int i = 0; i < buffers; ++i) run.m.hal.deliverFloat(run.m.mic, 1, 4410, 0.25f);
  EXPECT_LE(run.r.micFlow.queuedMicroseconds.load(), std::int64_t(kMaxQueuedSeconds * 1e6));
  EXPECT_NEAR(double(run.r.micFlow.droppedMicroseconds.load()) / 1e6, 5.0, 0.11);
  release.set_value();
  run.drainWriteQueue();
  run.m.hal.deliverFloat(run.m.mic, 1, 4410, 0.25f);  // the queue has caught up
  run.drainWriteQueue();
  EXPECT_EQ(run.r.micWriter->frames, std::int64_t(buffers + 1) * 4410) << "every second accounted for";
  bool reported = false;
  for (const auto& e : run.lines.snapshot())
    if (e.contains("error")) {
      EXPECT_EQ(e["error"], "write mic.m4a: writing fell behind; 5.0 s of audio lost, silence in its place");
      reported = true;
    }
  EXPECT_TRUE(reported);
}
