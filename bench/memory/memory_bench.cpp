// Resident memory of the `rozi` executable against the start-up bench's Qt Quick hello-world, all
// measured in this run, offscreen, each program in a fresh home. Per run:
//   anchor:        the hello-world's resident set once it has shown its window and settled;
//   welcome idle:  the App's, signed out, idle at the welcome screen;
//   signed-in idle: the App's with the development cloud's demo account, idle at the dashboard;
//   recording:     the highest while a session records (speech played into a private PulseAudio);
//   after stop:    once the session has been stopped and the App has settled, the ended session's
//                  details shown (where End leaves the user);
//   after back:    once the user has gone back from those details to the list and the App has settled.
// The App is driven through its own controls by the end-to-end tests' UI driver plugin; the
// session's speech model is the generated Whisper fixture served from a loopback model server.
// Reported per run and as medians with their spread. Targets: welcome idle <= 2.5 x the anchor;
// after stop, and after back, within 30 MB of the signed-in idle.
// Usage: memory_bench [runs (3)] [recording seconds (60)] [rozi executable]
#include "app_process.h"
#include "driven_app.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"
#include "../support/bench_result.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rozi::test::RunningApp;

constexpr double kWelcomeRatio = 2.5;
constexpr double kAfterStopMarginMb = 30.0;

// The resident set of `pid` in MB (VmRSS), or nullopt once it is gone.
std::optional<double> residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return std::nullopt;
}

// Lets events run for `ms` (the App's output keeps being read).
void pause(int ms, RunningApp *app = nullptr) {
    QElapsedTimer t;
    t.start();
    rozi::test::spinUntil([&] {
        if (app) app->pump();
        return t.elapsed() >= ms;
    }, std::chrono::milliseconds(ms + 10'000));
}

// The resident set once it has stopped moving: sampled every half second after `minimumMs`, until
// three samples in a row lie within 1 MB of each other (at most 20 s more); answers the last one.
std::optional<double> settledMb(qint64 pid, int minimumMs, RunningApp *app = nullptr) {
    pause(minimumMs, app);
    std::vector<double> last;
    for (int i = 0; i < 40; ++i) {
        const std::optional<double> mb = residentMb(pid);
        if (!mb) return std::nullopt;
        last.push_back(*mb);
        if (last.size() > 3) last.erase(last.begin());
        if (last.size() == 3 && *std::max_element(last.begin(), last.end()) - *std::min_element(last.begin(), last.end()) < 1.0)
            return *mb;
        pause(500, app);
    }
    return last.back();
}

struct Sample {
    double anchor = 0, welcome = 0, signedIn = 0, recording = 0, afterStop = 0, afterBack = 0;
};

// The hello-world, shown and idle.
std::optional<double> helloMb(const rozi::test::DevCloud &cloud) {
    QTemporaryDir home;
    rozi::test::Child hello;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    hello.process.setProcessEnvironment(env);
    hello.process.start(QStringLiteral(HELLO_EXECUTABLE), {});
    if (!hello.process.waitForStarted(10'000)) return std::nullopt;
    return settledMb(hello.process.processId(), 3'000);
}

QString roziExecutable = QStringLiteral(ROZI_EXECUTABLE);

QString pluginPath() { return QFileInfo(QFileInfo(QStringLiteral(UI_DRIVER_PLUGIN)).path()).path(); }

// The App signed out, idle at the welcome screen.
std::optional<double> welcomeMb(const rozi::test::DevCloud &cloud) {
    QTemporaryDir home;
    rozi::test::DevCloud signedOut;  // an account-less copy of the cloud's address
    signedOut.origin = cloud.origin;
    signedOut.signInSecret = cloud.signInSecret;
    RunningApp app;
    if (!app.startDriven(roziExecutable, rozi::test::appEnvironment(signedOut, home), pluginPath(), 60s)) {
        std::fprintf(stderr, "the UI driver was not loaded\n%s\n", app.text().right(3000).toUtf8().constData());
        return std::nullopt;
    }
    if (!app.did("wait welcomeChoiceScreen")) {
        std::fprintf(stderr, "no welcome screen\n%s\n", app.text().right(3000).toUtf8().constData());
        return std::nullopt;
    }
    const std::optional<double> mb = settledMb(app.process.processId(), 5'000, &app);
    app.quit();
    return mb;
}

// The signed-in App: idle, recording for `seconds`, and after the stop.
bool sessionMb(const rozi::test::DevCloud &cloud, const QString &speechModels, const QString &wav, const QByteArray &pcm,
               int seconds, Sample &out) {
    rozi::test::PulseServer pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return false;
    }
    rozi::test::SpeechFeed feed(pulse, wav, pcm);
    feed.start();
    QTemporaryDir home;
    if (!rozi::test::writeFirstRunSeen(home.path(), QStringLiteral(ROZI_APP_VERSION))) return false;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("PULSE_SERVER", "unix:" + pulse.socket);
    env.insert("TMPDIR", home.path() + "/tmp");
    env.insert("ROZI_DEV_SPEECH_MODELS", speechModels);
    QDir().mkpath(home.path() + "/tmp");
    RunningApp app;
    if (!app.startDriven(roziExecutable, env, pluginPath(), 60s) ||
        !app.did("waitProp startSessionButton text Start Session")) {
        std::fprintf(stderr, "the signed-in App did not reach its dashboard\n%s\n", app.text().right(3000).toUtf8().constData());
        return false;
    }
    const qint64 pid = app.process.processId();
    const std::optional<double> idle = settledMb(pid, 5'000, &app);
    if (!idle) return false;
    out.signedIn = *idle;
    if (!app.did("click startSessionButton") || !app.did("click startSheetStartButton") || !app.did("wait sessionEndButton")) {
        std::fprintf(stderr, "no recording began\n%s\n", app.text().right(4000).toUtf8().constData());
        return false;
    }
    QElapsedTimer recording;
    recording.start();
    while (recording.elapsed() < seconds * 1000LL) {
        if (const std::optional<double> mb = residentMb(pid)) out.recording = std::max(out.recording, *mb);
        pause(1'000, &app);
    }
    if (!app.did("click sessionEndButton") || !app.did("click stopSheetEndButton") ||
        !app.did("waitProp startSessionButton text Start Session")) {
        std::fprintf(stderr, "the session did not stop\n%s\n", app.text().right(3000).toUtf8().constData());
        return false;
    }
    feed.stop();
    const std::optional<double> after = settledMb(pid, 10'000, &app);
    if (!after) return false;
    out.afterStop = *after;
    // The details' back button returns to the list (the details cover it, so its tiles are hidden).
    if (!app.did("click sessionDetailsBack") || !app.did("waitGone sessionDetailsOverlay") || !app.did("wait sessionTileCard")) {
        std::fprintf(stderr, "the ended session's details did not close\n%s\n", app.text().right(3000).toUtf8().constData());
        return false;
    }
    const std::optional<double> back = settledMb(pid, 10'000, &app);
    if (!back) return false;
    out.afterBack = *back;
    app.quit();
    return true;
}

struct Spread {
    double median, low, high;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0, v.front(), v.back()};
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    const int seconds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 60;
    if (argc > 3) roziExecutable = QString::fromLocal8Bit(argv[3]);

    if (!QFileInfo::exists(QStringLiteral(ROZI_E2E_WHISPER_MODEL))) {
        const auto made = rozi::test::run(QStringLiteral(WHISPER_FIXTURE_EXECUTABLE),
                                          {QStringLiteral(ROZI_E2E_WHISPER_MODEL), "--text-context", "32"},
                                          QProcessEnvironment::systemEnvironment(), 120s);
        if (!made) {
            std::fprintf(stderr, "the Whisper fixture could not be made\n");
            return 1;
        }
    }
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    if (!speechModels) return 1;
    rozi::test::DevCloud cloud;
    if (!cloud.start(true)) {
        std::fprintf(stderr, "the development cloud did not start\n");
        return 1;
    }
    const std::vector<float> speech = rozi::test::synthesizeSpeech(
        "Good morning everyone. Let us review the budget for the next quarter and agree on the launch date.");
    if (speech.empty()) {
        std::fprintf(stderr, "espeak-ng made no speech\n");
        return 1;
    }
    QTemporaryDir audio;
    const QString wav = audio.filePath("speech.wav");
    {
        QSaveFile f(wav);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(rozi::test::wavOf(rozi::test::pcm16(speech)));
        if (!f.commit()) return 1;
    }

    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        const std::optional<double> hello = helloMb(cloud);
        if (!hello) std::fprintf(stderr, "the hello-world did not run\n");
        const std::optional<double> welcome = welcomeMb(cloud);
        if (!hello || !welcome || !sessionMb(cloud, *speechModels, wav, rozi::test::pcm16(speech), seconds, s)) {
            std::fprintf(stderr, "run %d: a program did not reach its screen\n", i + 1);
            return 1;
        }
        s.anchor = *hello;
        s.welcome = *welcome;
        std::printf("run %d: hello-world %6.1f MB | welcome idle %6.1f MB (%.2f x) | signed-in idle %6.1f MB | "
                    "recording peak %6.1f MB | after stop %6.1f MB (%+.1f MB) | after back %6.1f MB (%+.1f MB)\n",
                    i + 1, s.anchor, s.welcome, s.welcome / s.anchor, s.signedIn, s.recording, s.afterStop,
                    s.afterStop - s.signedIn, s.afterBack, s.afterBack - s.signedIn);
        std::fflush(stdout);
        samples.push_back(s);
    }
    auto column = [&](double Sample::*field) {
        std::vector<double> v;
        for (const Sample &s : samples) v.push_back(s.*field);
        return spreadOf(v);
    };
    std::vector<double> ratios, growth, backGrowth;
    for (const Sample &s : samples) {
        ratios.push_back(s.welcome / s.anchor);
        growth.push_back(s.afterStop - s.signedIn);
        backGrowth.push_back(s.afterBack - s.signedIn);
    }
    const Spread anchor = column(&Sample::anchor), welcome = column(&Sample::welcome), signedIn = column(&Sample::signedIn),
                 recording = column(&Sample::recording), after = column(&Sample::afterStop), ratio = spreadOf(ratios),
                 grown = spreadOf(growth), back = column(&Sample::afterBack), backGrown = spreadOf(backGrowth);
    std::printf("medians of %d runs (low .. high), %d s recorded:\n", runs, seconds);
    std::printf("  anchor: hello-world idle      %6.1f MB (%.1f .. %.1f)\n", anchor.median, anchor.low, anchor.high);
    std::printf("  welcome idle                  %6.1f MB (%.1f .. %.1f) = %.2f x anchor (%.2f .. %.2f; target <= %.1f x: %s)\n",
                welcome.median, welcome.low, welcome.high, ratio.median, ratio.low, ratio.high, kWelcomeRatio,
                ratio.median <= kWelcomeRatio ? "met" : "missed");
    std::printf("  signed-in idle                %6.1f MB (%.1f .. %.1f)\n", signedIn.median, signedIn.low, signedIn.high);
    std::printf("  recording peak                %6.1f MB (%.1f .. %.1f)\n", recording.median, recording.low, recording.high);
    std::printf("  after stop                    %6.1f MB (%.1f .. %.1f) = %+.1f MB on signed-in idle (%+.1f .. %+.1f; "
                "target within %.0f MB: %s)\n",
                after.median, after.low, after.high, grown.median, grown.low, grown.high, kAfterStopMarginMb,
                grown.median <= kAfterStopMarginMb ? "met" : "missed");
    std::printf("  after back to the list        %6.1f MB (%.1f .. %.1f) = %+.1f MB on signed-in idle (%+.1f .. %+.1f)\n",
                back.median, back.low, back.high, backGrown.median, backGrown.low, backGrown.high);
    bench::report({"memory_welcome_idle", welcome.median, anchor.median, "MB", kWelcomeRatio});
    // Within the margin of the signed-in idle, as a ratio to it.
    bench::report({"memory_after_stop", after.median, signedIn.median, "MB", (signedIn.median + kAfterStopMarginMb) / signedIn.median});
    bench::report({"memory_after_back", back.median, signedIn.median, "MB", (signedIn.median + kAfterStopMarginMb) / signedIn.median});
    return 0;
}
