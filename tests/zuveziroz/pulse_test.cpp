// The PulseAudio backend against a private server started by the test: a null sink plays a
// sine and the system source captures it. Skipped only when the server cannot start.
#include "platform/audio_platform.h"

#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char **environ;

namespace zuv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class PrivatePulseServer {
public:
    bool start() {
        char templ[] = "/tmp/rozi-pulse-XXXXXX";
        if (!mkdtemp(templ)) return false;
        dir_ = templ;
        const std::string socket = dir_ + "/native";
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        const std::string nativeArg = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                         "-L", nativeArg, "-L", "module-null-sink sink_name=rozi_null rate=48000 channels=2"};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = dir_ + "/server.log";
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Bounded wait for the socket.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (fs::exists(socket)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~PrivatePulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

// Plays a 440 Hz sine into the default sink until stopped.
class SinePlayer {
public:
    bool start() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int err = 0;
        simple_ = pa_simple_new(nullptr, "Rozi test", PA_STREAM_PLAYBACK, nullptr, "sine", &spec, nullptr, nullptr, &err);
        if (!simple_) return false;
        thread_ = std::thread([this] {
            std::vector<float> buf(480 * 2);
            int64_t n = 0;
            while (!stop_.load()) {
                for (int i = 0; i < 480; ++i, ++n) {
                    buf[2 * i] = buf[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * n / 48000.0));
                }
                int e = 0;
                if (pa_simple_write(simple_, buf.data(), buf.size() * sizeof(float), &e) < 0) break;
            }
        });
        return true;
    }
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
        for (int i = 0; i < b.frames * b.stride; ++i) energy += double(x[i]) * x[i];
        frames += b.frames;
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
    platform->stopSystemCapture();
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(frames, 48000);
    const double rms = std::sqrt(energy / (frames * 2.0));
    EXPECT_GT(rms, 0.05);  // the sine plays at 0.5 peak, about 0.35 RMS
    EXPECT_TRUE(hostTimes);
    EXPECT_NE(lastHost, 0u);
}

TEST(ZuvezirozPulseAudio, UnreachableServerGivesNoBackend) {
    setenv("PULSE_SERVER", "unix:/nonexistent/rozi/native", 1);
    std::string error;
    auto platform = makePulseAudioPlatform(&error);
    EXPECT_EQ(platform, nullptr);
    EXPECT_FALSE(error.empty());
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace zuv
