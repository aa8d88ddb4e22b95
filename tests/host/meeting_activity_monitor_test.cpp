// The host's meeting activity monitor against a private PulseAudio server: "start" brings a first
// snapshot, a recording stream of a meeting application brings its observation, its end takes it
// away, and "stop" ends the reports. A server that restarts is watched again.
#include "meeting_activity_monitor.h"
#include "pulse_stream_watch.h"

#include "runtime/method_channel.h"

#include "support/private_pulse_server.h"
#include "support/run_task.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

const QString kChannel = QString::fromLatin1(MeetingActivityMonitor::kChannel);

QCoro::Task<QVariant> none() { co_return QVariant(); }

// `pacat` recording from the private server's first microphone as the process binary `binary`.
pid_t startRecorder(const std::string &binary) {
    std::vector<std::string> args = {"pacat", "--record", "-d", "rozi_mic_a",
                                     "--property=application.process.binary=" + binary};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "pacat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void stopRecorder(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// True when the last snapshot holds exactly `pid`'s recording stream as the app "zoom".
bool lastHoldsZoom(const std::vector<QVariantMap> &snapshots, pid_t pid) {
    if (snapshots.empty()) return false;
    const QVariantList observations = snapshots.back().value("observations").toList();
    return observations.size() == 1 && observations[0].toMap().value("app") == "zoom" &&
           observations[0].toMap().value("processToken") == QStringLiteral("pid:") + QString::number(pid) &&
           observations[0].toMap().value("inputActive").toBool();
}

TEST(HostMeetingActivityMonitor, ReportsAMeetingAppsRecordingStreamWhileItRuns) {
    rozi::test::PrivatePulseServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server can run here";
    MeetingActivityMonitor monitor(watchPulseStreams);
    monitor.registerHandler();
    std::vector<QVariantMap> snapshots;
    const MethodChannel channel(kChannel);
    channel.setMethodCallHandler([&snapshots](QString method, QVariant argument) {
        if (method == QLatin1String("snapshot")) snapshots.push_back(argument.toMap());
        return none();
    });

    rozi::test::runTask(channel.invokeMethod(QStringLiteral("start")));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !snapshots.empty(); }));
    EXPECT_TRUE(snapshots.front().value("isComplete").toBool());
    EXPECT_TRUE(snapshots.front().value("observations").toList().isEmpty());

    const pid_t zoom = startRecorder("zoom");
    ASSERT_GT(zoom, 0);
    const bool seen = rozi::test::spinUntil([&] { return lastHoldsZoom(snapshots, zoom); });
    stopRecorder(zoom);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return snapshots.back().value("observations").toList().isEmpty(); }));

    rozi::test::runTask(channel.invokeMethod(QStringLiteral("stop")));
    EXPECT_FALSE(monitor.isRunning());
    channel.setMethodCallHandler({});
}

// The server dies and comes back, as a desktop's does when it restarts: the watcher says it knows
// nothing meanwhile, then connects again and sees the meeting application that records afterwards.
TEST(HostMeetingActivityMonitor, WatchesAgainAfterTheAudioServerRestarts) {
    rozi::test::PrivatePulseServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server can run here";
    MeetingActivityMonitor monitor(watchPulseStreams);
    std::vector<QVariantMap> snapshots;
    const MethodChannel channel(kChannel);
    channel.setMethodCallHandler([&snapshots](QString method, QVariant argument) {
        if (method == QLatin1String("snapshot")) snapshots.push_back(argument.toMap());
        return none();
    });
    monitor.start();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !snapshots.empty() && snapshots.back().value("isComplete").toBool(); }));

    server.kill9();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !snapshots.back().value("isComplete").toBool(); }));
    EXPECT_TRUE(monitor.isRunning()) << "it still means to watch";
    ASSERT_TRUE(server.restart()) << "PulseAudio did not start again";
    const pid_t zoom = startRecorder("zoom");
    ASSERT_GT(zoom, 0);
    const bool seen = rozi::test::spinUntil([&] { return lastHoldsZoom(snapshots, zoom); }, std::chrono::seconds(90));
    stopRecorder(zoom);
    EXPECT_TRUE(seen) << "the restarted server is not watched";

    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    channel.setMethodCallHandler({});
}

}  // namespace
