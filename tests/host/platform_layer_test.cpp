// The platform layers the program loads on first use: the shipped calendar store, voice, audio
// streams and media layers load from their own libraries and answer through the host's interfaces; a layer that is missing
// (or lacks its factory) leaves its channel answering "unavailable" instead of failing the call
// some other way, and its channel tries again on a later call.
#include "device_calendar_channel.h"
#include "meeting_activity_monitor.h"
#include "runtime/platform_layer.h"
#include "voice_channel_front.h"

#include "calendar_store/calendar_store.h"
#include "features/read_aloud/speech_chunk_player.h"
#include "features/recordings/audio_player_port.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

using rozi::test::runTask;

// The code of the platform error a call ended with; empty when it answered.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    // The task runs inside the try block because an exception thrown in the coroutine comes out of
    // runTask.
    try {
        runTask(std::move(task));
    } catch (const PlatformException &e) {
        return e.code();
    } catch (const MissingPluginException &) {
        // This exception means that the channel does not know the method. It is returned under its
        // type name, so that tests can tell it from a platform error's code.
        return QStringLiteral("MissingPluginException");
    }
    return {};
}

TEST(HostPlatformLayer, TheShippedLayersLoadAndAnswerThroughTheHostsInterfaces) {
    // A layer is given a library path and the name of the factory to look up in it. It is declared
    // before the object it makes, so that object is destroyed first.
    PlatformLayer calendar(QStringLiteral(ROZI_CALENDAR_LAYER), calendar_store::kCreateStoreSymbol);
    std::unique_ptr<calendar_store::CalendarStore> store = calendar.create<calendar_store::CreateStore>();
    ASSERT_TRUE(store) << calendar.error().toStdString();
    store->setChangeHandler([] {});
    // The store is destroyed while its layer is still alive and a change handler is set, so the
    // teardown is exercised too.
    store.reset();

    PlatformLayer voiceLayer(QStringLiteral(ROZI_VOICE_LAYER), kCreateVoiceLayerSymbol);
    std::unique_ptr<VoiceLayer> voice = voiceLayer.create<CreateVoiceLayer>();
    ASSERT_TRUE(voice) << voiceLayer.error().toStdString();
    // "stop" with nothing being spoken answers null and is no error.
    EXPECT_EQ(runTask(voice->handle(QStringLiteral("stop"), {})), QVariant());
    // The layer's own refusal, caught here as the host's type.
    EXPECT_EQ(failureOf(voice->handle(QStringLiteral("speak"), QVariantMap{{"text", 3}})), QStringLiteral("bad_arguments"));

    // No server is needed to load the layer: a watch of none either makes nothing or reports its loss.
    struct Ignored final : AudioStreamReports {
        void streams(std::vector<AudioStreamInfo>, std::vector<AudioStreamInfo>, bool) override {}
        void lost(bool) override {}
    } reports;
    PlatformLayer audioStreams(QStringLiteral(ROZI_AUDIO_STREAMS_LAYER), kCreateAudioStreamWatchSymbol);
    // The watch is dropped at once, so it never outlives the reports object it points to. A null
    // result is allowed here, which is why the next line judges the loading by the error text and
    // not by the pointer.
    audioStreams.create<CreateAudioStreamWatch>(&reports).reset();
    EXPECT_TRUE(audioStreams.error().isEmpty()) << audioStreams.error().toStdString();

    // The App's players, made in the media layer over the App's own types.
    PlatformLayer players(QStringLiteral(ROZI_MEDIA_LAYER), kCreateAudioPlayerSymbol);
    // The smart pointer gives up ownership here. The player is ended by dispose() below, not by a
    // delete in this test.
    AudioPlayer *player = players.create<CreateAudioPlayer>().release();
    ASSERT_TRUE(player) << players.error().toStdString();
    EXPECT_EQ(player->processingState(), AudioPlayer::ProcessingState::idle);
    // The exception is thrown inside the layer's library and has to be recognised by its type on
    // this side, or the callers' handlers would miss it.
    EXPECT_THROW(runTask(player->open(QStringLiteral("/nonexistent/take.m4a"))), AudioPlayerError);
    player->dispose();
    // A second layer over the same library, because each PlatformLayer is bound to one factory
    // name.
    PlatformLayer sound(QStringLiteral(ROZI_MEDIA_LAYER), kCreateSpeechChunkPlayerSymbol);
    std::unique_ptr<SpeechChunkPlayer> output = sound.create<CreateSpeechChunkPlayer>();
    ASSERT_TRUE(output) << sound.error().toStdString();
    EXPECT_TRUE(output->isIdle());
    EXPECT_EQ(output->queuedChunks(), 0);
}

// The two cases fail at different steps. The first path cannot be loaded at all; the second is the
// real calendar library, so only the lookup of the factory fails.
TEST(HostPlatformLayer, AMissingLibraryOrFactoryMakesNothingAndSaysWhy) {
    struct Case {
        const char *name;
        QString path;
        const char *factory;
        // Text that the error must contain, so that a log names the library or factory concerned.
        const char *reasonNames;
    } cases[] = {
        {"no library", QStringLiteral("/nonexistent/librozi_missing_layer.so"), calendar_store::kCreateStoreSymbol, "librozi_missing_layer.so"},
        {"no factory", QStringLiteral(ROZI_CALENDAR_LAYER), "rozi_no_such_factory", "rozi_no_such_factory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformLayer layer(c.path, c.factory);
        EXPECT_FALSE(layer.create<calendar_store::CreateStore>());
        EXPECT_TRUE(layer.error().contains(QLatin1String(c.reasonNames))) << layer.error().toStdString();
        // A second attempt after a failure has to fail the same way: it must neither crash nor
        // return something half made.
        EXPECT_FALSE(layer.create<calendar_store::CreateStore>());
    }
}

struct FakeVoice final : VoiceLayer {
    // Not owned: the list belongs to the test and has to outlive this object.
    QStringList *calls;
    explicit FakeVoice(QStringList *calls) : calls(calls) {}
    QCoro::Task<QVariant> handle(QString method, QVariant) override {
        *calls << method;
        co_return QVariant(QStringLiteral("answered"));
    }
};

TEST(HostPlatformLayer, TheVoiceChannelWithoutItsLayerIsUnavailableAndOpensItOnALaterCall) {
    // These three are captured by reference, so changing `present` later alters what the next
    // opening returns. They are declared before the front and therefore outlive it.
    int opened = 0;
    QStringList calls;
    bool present = false;
    VoiceChannelFront front([&]() -> std::unique_ptr<VoiceLayer> {
        ++opened;
        return present ? std::make_unique<FakeVoice>(&calls) : nullptr;
    });
    // Without a layer, asking for availability gives false and stopping gives null, since neither
    // needs a voice. Only "speak" has to fail.
    EXPECT_EQ(runTask(front.handle(QStringLiteral("isAvailable"), {})), QVariant(false));
    EXPECT_EQ(runTask(front.handle(QStringLiteral("stop"), {})), QVariant());
    EXPECT_EQ(failureOf(front.handle(QStringLiteral("speak"), QVariantMap{{"text", "Hi"}, {"requestId", 1}})), QStringLiteral("unavailable"));
    EXPECT_EQ(failureOf(front.handle(QStringLiteral("sing"), {})), QStringLiteral("MissingPluginException"));
    // Four calls made three attempts. A failed opening is not remembered, and one of the calls was
    // answered without trying the layer.
    EXPECT_EQ(opened, 3);

    present = true;
    // The same front now finds its layer and passes the call on, even with empty arguments;
    // checking them is left to the layer.
    EXPECT_EQ(runTask(front.handle(QStringLiteral("speak"), {})), QVariant(QStringLiteral("answered")));
    EXPECT_EQ(runTask(front.handle(QStringLiteral("stop"), {})), QVariant(QStringLiteral("answered")));
    // One more opening serves both calls: once made, the layer is kept.
    EXPECT_EQ(opened, 4);
    // The earlier "stop" and "speak" are absent because no layer existed to receive them.
    EXPECT_EQ(calls, (QStringList{"speak", "stop"}));
}

TEST(HostPlatformLayer, TheDeviceCalendarsWithoutTheStoresLayerAnswerUnavailable) {
    int opened = 0;
    DeviceCalendarChannel channel([&]() -> std::unique_ptr<calendar_store::CalendarStore> {
        ++opened;
        return nullptr;
    });
    for (const char *method : {"authorizationStatus", "requestAccess", "calendars"})
        EXPECT_EQ(failureOf(channel.handle(QString::fromLatin1(method), {})), QStringLiteral("unavailable")) << method;
    // The arguments are complete here, so the failure can only come from the store that is not
    // there.
    EXPECT_EQ(failureOf(channel.handle(QStringLiteral("events"), QVariantMap{{"startMs", 0}, {"endMs", 1}})), QStringLiteral("unavailable"));
    // Bad arguments are still told as such.
    EXPECT_EQ(failureOf(channel.handle(QStringLiteral("events"), QVariantMap{})), QStringLiteral("invalid_arguments"));
    // Five calls, four attempts: each call that needed the store tried again, and the one with bad
    // arguments was refused before any opening.
    EXPECT_EQ(opened, 4);
}

TEST(HostPlatformLayer, TheMeetingActivityMonitorWithoutItsLayerSendsAnIncompleteEmptySnapshot) {
    int opened = 0;
    // The factory receives the object that a watch would report to. It returns no watch, so the
    // snapshot below has to come from the monitor itself.
    MeetingActivityMonitor monitor([&](AudioStreamReports *) -> std::unique_ptr<AudioStreamWatch> {
        ++opened;
        return nullptr;
    });
    std::vector<QVariantMap> snapshots;
    const MethodChannel channel(QString::fromLatin1(MeetingActivityMonitor::kChannel));
    channel.setMethodCallHandler([&snapshots](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("snapshot")) snapshots.push_back(argument.toMap());
        co_return QVariant();
    });
    monitor.start();
    // The snapshot may arrive after start() has returned, so the test waits for it.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !snapshots.empty(); }));
    // Incomplete and empty together mean that nothing is known. A complete empty snapshot would
    // claim that no meeting is running.
    EXPECT_FALSE(snapshots.front().value("isComplete").toBool());
    EXPECT_TRUE(snapshots.front().value("observations").toList().isEmpty());
    EXPECT_TRUE(monitor.isRunning()) << "it still means to watch";
    EXPECT_EQ(opened, 1);
    monitor.stop();
    // The handler holds a reference to the local `snapshots`, so it is removed before that vector
    // goes away.
    channel.setMethodCallHandler({});
    // Registered channels outlive a test, so they are cleared for the next one.
    ChannelRegistry::instance().clear();
}

// The program holds the monitor until the App's first frame: a start meanwhile loads nothing.
TEST(HostPlatformLayer, AHeldMeetingActivityMonitorOpensItsLayerOnlyOnceReleasedAndStarted) {
    struct Case {
        const char *name;
        bool startBeforeRelease;
    } cases[] = {{"started, then released", true}, {"released, then started", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counter and monitor are new for each case, so the counts do not add up across the two.
        int opened = 0;
        MeetingActivityMonitor monitor([&](AudioStreamReports *) -> std::unique_ptr<AudioStreamWatch> {
            ++opened;
            return nullptr;
        });
        monitor.hold();
        if (c.startBeforeRelease) {
            monitor.start();
            // A start while held is remembered: the monitor counts as running although nothing has
            // been opened.
            EXPECT_TRUE(monitor.isRunning());
            EXPECT_EQ(opened, 0);
        }
        monitor.release();
        // Releasing carries out a remembered start, so the first case opens the layer here. In the
        // second nothing has been asked for yet, and the count stays 0.
        EXPECT_EQ(opened, c.startBeforeRelease ? 1 : 0);
        monitor.start();
        monitor.release();
        // In the first case the count was already 1 and neither call adds to it. In the second,
        // start() raises it from 0 to 1 and the release adds nothing. This holds although the
        // factory returned no watch.
        EXPECT_EQ(opened, 1) << "a second start or release opens nothing more";
        monitor.stop();
    }
    ChannelRegistry::instance().clear();
}

}  // namespace
