#pragma once

// A PulseAudio server that hears a meeting, for the end-to-end runs of the shipped program: a
// private user-mode server whose default sink plays speech and whose default source is a pipe the
// test feeds, with the child-process helpers both need.
#include "app_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace rozi::test {

using namespace std::chrono_literals;

// A child process that is stopped on every path: terminated, then killed, and killed with the
// test should the test itself be killed (a CTest time-out).
struct Child {
    QProcess process;
    Child() { dieWithParent(process); }
    ~Child() { stop(); }
    void stop() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
};

// Runs a tool to its end within `limit`; answers its standard output, nullopt when it failed.
inline std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                                     std::chrono::milliseconds limit = 20s) {
    Child tool;
    tool.process.setProcessEnvironment(env);
    tool.process.start(program, arguments);
    if (!tool.process.waitForStarted(10'000)) return std::nullopt;
    if (!tool.process.waitForFinished(int(limit.count()))) return std::nullopt;
    if (tool.process.exitStatus() != QProcess::NormalExit || tool.process.exitCode() != 0) return std::nullopt;
    return tool.process.readAllStandardOutput();
}

// A user-mode PulseAudio in a private folder: a null sink as the default sink (its monitor is the
// system audio) and a pipe source as the default source (the microphone), fed by the test.
struct PulseServer {
    QTemporaryDir dir;
    Child server;
    QString socket, microphone;
    int microphoneFd = -1;
    ~PulseServer() {
        if (microphoneFd >= 0) ::close(microphoneFd);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + socket);
        env.insert("PULSE_RUNTIME_PATH", dir.path());
        env.insert("PULSE_STATE_PATH", dir.path());
        env.insert("HOME", dir.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return env;
    }
    bool start() {
        socket = dir.filePath("native");
        microphone = dir.filePath("microphone");  // made by the module
        server.process.setProcessEnvironment(environment());
        server.process.setStandardOutputFile(dir.filePath("pulse.log"));
        server.process.setStandardErrorFile(dir.filePath("pulse.log"), QIODevice::Append);
        server.process.start("pulseaudio",
                             {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                              "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                              "-L", "module-null-sink sink_name=rozi_speakers rate=48000 channels=2", "-L",
                              "module-pipe-source source_name=rozi_microphone file=" + microphone +
                                  " format=s16le rate=16000 channels=1"});
        if (!server.process.waitForStarted(10'000)) return false;
        if (!spinUntil([&] { return QFileInfo::exists(socket) || server.process.state() == QProcess::NotRunning; }, 20s))
            return false;
        if (!spinUntil([&] { return run("pactl", {"info"}, environment()).has_value(); }, 20s)) return false;
        if (!run("pactl", {"set-default-sink", "rozi_speakers"}, environment())) return false;
        if (!run("pactl", {"set-default-source", "rozi_microphone"}, environment())) return false;
        // The module holds the pipe open for reading, so a writer that never blocks can join.
        microphoneFd = ::open(QFile::encodeName(microphone).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return microphoneFd >= 0;
    }
    QStringList sourceOutputs() const {
        const auto out = run("pactl", {"list", "short", "source-outputs"}, environment());
        return out ? QString::fromUtf8(*out).split('\n', Qt::SkipEmptyParts) : QStringList{"(pactl failed)"};
    }
};

// 16-bit mono PCM at 16 kHz.
inline QByteArray pcm16(const std::vector<float> &samples) {
    QByteArray out(qsizetype(samples.size() * 2), '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        out[qsizetype(2 * i)] = char(v & 0xFF);
        out[qsizetype(2 * i + 1)] = char((v >> 8) & 0xFF);
    }
    return out;
}

inline QByteArray wavOf(const QByteArray &pcm) {
    auto u32 = [](quint32 v) {
        const char bytes[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(bytes, 4);
    };
    auto u16 = [](quint16 v) {
        const char bytes[] = {char(v), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    return "RIFF" + u32(quint32(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
           u16(2) + u16(16) + "data" + u32(quint32(pcm.size())) + pcm;
}

// Speech on both sides while it runs: paplay repeats a WAV on the default sink, and the
// microphone pipe is fed the same speech at its real rate.
struct SpeechFeed {
    const PulseServer &pulse;
    QString wav;
    QByteArray pcm;
    Child player;
    QTimer feeder;
    QElapsedTimer clock;
    qint64 fed = 0;
    bool playing = false;
    SpeechFeed(const PulseServer &server, const QString &wavPath, QByteArray samples)
        : pulse(server), wav(wavPath), pcm(std::move(samples)) {}
    ~SpeechFeed() { stop(); }
    void start() {
        playing = true;
        player.process.setProcessEnvironment(pulse.environment());
        QObject::connect(&player.process, &QProcess::finished, &feeder, [this] {
            if (playing) player.process.start("paplay", {wav});
        });
        player.process.start("paplay", {wav});
        clock.start();
        feeder.setInterval(50);
        QObject::connect(&feeder, &QTimer::timeout, [this] {
            const qint64 due = clock.elapsed() * 32;  // 32 bytes a millisecond
            while (fed < due) {
                const qint64 at = fed % pcm.size();
                const qint64 n = std::min(due - fed, qint64(pcm.size()) - at) & ~qint64(1);
                const ssize_t wrote = ::write(pulse.microphoneFd, pcm.constData() + at, size_t(std::max<qint64>(n, 2)));
                if (wrote <= 0) break;  // the pipe is full: the source is behind
                fed += wrote;
            }
        });
        feeder.start();
    }
    void stop() {
        playing = false;
        feeder.stop();
        player.stop();
    }
};

}  // namespace rozi::test
