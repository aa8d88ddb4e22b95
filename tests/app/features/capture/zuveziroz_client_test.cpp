#include "features/capture/zuveziroz.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;

namespace {

QVariantMap device(const QString &id, const QString &label) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
}

class ZuvezirozClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Zuveziroz::instance().resetForTesting();
        ChannelRegistry::instance().setMethodHandler(QStringLiteral("zuveziroz"), [this](QString method, QVariant arg) -> QCoro::Task<QVariant> {
            calls.push_back(method);
            lastArgument = arg;
            if (replies.contains(method)) co_return replies.value(method);
            if (method == QStringLiteral("boom")) throw PlatformException(QStringLiteral("X"));
            co_return QVariant();
        });
    }
    void TearDown() override {
        ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
        Zuveziroz::instance().resetForTesting();
    }
    Zuveziroz &z = Zuveziroz::instance();
    QStringList calls;
    QVariant lastArgument;
    QHash<QString, QVariant> replies;
};

struct DeviceListCase {
    const char *name;
    QVariantList entries;
    QString selectedBefore;
    int kept;
    QString selectedAfter;
    bool warnsOfADisappearedChoice = false;
};

TEST_F(ZuvezirozClientTest, DeviceListsAreParsedAndTheSelectionFollowsThem) {
    const DeviceListCase cases[] = {
        {"only malformed entries", {QVariantMap{{QStringLiteral("id"), 1}}, QStringLiteral("x")}, QStringLiteral("1"), 0, QString()},
        {"no built-in: first", {device("3", "USB Mic"), device("4", "Headset")}, QString(), 2, QStringLiteral("3")},
        {"built-in in capitals wins", {device("3", "USB Mic"), device("4", "MacBook Built-In Microphone")}, QString(), 2, QStringLiteral("4")},
        {"vanished selection falls back", {device("5", "Internal Mic"), device("6", "USB")}, QStringLiteral("9"), 2, QStringLiteral("5"), true},
        {"present selection stays", {device("5", "Internal Mic"), device("6", "USB")}, QStringLiteral("6"), 2, QStringLiteral("6")},
        // The capture start asks for the system's microphone when the user chose none.
        {"system default is no choice", {device("6", "USB"), device("5", "Internal Mic")}, QStringLiteral("default"), 2, QStringLiteral("5")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        z.resetForTesting();
        if (!c.selectedBefore.isEmpty()) {
            replies[QStringLiteral("setInputDevice")] = true;
            runTask(z.setMicrophoneDevice(c.selectedBefore));
        }
        replies[QStringLiteral("getInputDevices")] = c.entries;
        const auto list = runTask(z.getInputDevices());
        EXPECT_EQ(list.size(), c.kept);
        EXPECT_EQ(z.selectedDeviceId(), c.selectedAfter);
        EXPECT_EQ(logs->contains(QStringLiteral("Previously selected microphone disappeared")), c.warnsOfADisappearedChoice);
    }
}

TEST_F(ZuvezirozClientTest, SelectingTheActiveDeviceSkipsThePlugin) {
    replies[QStringLiteral("setInputDevice")] = true;
    EXPECT_TRUE(runTask(z.setMicrophoneDevice(QStringLiteral("7"))));
    EXPECT_EQ(lastArgument.toMap(), (QVariantMap{{QStringLiteral("deviceId"), QStringLiteral("7")}}));
    calls.clear();
    EXPECT_TRUE(runTask(z.setMicrophoneDevice(QStringLiteral("7"))));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ZuvezirozClientTest, QueriesAnswerSafeDefaultsOnBadReplies) {
    // No handler at all: every query falls back; the start lets the error through.
    ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
    EXPECT_FALSE(runTask(z.initialize()));
    EXPECT_TRUE(runTask(z.getInputDevices()).isEmpty());
    EXPECT_EQ(runTask(z.getPermissionsStatus()).microphone, PermissionStatus::undetermined);
    EXPECT_FALSE(runTask(z.stopCapture()));
    EXPECT_TRUE(runTask(z.stopCaptureWithTail()).isEmpty());
    EXPECT_TRUE(runTask(z.getCaptureForensics()).isEmpty());
    EXPECT_THROW(runTask(z.startCapture(true, true)), MissingPluginException);
    EXPECT_FALSE(z.isCapturing());
}

TEST_F(ZuvezirozClientTest, PermissionAndStartRepliesAreReadDefensively) {
    replies[QStringLiteral("getPermissionsStatus")] =
        QVariantMap{{QStringLiteral("microphone"), QStringLiteral("authorized")}, {QStringLiteral("systemAudio"), QStringLiteral("granted")},
                    {QStringLiteral("microphoneAuthCheckMs"), 12.9}, {QStringLiteral("microphoneHadPriorSuccess"), 1}};
    const auto p = runTask(z.getPermissionsStatus());
    EXPECT_EQ(p.microphone, PermissionStatus::undetermined) << "the OS's own status name is not a status";
    EXPECT_EQ(p.systemAudio, PermissionStatus::granted);
    EXPECT_EQ(p.microphoneAuthCheckMs, 12);
    EXPECT_FALSE(p.microphoneHadPriorSuccess) << "only exactly true counts";

    replies[QStringLiteral("getPermissionsStatus")] = QVariantMap{{QStringLiteral("microphone"), 3}};
    EXPECT_EQ(runTask(z.getPermissionsStatus()).microphone, PermissionStatus::undetermined);

    replies[QStringLiteral("startCapture")] = QVariant();
    const auto none = runTask(z.startCapture(false, true));
    EXPECT_FALSE(none.micStarted || none.systemStarted);
    EXPECT_FALSE(z.isCapturing());
    replies[QStringLiteral("startCapture")] = QVariantMap{{QStringLiteral("micStarted"), true}, {QStringLiteral("errorDetails"), QStringLiteral("tap")}};
    const auto started = runTask(z.startCapture(false, true));
    EXPECT_TRUE(z.isCapturing());
    EXPECT_EQ(started.errorDetails, (QVariantMap{{QStringLiteral("message"), QStringLiteral("tap")}}));
    replies[QStringLiteral("stopCapture")] = QByteArray();
    EXPECT_TRUE(runTask(z.stopCapture())) << "an empty tail still means stopped";
    EXPECT_FALSE(z.isCapturing());
}

TEST_F(ZuvezirozClientTest, PluginEventsBecomeSignalsAndMalformedOnesAreDropped) {
    rozi::test::ScopedLogCapture logs;
    QSignalSpy audio(&z, &Zuveziroz::audioData);
    QSignalSpy fallback(&z, &Zuveziroz::microphoneFallback);
    QSignalSpy listChanged(&z, &Zuveziroz::deviceListChanged);
    z.handleMethodCall(QStringLiteral("onMixedAudioData"), QByteArray(320, '\x02'));
    z.handleMethodCall(QStringLiteral("onMixedAudioData"), QStringLiteral("not audio"));
    EXPECT_EQ(audio.count(), 1);

    z.handleMethodCall(QStringLiteral("onMicrophoneFallback"), QVariantMap{{QStringLiteral("fromId"), QStringLiteral("1")}, {QStringLiteral("toId"), 2}});
    EXPECT_EQ(fallback.count(), 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("onMicrophoneFallback received without a usable payload")));
    z.handleMethodCall(QStringLiteral("onMicrophoneFallback"), QVariantMap{{QStringLiteral("fromId"), QStringLiteral("1")}, {QStringLiteral("toId"), QStringLiteral("2")}});
    ASSERT_EQ(fallback.count(), 1);
    EXPECT_EQ(fallback.at(0).at(0).value<MicrophoneFallbackEvent>().reason, QStringLiteral("unknown"));
    EXPECT_EQ(z.selectedDeviceId(), QStringLiteral("2"));
    EXPECT_TRUE(z.usingSessionLocalMicrophone());

    replies[QStringLiteral("getInputDevices")] = QVariantList{device("5", "Mic")};
    ASSERT_EQ(runTask(z.getInputDevices()).size(), 1);
    ASSERT_EQ(z.availableMicDevices().size(), 1);
    z.handleMethodCall(QStringLiteral("onInputDevicesChanged"), QStringLiteral("garbage"));
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_EQ(z.availableMicDevices().size(), 1) << "a non-list payload keeps the cached list" << logs->lines.join(QLatin1Char('\n')).toStdString();

    z.handleMethodCall(QStringLiteral("onActiveMicrophoneChanged"), QVariantMap{{QStringLiteral("id"), 4}});
    EXPECT_TRUE(logs->contains(QStringLiteral("Error handling method call: onActiveMicrophoneChanged")));
}

// Interruption reports: a beginning, an end with its outcome; anything else is dropped.
TEST_F(ZuvezirozClientTest, InterruptionReportsAreReadStrictly) {
    QSignalSpy interrupted(&z, &Zuveziroz::audioInterruption);
    const QString phase = QStringLiteral("phase"), reason = QStringLiteral("reason"), reset = QStringLiteral("resetSucceeded");
    struct Case {
        const char *name;
        QVariant payload;
        bool delivered;
        bool began;
        bool resetSucceeded;
    };
    const std::vector<Case> cases = {
        {"began", QVariantMap{{phase, QStringLiteral("began")}, {reason, QStringLiteral("audio-server-lost")}}, true, true, false},
        {"ended well", QVariantMap{{phase, QStringLiteral("ended")}, {reset, true}}, true, false, true},
        {"ended badly", QVariantMap{{phase, QStringLiteral("ended")}, {reason, QStringLiteral("x")}, {reset, false}}, true, false, false},
        {"ended without outcome", QVariantMap{{phase, QStringLiteral("ended")}}, false, false, false},
        {"outcome as a number", QVariantMap{{phase, QStringLiteral("ended")}, {reset, 1}}, false, false, false},
        {"unknown phase", QVariantMap{{phase, QStringLiteral("paused")}}, false, false, false},
        {"reason not text", QVariantMap{{phase, QStringLiteral("began")}, {reason, 3}}, false, false, false},
        {"not a map", QStringLiteral("began"), false, false, false},
    };
    for (const Case &c : cases) {
        interrupted.clear();
        z.handleMethodCall(QStringLiteral("onAudioInterruption"), c.payload);
        ASSERT_EQ(interrupted.count(), c.delivered ? 1 : 0) << c.name;
        if (!c.delivered) continue;
        EXPECT_EQ(interrupted.at(0).at(0).toBool(), c.began) << c.name;
        EXPECT_EQ(interrupted.at(0).at(1).toBool(), c.resetSucceeded) << c.name;
    }
}

TEST_F(ZuvezirozClientTest, SystemAudioDeviceChangesAreDebounced) {
    ScopedVirtualClock clock;
    z.resetForTesting();
    QSignalSpy changed(&z, &Zuveziroz::systemAudioDeviceChanged);
    for (int i = 0; i < 3; ++i) {
        z.handleMethodCall(QStringLiteral("onSystemAudioDeviceChanged"), QVariant());
        clock->advance(50ms);
    }
    EXPECT_EQ(changed.count(), 0);
    clock->advance(149ms);
    EXPECT_EQ(changed.count(), 0);
    clock->advance(1ms);
    EXPECT_EQ(changed.count(), 1);
    z.resetForTesting();
}

TEST_F(ZuvezirozClientTest, CallsFromTheHostReachTheClientOnceInitialized) {
    replies[QStringLiteral("initialize")] = true;
    EXPECT_TRUE(runTask(z.initialize()));
    QSignalSpy audio(&z, &Zuveziroz::audioData);
    runTask(MethodChannel(QStringLiteral("zuveziroz")).invokeAppMethod(QStringLiteral("onMixedAudioData"), QByteArray(320, '\x01')));
    EXPECT_EQ(audio.count(), 1);
}

}  // namespace
