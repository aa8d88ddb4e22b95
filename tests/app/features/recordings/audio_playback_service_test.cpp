// One shared player per recording: sharing, the 32 ms idle disposal, what screens (owners) keep,
// failed loads, and which extensions count as playable. Scripted players on virtual time, and one
// real Qt player on a generated WAV.
#include "features/recordings/audio_format_port.h"
#include "features/recordings/audio_playback_service.h"
#include "features/recordings/qt_audio_player.h"

#include "runtime/clock.h"
#include "support/audio_players_twin.h"
#include "support/audio_player_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

struct Playback {
    ScopedVirtualClock clock;
    QSet<QString> files{"/rec/a.m4a", "/rec/b.m4a"};
    std::shared_ptr<AudioPlayerTwin::Script> script = std::make_shared<AudioPlayerTwin::Script>();
    std::vector<QPointer<AudioPlayerTwin>> made;
    AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
        .makePlayer =
            [this] {
                auto *player = new AudioPlayerTwin(script);
                made.emplace_back(player);
                return static_cast<AudioPlayer *>(player);
            },
        .fileExists = [this](const QString &path) { return files.contains(path); },
    }};

    std::shared_ptr<AudioPlaybackLease> acquire(const QString &path, std::shared_ptr<AudioPlaybackOwner> owner = {}) {
        return runTask(service.acquire(path, std::move(owner)));
    }
    AudioPlayerTwin *twin(const std::shared_ptr<AudioPlaybackLease> &lease) { return static_cast<AudioPlayerTwin *>(lease->player()); }
    bool disposed(size_t i) const { return made.at(i)->disposed; }
};

TEST(AudioPlaybackService, UnownedHoldersShareOnePlayerThatIsThrownAway32msAfterTheLastRelease) {
    Playback f;
    auto first = f.acquire("/rec/a.m4a");
    auto second = f.acquire("/rec/a.m4a");
    ASSERT_EQ(f.made.size(), 1u);
    EXPECT_EQ(first->player(), second->player());
    EXPECT_TRUE(first->isNewPlayer());
    EXPECT_FALSE(second->isNewPlayer());
    EXPECT_EQ(f.made[0]->calls.filter("open").size(), 1);

    first->release();
    second->release();
    f.clock->advance(31ms);
    EXPECT_FALSE(f.disposed(0));
    // A holder coming back within the delay gets the loaded player.
    auto third = f.acquire("/rec/a.m4a");
    EXPECT_FALSE(third->isNewPlayer());
    EXPECT_EQ(f.made.size(), 1u);
    f.clock->advance(100ms);
    EXPECT_FALSE(f.disposed(0));

    third->release();
    third->release();  // harmless
    f.clock->advance(32ms);
    EXPECT_TRUE(f.disposed(0));
    EXPECT_EQ(f.made[0]->calls.mid(f.made[0]->calls.size() - 2), (QStringList{"stop", "dispose"}));
    EXPECT_TRUE(f.service.loadedPaths().isEmpty());
    auto again = f.acquire("/rec/a.m4a");
    EXPECT_TRUE(again->isNewPlayer());
    EXPECT_EQ(f.made.size(), 2u);
}

TEST(AudioPlaybackService, AScreenKeepsItsIdlePlayerUntilItOpensAnotherFileOrCloses) {
    Playback f;
    auto owner = f.service.createOwner();
    auto a = f.acquire("/rec/a.m4a", owner);
    a->release();
    f.clock->advance(1s);
    EXPECT_FALSE(f.disposed(0)) << "an owned idle player stays loaded";

    auto b = f.acquire("/rec/b.m4a", owner);
    EXPECT_TRUE(f.disposed(0)) << "opening B drops the idle A that only this screen kept";
    b->release();
    f.clock->advance(1s);
    EXPECT_FALSE(f.disposed(1));
    EXPECT_EQ(f.service.loadedPaths(), QStringList{"/rec/b.m4a"});

    owner->dispose();
    owner->dispose();
    EXPECT_TRUE(f.disposed(1));
    EXPECT_TRUE(f.service.loadedPaths().isEmpty());
    EXPECT_THROW(
        {
            try {
                f.acquire("/rec/a.m4a", owner);
            } catch (const std::logic_error &e) {
                EXPECT_STREQ(e.what(), "Audio playback owner is already disposed");
                throw;
            }
        },
        std::logic_error);
}

TEST(AudioPlaybackService, OwnersShareAFileAndAnUnreleasedLeaseOfAClosedScreenKeepsNothingAlive) {
    Playback f;
    auto first = f.service.createOwner();
    auto second = f.service.createOwner();
    auto a1 = f.acquire("/rec/a.m4a", first);
    auto a2 = f.acquire("/rec/a.m4a", second);
    a2->release();
    first->dispose();  // a1 never released
    EXPECT_FALSE(f.disposed(0)) << "the other screen still keeps A";
    second->dispose();
    EXPECT_TRUE(f.disposed(0));
    a1->release();  // after disposal: nothing happens
    EXPECT_EQ(f.made[0]->calls.filter("dispose").size(), 1);

    // An unowned idle player is dropped by the next unowned acquisition of another file, not by a screen's.
    auto screen = f.service.createOwner();
    auto loose = f.acquire("/rec/a.m4a");
    loose->release();
    auto owned = f.acquire("/rec/b.m4a", screen);
    EXPECT_FALSE(f.made[1]->disposed) << "a screen drops only idle players that it kept";
    auto other = f.acquire("/rec/b.m4a");
    EXPECT_TRUE(f.made[1]->disposed) << "an unowned acquisition drops idle unowned players at once";
    EXPECT_EQ(f.made.size(), 3u);
    EXPECT_EQ(other->player(), owned->player());
}

TEST(AudioPlaybackService, FailedLoadsFailEveryWaiterAndLeaveNoEntry) {
    Playback f;
    try {
        f.acquire("/rec/missing.m4a");
        ADD_FAILURE() << "a missing file must fail";
    } catch (const AudioPlayerError &e) {
        EXPECT_STREQ(e.what(), "Audio file not found at path: /rec/missing.m4a");
    }
    EXPECT_TRUE(f.service.loadedPaths().isEmpty());
    ASSERT_EQ(f.made.size(), 1u);
    EXPECT_TRUE(f.disposed(0));
    f.files.insert("/rec/missing.m4a");
    auto lease = f.acquire("/rec/missing.m4a");
    EXPECT_TRUE(lease->isNewPlayer());
    EXPECT_EQ(f.made.size(), 2u);

    // Two holders waiting on one slow load both see its failure.
    f.script->holdOpen = std::make_shared<AsyncEvent>();
    f.script->openFailure = QStringLiteral("not audio");
    auto owner = f.service.createOwner();
    QCoro::Task<std::shared_ptr<AudioPlaybackLease>> one = f.service.acquire("/rec/b.m4a", owner);
    QCoro::Task<std::shared_ptr<AudioPlaybackLease>> two = f.service.acquire("/rec/b.m4a");
    EXPECT_EQ(f.made.size(), 3u);
    f.script->holdOpen->set();
    EXPECT_THROW(runTask(std::move(one)), AudioPlayerError);
    EXPECT_THROW(runTask(std::move(two)), AudioPlayerError);
    EXPECT_EQ(f.service.loadedPaths(), QStringList{"/rec/missing.m4a"});
    EXPECT_TRUE(f.made[2]->disposed);

    // A screen closed while its file is still loading: the acquisition fails instead of waiting forever.
    f.script->openFailure.reset();
    f.script->holdOpen = std::make_shared<AsyncEvent>();
    auto closing = f.service.createOwner();
    QCoro::Task<std::shared_ptr<AudioPlaybackLease>> loading = f.service.acquire("/rec/a.m4a", closing);
    closing->dispose();
    EXPECT_THROW(runTask(std::move(loading)), AudioPlayerError);
    EXPECT_TRUE(f.made.back()->disposed);
    EXPECT_EQ(f.service.loadedPaths(), QStringList{"/rec/missing.m4a"});

    AudioPlaybackService other;
    EXPECT_THROW(runTask(f.service.acquire("/rec/a.m4a", other.createOwner())), std::invalid_argument);
}

TEST(AudioPlaybackService, DisposingALeaseDropsThePlayerForEveryHolderAndStopErrorsAreOnlyLogged) {
    ScopedLogCapture logs;
    Playback f;
    f.script->stopFailure = QStringLiteral("device gone");
    auto first = f.acquire("/rec/a.m4a");
    auto second = f.acquire("/rec/a.m4a");
    first->dispose();
    first->release();
    EXPECT_TRUE(f.disposed(0)) << "a failed stop does not keep the player";
    EXPECT_TRUE(logs->contains("Error stopping retained audio player"));
    second->release();
    auto fresh = f.acquire("/rec/a.m4a");
    EXPECT_TRUE(fresh->isNewPlayer());
    fresh.reset();  // dropping a lease gives it back
    f.clock->advance(32ms);
    EXPECT_TRUE(f.made[1]->disposed);
}

TEST(AudioFormatSupport, PlayableFilesAreKnownByTheirExtension) {
    struct Case {
        const char *path;
        bool playable;
    };
    for (const Case &c : {Case{"/rec/talk.M4A", true}, Case{"/rec.d/recording", false}, Case{"/rec/clip.wav?x=1#t", true},
                          Case{"/rec/clip.", false}, Case{"/rec/memo.caf", true}, Case{"C:\\rec.d\\memo", false},
                          Case{"/rec/notes.txt", false}, Case{"", false}, Case{"/rec/a.flac#frag.txt", true}}) {
        EXPECT_EQ(AudioFormatSupport::isPlayableFile(QString::fromUtf8(c.path)), c.playable) << c.path;
    }
    EXPECT_EQ(AudioFormatSupport::extensionOf("/a/b.MP3?q").value_or("none"), ".mp3");
    EXPECT_TRUE(AudioFormatSupport::isPlayableFormat(".AAC"));
}

// 16 kHz mono PCM16 of `seconds` of a quiet tone.
QByteArray wavBytes(int seconds) {
    const quint32 data = quint32(seconds * 16000 * 2);
    QByteArray out;
    auto u32 = [&out](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    auto u16 = [&out](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    out += "RIFF"; u32(36 + data); out += "WAVEfmt "; u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    out += "data"; u32(data);
    for (quint32 i = 0; i < data / 2; ++i) u16(quint16(qint16((i % 40) < 20 ? 800 : -800)));
    return out;
}

TEST(QtAudioPlayer, OpensARecordingWithItsLengthAndRefusesAFileThatIsNotAudio) {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QTemporaryDir dir;
    const QString wav = dir.filePath("take.wav");
    QFile out(wav);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(wavBytes(2));
    out.close();
    const QString fake = dir.filePath("notes.mp3");
    QFile text(fake);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are meeting notes, not audio\n");
    text.close();

    AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
        .makePlayer = [] { return static_cast<AudioPlayer *>(new QtAudioPlayer()); },
        .fileExists = [](const QString &path) { return QFileInfo(path).isFile(); },
    }};
    auto lease = runTask(service.acquire(wav));
    ASSERT_NE(lease->player(), nullptr);
    const auto length = lease->player()->duration();
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(double(length->count()), 2000.0, 100.0);
    EXPECT_THROW(runTask(service.acquire(fake)), AudioPlayerError);
    EXPECT_EQ(service.loadedPaths(), QStringList{wav});
}

// The App's own players come from the media layer beside the program, which this test program
// does not have: a load fails as for a player that could not be made, and the log says why.
TEST(AudioPlaybackService, WithoutTheMediaLayerALoadFailsAndTheLogNamesTheMissingLibrary) {
    ScopedLogCapture logs;
    QTemporaryDir dir;
    const QString wav = dir.filePath("take.wav");
    QFile out(wav);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(wavBytes(1));
    out.close();

    AudioPlaybackService service;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runTask(service.acquire(wav));
            ADD_FAILURE() << "a load without players succeeded";
        } catch (const AudioPlayerError &e) {
            EXPECT_STREQ(e.what(), "The audio player could not be created");
        }
        EXPECT_TRUE(service.loadedPaths().isEmpty());
    }
    EXPECT_TRUE(logs->contains("librozi_media_layer.so"));
}

}  // namespace

TEST(AudioPlaybackService, AServiceWithoutPlayersIsRefused) {
    EXPECT_THROW(AudioPlaybackService(std::shared_ptr<AudioPlayers>()), std::invalid_argument);
}
