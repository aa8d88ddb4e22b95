// The compact player over scripted shared players on virtual time: load failures, the time, the
// speed, "Show in folder" and the deletion.
#include "features/recordings/slim_audio_player_model.h"
#include "runtime/clock.h"
#include "support/audio_players_twin.h"
#include "support/audio_player_twin.h"
#include "support/run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

class SlimAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Weekly sync.m4a"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'a'));
        script->length = AudioPlayer::Duration(65'000);
    }
    std::unique_ptr<SlimAudioPlayerModel> player() {
        return std::make_unique<SlimAudioPlayerModel>(service, FileReveal::Runner{
            [this](QStringList uris) -> QCoro::Task<bool> {
                shown << uris;
                co_return true;
            },
            {}});
    }
    void load(SlimAudioPlayerModel &model, const QString &file) {
        runTaskAdvancing(model.setSource(file, owner), [this] { clock->advance(50ms); });
    }
    AudioPlayerTwin *twin(SlimAudioPlayerModel &model) { return static_cast<AudioPlayerTwin *>(model.player()); }

    ScopedVirtualClock clock;
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<AudioPlayerTwin::Script> script = std::make_shared<AudioPlayerTwin::Script>();
    std::vector<QPointer<AudioPlayerTwin>> made;
    AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
        .makePlayer =
            [this] {
                auto *p = new AudioPlayerTwin(script);
                made.emplace_back(p);
                return static_cast<AudioPlayer *>(p);
            },
        .fileExists = [](const QString &file) { return QFileInfo(file).isFile(); },
    }};
    std::shared_ptr<AudioPlaybackOwner> owner = service.createOwner();
    QList<QStringList> shown;
};

TEST_F(SlimAudioPlayerTest, LoadFailuresShowTheirReasonAndNoControls) {
    auto model = player();
    load(*model, dir.filePath(QStringLiteral("moved away.m4a")));
    EXPECT_TRUE(model->hasError());
    EXPECT_EQ(model->errorText(),
              QStringLiteral("Failed to load audio: Audio file not found. It may have been moved or deleted."));
    EXPECT_FALSE(model->canChangeSpeed());

    script->openFailure = QString::fromLatin1(kAudioCannotOpenText) + QStringLiteral(": The file is not playable media");
    load(*model, path);
    EXPECT_EQ(model->errorText(), QStringLiteral("Failed to load audio: Audio format not supported. The file may be "
                                                 "corrupted or in an incompatible format."));
}

TEST_F(SlimAudioPlayerTest, TheTimeFollowsTheSharedPlayerAndAPlaybackErrorShowsItsText) {
    auto model = player();
    load(*model, path);
    ASSERT_FALSE(model->hasError());
    ASSERT_TRUE(model->canChangeSpeed());
    twin(*model)->reachPosition(400);
    EXPECT_EQ(model->timeText(), QStringLiteral("01:05"));
    twin(*model)->reachPosition(5000);
    EXPECT_EQ(model->timeText(), QStringLiteral("00:05 / 01:05"));
    emit twin(*model)->playbackError(QStringLiteral("output lost"));
    EXPECT_EQ(model->errorText(), QStringLiteral("Failed to load audio: Playback error occurred"));
}

TEST_F(SlimAudioPlayerTest, ANewPlayerTakesTheChosenSpeedAndASharedOneKeepsItsOwn) {
    auto first = player();
    load(*first, path);
    runTask(first->setSpeed(1.5));
    EXPECT_EQ(first->speedLabel(), QStringLiteral("1.5\u00d7"));
    auto second = player();
    load(*second, path);
    EXPECT_EQ(second->player(), first->player());
    EXPECT_EQ(second->speedLabel(), QStringLiteral("1.5\u00d7"));
    for (const auto &[speed, label] : {std::pair{0.5, "0.5"}, {0.75, "0.75"}, {1.0, "1.0"}, {2.0, "2.0"}})
        EXPECT_EQ(SlimAudioPlayerModel::speedLabelOf(speed), QString::fromLatin1(label) + QChar(0x00D7));
}

TEST_F(SlimAudioPlayerTest, ShowInFolderHandsTheFileManagerTheRecordingsUri) {
    auto model = player();
    load(*model, path);
    runTask(model->showInFolder());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
}

// The confirmed deletion frees the file for the host and asks it once; the row says "Audio deleted"
// only after the host reports the recording gone, and the host's failure text otherwise.
TEST_F(SlimAudioPlayerTest, DeletingReleasesEveryHolderAsksOnceAndShowsTheHostsOutcome) {
    for (const bool succeeded : {true, false}) {
        SCOPED_TRACE(succeeded ? "deleted" : "refused");
        auto model = player();
        load(*model, path);
        auto bar = runTask(service.acquire(path, owner));  // another view of the same screen
        runTask(model->togglePlay());
        ASSERT_TRUE(model->playing());
        EXPECT_EQ(runTask(model->prepareDeletion()), QStringLiteral("2 KB"));
        EXPECT_FALSE(twin(*model)->isPlaying());
        QSignalSpy deletedSpy(model.get(), &SlimAudioPlayerModel::audioDeleted);
        AudioPlayerTwin *shared = made.back();
        runTask(model->confirmDeletion());
        runTask(model->confirmDeletion());
        EXPECT_EQ(deletedSpy.size(), 1);
        EXPECT_TRUE(shared->disposed);
        EXPECT_TRUE(service.loadedPaths().isEmpty());
        EXPECT_FALSE(model->deleted()) << "nothing is said before the host answers";
        EXPECT_TRUE(model->deleting());
        EXPECT_FALSE(model->canChangeSpeed());

        model->finishDeletion(succeeded, QStringLiteral("Failed to delete audio recording"));
        EXPECT_FALSE(model->deleting());
        EXPECT_EQ(model->deleted(), succeeded);
        EXPECT_EQ(model->hasError(), !succeeded);
        EXPECT_EQ(model->errorText(), succeeded ? QString() : QStringLiteral("Failed to delete audio recording"));
        model->finishDeletion(!succeeded, QStringLiteral("late"));  // one answer per deletion
        EXPECT_EQ(model->deleted(), succeeded);
        bar->release();
        if (!succeeded) {
            // The kept recording loads again.
            load(*model, path);
            EXPECT_FALSE(model->hasError());
            EXPECT_TRUE(model->canChangeSpeed());
        }
    }
}

}  // namespace
