// The PulseAudio backend against a private server started by the test: a null sink plays a
// sine and the system source captures it. Skipped only when the server cannot start.
#include "platform/audio_platform.h"
#include "support/private_pulse_server.h"

#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// Drives the real backend from outside: a test starts its own server, creates the platform with
// makePulseAudioPlatform, then makes sound with SinePlayer or uses pactl, kill9 and restart to
// change the server under it. The backend answers through buffer and device callbacks, which
// FrameCounter and EventLog store under a mutex and turn into waits with a time limit. The last
// test starts no server and checks how creation fails.
extern char **environ;

namespace zuv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using rozi::test::PrivatePulseServer;

// The device events the backend reports, in order, with a bounded wait for one.
class EventLog {
public:
    void add(DeviceEvent e) {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // The predicate is checked before the first wait, so an event that came earlier counts too.
    // The number is a total since construction or the last clear(): asking for 2 after one has
    // been seen waits for one more. Returns false when the limit runs out.
    bool waitFor(DeviceEvent e, size_t times = 1, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [&] { return size_t(std::count(events_.begin(), events_.end(), e)) >= times; });
    }
    size_t count(DeviceEvent e) {
        std::lock_guard<std::mutex> g(m_);
        return size_t(std::count(events_.begin(), events_.end(), e));
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<DeviceEvent> events_;
};

// Counts the frames a capture delivers; waits (bounded) for more.
class FrameCounter {
public:
    BufferCallback callback() {
        return [this](const AudioBufferView &b, const AudioTime &) {
            std::lock_guard<std::mutex> g(m_);
            frames_ += b.frames;
            cv_.notify_all();
        };
    }
    // The target is relative to the count at the time of the call: with 1000 frames already in,
    // asking for 4800 waits for 5800. Frames delivered earlier therefore cannot satisfy the wait.
    bool waitForMore(int64_t frames, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m_);
        const int64_t target = frames_ + frames;
        return cv_.wait_for(g, limit, [&] { return frames_ >= target; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int64_t frames_ = 0;
};

// Plays a 440 Hz sine into the default sink until stopped.
class SinePlayer {
public:
    bool start() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int err = 0;
        // Null server and device names leave the choice to the client library, which takes its
        // default server and default sink.
        simple_ = pa_simple_new(nullptr, "Rozi test", PA_STREAM_PLAYBACK, nullptr, "sine", &spec, nullptr, nullptr, &err);
        if (!simple_) return false;
        thread_ = std::thread([this] {
            std::vector<float> buf(480 * 2);
            // The sample index runs on across buffers, so the sine keeps its phase where one
            // 480-frame block meets the next.
            int64_t n = 0;
            while (!stop_.load()) {
                for (int i = 0; i < 480; ++i, ++n) {
                    buf[2 * i] = buf[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * n / 48000.0));
                }
                int e = 0;
                // The write blocks while the server's buffer is full, which paces the loop without
                // a timer. An error, such as a lost connection, ends the thread.
                if (pa_simple_write(simple_, buf.data(), buf.size() * sizeof(float), &e) < 0) break;
            }
        });
        return true;
    }
    // The order matters: the thread uses simple_ until it has been joined, so the connection is
    // freed last. After a failed start() there is no thread and no connection, and both steps are
    // skipped.
    ~SinePlayer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (simple_) pa_simple_free(simple_);
    }

private:
    pa_simple *simple_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ZuvezirozPulseAudio, SystemSourceCapturesTheNullSinkSine) {
    PrivatePulseServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started";
    std::string error;
    auto platform = makePulseAudioPlatform(&error);
    ASSERT_NE(platform, nullptr) << error;

    const uint32_t output = platform->defaultOutputDevice();
    EXPECT_NE(output, 0u);
    bool listed = false;
    for (const auto &d : platform->devices()) {
        EXPECT_NE(d.id, 0u);
        // The default sink must be in the list with exactly two output channels; the RMS below
        // also counts two samples per frame.
        if (d.id == output) listed = d.outputChannels == 2;
    }
    EXPECT_TRUE(listed);

    SinePlayer player;
    ASSERT_TRUE(player.start());

    std::mutex m;
    std::condition_variable cv;
    double energy = 0;
    int64_t frames = 0;
    bool hostTimes = true;
    uint64_t lastHost = 0;
    const int32_t status = platform->startSystemCapture(0, [&](const AudioBufferView &b, const AudioTime &t) {
        std::lock_guard<std::mutex> g(m);
        const float *x = static_cast<const float *>(b.planes[0]);
        // Interleaved samples lie in the first plane, so frames times stride covers all channels
        // of the buffer.
        for (int i = 0; i < b.frames * b.stride; ++i) energy += double(x[i]) * x[i];
        frames += b.frames;
        // One buffer without a valid host time is enough to fail the check; the flag is not set
        // back.
        if (!(t.flags & AudioTime::kHostTimeValid)) hostTimes = false;
        lastHost = t.hostTimeNs;
        cv.notify_all();
    });
    ASSERT_EQ(status, 0);
    {
        std::unique_lock<std::mutex> g(m);
        // Bounded: one second of audio, or give up after 10 s.
        cv.wait_for(g, std::chrono::seconds(10), [&] { return frames >= 48000; });
    }
    // The mutex is free again here. The callback takes it, so holding it across the stop could
    // leave a last callback blocked while capture is being shut down.
    platform->stopSystemCapture();
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(frames, 48000);
    // Mean over two samples per frame. Half a second of silence in one second of capture would
    // still give about 0.25, so the limit of 0.05 tolerates a late start of the sine but not
    // silence.
    const double rms = std::sqrt(energy / (frames * 2.0));
    EXPECT_GT(rms, 0.05);  // the sine plays at 0.5 peak, about 0.35 RMS
    EXPECT_TRUE(hostTimes);
    EXPECT_NE(lastHost, 0u);
}

// A restarted server is this platform's audio interruption: the backend reports the loss, comes
// back on its own once the server is there again, and capture can be opened anew.
TEST(ZuvezirozPulseAudio, ServerRestartIsReportedAndTheBackendReconnects) {
    PrivatePulseServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started";
    std::string error;
    auto platform = makePulseAudioPlatform(&error);
    ASSERT_NE(platform, nullptr) << error;
    ASSERT_TRUE(server.pactl({"set-default-source", "rozi_mic_a"}));
    EventLog events;
    platform->setDeviceListener([&](DeviceEvent e, uint32_t) { events.add(e); });
    FrameCounter before;
    ASSERT_EQ(platform->startMicrophone(0, before.callback()), 0);
    // Frames must flow before the server is killed; otherwise the stopped microphone seen later
    // would prove nothing.
    ASSERT_TRUE(before.waitForMore(4800));

    server.kill9();
    ASSERT_TRUE(events.waitFor(DeviceEvent::ServerLost));
    // Checked without a further wait: by the time the loss is reported, the microphone must
    // already count as stopped.
    EXPECT_FALSE(platform->microphoneRunning());
    EXPECT_NE(platform->startMicrophone(0, FrameCounter().callback()), 0) << "nothing opens while the server is gone";
    EXPECT_EQ(events.count(DeviceEvent::ServerRestored), 0u);

    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(events.waitFor(DeviceEvent::ServerRestored));
    // Still one loss for one kill, although a microphone start was tried and refused in between.
    EXPECT_EQ(events.count(DeviceEvent::ServerLost), 1u);
    ASSERT_TRUE(server.pactl({"set-default-source", "rozi_mic_a"}));
    FrameCounter after;
    ASSERT_EQ(platform->startMicrophone(0, after.callback()), 0);
    EXPECT_TRUE(after.waitForMore(4800)) << "the microphone delivers again from the new server";
    EXPECT_TRUE(platform->microphoneRunning());
    platform->stopMicrophone();

    // A second restart is reported as well.
    events.clear();
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(events.waitFor(DeviceEvent::ServerLost));
    EXPECT_TRUE(events.waitFor(DeviceEvent::ServerRestored));
}

// Only the default that moved is reported: a new default source is no new default sink, and the
// other way round.
TEST(ZuvezirozPulseAudio, OnlyTheDefaultThatMovedIsReported) {
    PrivatePulseServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started";
    std::string error;
    auto platform = makePulseAudioPlatform(&error);
    ASSERT_NE(platform, nullptr) << error;
    ASSERT_TRUE(server.pactl({"set-default-source", "rozi_mic_a"}));
    ASSERT_TRUE(server.pactl({"set-default-sink", "rozi_null"}));
    const uint32_t firstInput = platform->defaultInputDevice();
    const uint32_t firstOutput = platform->defaultOutputDevice();
    EventLog events;
    platform->setDeviceListener([&](DeviceEvent e, uint32_t) { events.add(e); });

    ASSERT_TRUE(server.pactl({"set-default-source", "rozi_mic_b"}));
    ASSERT_TRUE(events.waitFor(DeviceEvent::DefaultInput));
    EXPECT_NE(platform->defaultInputDevice(), firstInput);
    ASSERT_TRUE(server.pactl({"set-default-sink", "rozi_null_b"}));
    ASSERT_TRUE(events.waitFor(DeviceEvent::DefaultOutput));
    EXPECT_NE(platform->defaultOutputDevice(), firstOutput);
    ASSERT_TRUE(server.pactl({"set-default-source", "rozi_mic_a"}));
    // The log is not cleared between the moves, so the return to the first source is the second
    // input event.
    ASSERT_TRUE(events.waitFor(DeviceEvent::DefaultInput, 2));
    // A new source is the marker: its list event comes after everything the changes above caused.
    ASSERT_TRUE(server.pactl({"load-module", "module-null-source", "source_name=rozi_marker"}));
    ASSERT_TRUE(events.waitFor(DeviceEvent::DeviceList));
    // The source moved a to b to a and the sink moved once. Exact totals catch both a duplicate
    // report and one sent for the wrong direction.
    EXPECT_EQ(events.count(DeviceEvent::DefaultInput), 2u) << "one per move of the source";
    EXPECT_EQ(events.count(DeviceEvent::DefaultOutput), 1u) << "one per move of the sink";
}

TEST(ZuvezirozPulseAudio, UnreachableServerGivesNoBackend) {
    // The directory in this path does not exist, so connecting fails without any server being
    // involved.
    setenv("PULSE_SERVER", "unix:/nonexistent/rozi/native", 1);
    std::string error;
    auto platform = makePulseAudioPlatform(&error);
    EXPECT_EQ(platform, nullptr);
    EXPECT_FALSE(error.empty());
    // The environment belongs to the whole process, and a later test would otherwise inherit the
    // dead address.
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace zuv
