#pragma once

// A private PulseAudio server for tests, on its own socket in a temporary directory (the process's
// PULSE_SERVER points at it): two null sinks ("rozi_null", "rozi_null_b") and two null sources
// ("rozi_mic_a", "rozi_mic_b"). Waits are bounded; start() answers false when no server can run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace rozi::test {

// A private server on its own socket: two null sinks ("rozi_null", "rozi_null_b") and two null
// sources ("rozi_mic_a", "rozi_mic_b"). It can be killed and started again on the same socket, as a
// restarted or crashed desktop server would be.
class PrivatePulseServer {
public:
    bool start() {
        char templ[] = "/tmp/rozi-pulse-XXXXXX";
        if (!mkdtemp(templ)) return false;
        dir_ = templ;
        socket_ = dir_ + "/native";
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        return spawn();
    }
    // Kills the server (no goodbye to its clients) and waits until it is gone.
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }
    bool restart() {
        kill9();
        return spawn();
    }
    // Runs pactl against this server; true when it exits 0.
    bool pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), "pactl");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // load-module prints its index
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~PrivatePulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

private:
    bool spawn() {
        const std::string nativeArg = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                         "-L", nativeArg, "-L", "module-null-sink sink_name=rozi_null rate=48000 channels=2",
                                         "-L", "module-null-sink sink_name=rozi_null_b rate=48000 channels=2",
                                         "-L", "module-null-source source_name=rozi_mic_a rate=48000 channels=1",
                                         "-L", "module-null-source source_name=rozi_mic_b rate=48000 channels=1"};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = dir_ + "/server.log";
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Bounded wait for the socket.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(socket_)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t pid_ = -1;
    std::string dir_;
    std::string socket_;
};

}  // namespace rozi::test
