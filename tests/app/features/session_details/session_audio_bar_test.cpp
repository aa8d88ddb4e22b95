// The overlay's audio bar over a real store in a temporary folder: a recording moved to another
// audio folder is found and its new path stored (not for a session shared by someone else), the
// live session and unplayable files give no player, deletion removes a file in the App's storage
// and keeps one elsewhere, a cloud-only session cannot delete ("Session ID not found"), the room
// kept free under the floating bar, the iCloud bar only with its gate open, and the bar's QML.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/files/path_service.h"
#include "runtime/clock.h"
#include "support/audio_players_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "ui/theme/toast_service.h"

#include "features/recordings/slim_audio_player_qml.h"
#include "support/audio_player_twin.h"

#include "overlay_tab_qml.h"
#include "scripted_sources.h"
#include "session_history_fixture.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// The bytes are a stub, enough for a file to exist under a given name. QFile closes on return, so
// the file is on disk before a caller looks for it. Opening does not create missing folders, so
// the parent must be there. The ASSERT leaves just this helper: a caller runs on after a failed
// open, with the failure recorded.
void writeFile(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("RIFF....WAVE");
}

// The App's audio folders in Qt's test locations, a folder outside them, and a store whose rows
// the overlay reads and writes.
struct AudioFixture : StoreFixture {
    // Members are destroyed in reverse order, so the overlay, declared last, would go before the
    // sources it was given a pointer to.
    ScopedVirtualClock clock;
    ToastOverlay toastOverlay;
    ScriptedSources sources;
    QTemporaryDir outside;
    QString audioFolder;
    // A fresh UUID for each fixture keeps the files of different cases apart in the shared test
    // folder. Id128 writes it as 32 hex digits without braces or dashes, so it fits in a file name
    // as it is.
    QString name = QStringLiteral("rec-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;

    // The order matters: test mode is switched on first, then the path service is reset, and then
    // the folder is read, so that it is the test location and not the user's own documents. The
    // account gets its uid before the store is opened, and the sources borrow the store only once
    // it exists.
    AudioFixture() {
        QStandardPaths::setTestModeEnabled(true);
        PathService::instance().resetForTesting();
        audioFolder = PathService::documentsDirectory();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&toastOverlay);
        account->uid = QStringLiteral("user-a");
        open();
        sources.store = store.get();
    }
    // The overlay goes first, while the sources it points to are still alive. The toast overlay is
    // unregistered before the member itself is destroyed. All three suffixes are tried because
    // tests write different ones; removing a file that is not there just returns false. The
    // outside folder cleans up after itself.
    ~AudioFixture() {
        overlay.reset();
        for (const QString &suffix : {".wav", ".m4a", ".txt"}) QFile::remove(audioFolder + u'/' + name + suffix);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        QStandardPaths::setTestModeEnabled(false);
        PathService::instance().resetForTesting();
    }
    // Adds a row directly through SQL, past the overlay, and returns its rowid for use as the
    // session's "id". The default uid is the one the fixture signs in with, so the row belongs to
    // the current user unless a caller says otherwise.
    qint64 insert(const QString &audioPath, const QString &uid = QStringLiteral("user-a")) {
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, title, date, transcript, audio_file_path) "
                                               "VALUES (?, 'Weekly sync', '2024-05-01T10:00:00', 'words', ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, audioPath.toStdString());
        q.exec();
        return store->database().getLastInsertRowid();
    }
    // Gives JSON null both for a missing row and for a row whose path is NULL, so a comparison
    // with Json() cannot tell the two apart. Any other value comes back as a string.
    Json rowAudio(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT audio_file_path FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep() || q.getColumn(0).isNull()) return nullptr;
        return q.getColumn(0).getString();
    }
    // Builds a new overlay for the session, runs its start to the end and then feeds it the same
    // session as an update. A second call replaces the overlay, but the sources, their recorded
    // calls and the toasts carry over, so a test showing several sessions must account for what
    // earlier ones left.
    SessionDetailsOverlayScreen &show(Json session, bool active = false) {
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.isActive = active;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        runTask(overlay->start());
        overlay->updateSessionData(session);
        return *overlay;
    }
    // Needs a prior show(), since it uses the overlay. One round of the event loop has to be
    // enough for the check to finish; the expectation on audioCheckDone() keeps a "not available"
    // answer from being mistaken for a check still running.
    bool check() {
        overlay->checkAudioAvailability();
        QCoreApplication::processEvents();
        EXPECT_TRUE(overlay->audioCheckDone());
        return overlay->audioAvailable();
    }
    // One line for each toast, its two parts joined by " / ", as in "Error / Session ID not
    // found"; a toast with an empty second part ends in " / ".
    QStringList toasts() const { return toastLines(toastOverlay); }
};

TEST(SessionAudioBar, AMovedRecordingIsFoundAndItsPathStoredUnlessSharedBySomeoneElse) {
    struct Case {
        const char *name;
        // Merged over the base session, so an empty object leaves it unchanged.
        Json extra;
        bool stored;
    };
    const Case cases[] = {
        {"own session", Json::object(), true},
        {"shared by someone else", {{"is_shared", true}, {"owner_id", "user-b"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture for each case gives each its own store, file name and recorded calls, so the
        // counts below start from zero.
        AudioFixture f;
        ScopedLogCapture logs;
        // The "gone" folder is never created, so the stored path cannot exist. The recording must
        // be found by its base name alone, because the extension differs too: .m4a in the row,
        // .wav on disk.
        const QString old = f.outside.filePath("gone/" + f.name + ".m4a");  // converted and moved since
        const QString moved = f.audioFolder + u'/' + f.name + ".wav";
        writeFile(moved);
        // The row belongs to user-a in both cases. What keeps the new path out of the store in the
        // second case is therefore the session's sharing fields, not a row the user cannot reach.
        const qint64 id = f.insert(old);
        Json session{{"id", id}, {"title", "Weekly sync"}, {"audio_file_path", old.toStdString()}};
        session.update(c.extra);
        f.show(session);

        EXPECT_TRUE(f.check());
        // The found file is used for playback in both cases, and the migration is logged in both;
        // sharing decides just whether the path is written back.
        EXPECT_EQ(f.overlay->audioFilePath(), moved);
        EXPECT_TRUE(logs->contains("Audio path migrated: " + f.name + ".m4a moved from old container to " + moved));
        // Read from the database itself, while the next line counts the requests made to the
        // sources: the shared session must not even ask for a write.
        EXPECT_EQ(f.rowAudio(id), c.stored ? Json(moved.toStdString()) : Json(old.toStdString()));
        EXPECT_EQ(f.sources.persistedAudioPaths.size(), c.stored ? 1u : 0u);
        // The same version of the session is not checked again.
        f.overlay->checkAudioAvailability();
        // A second write would show here as 2 for the own session and as 1 for the shared one.
        EXPECT_EQ(f.sources.persistedAudioPaths.size(), c.stored ? 1u : 0u);
    }
}

TEST(SessionAudioBar, NoPlayerForTheLiveSessionAnUnplayableFileOrAMissingOne) {
    AudioFixture f;
    const QString wav = f.audioFolder + u'/' + f.name + ".wav";
    // Holds the same bytes as the .wav, so the differing answers below come from the extension and
    // not from the content.
    const QString text = f.audioFolder + u'/' + f.name + ".txt";
    writeFile(wav);
    writeFile(text);
    struct Case {
        const char *name;
        QString path;
        bool live;
        bool available;
    };
    // The first case is the control: the second uses the very same file and differs just in being
    // live, which alone takes the player away.
    const Case cases[] = {
        {"a playable file", wav, false, true},
        {"the live session of this device", wav, true, false},
        {"an unplayable extension", text, false, false},
        {"no file anywhere", f.outside.filePath("none.wav"), false, false},
        {"no path", QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The id stays 4 throughout; each case gets a new overlay, so no answer is left over from
        // the case before.
        f.show({{"id", 4}, {"audio_file_path", c.path.toStdString()}}, c.live);
        EXPECT_EQ(f.check(), c.available);
    }
    // A recording that cannot be played is no error to the user: no toast appears, and no path is
    // stored for a file that was not found.
    EXPECT_TRUE(f.toasts().isEmpty());
    EXPECT_TRUE(f.sources.persistedAudioPaths.empty());
}

TEST(SessionAudioBar, AFailedPathWriteIsLoggedAndTheRecordingStillPlays) {
    AudioFixture f;
    ScopedLogCapture logs;
    const QString moved = f.audioFolder + u'/' + f.name + ".wav";
    writeFile(moved);
    // Makes the scripted write fail with this text, which must then come back at the end of the
    // log line.
    f.sources.failAudioWritesWith = QStringLiteral("disk full");
    f.show({{"id", 9}, {"audio_file_path", "/old/container/" + f.name.toStdString() + ".wav"}});
    // The file was found under its name in the audio folder, so playback goes ahead although the
    // new path could not be saved.
    EXPECT_TRUE(f.check());
    EXPECT_TRUE(logs->contains("Failed to persist migrated audio path to DB: disk full"));
}

TEST(SessionAudioBar, DeletionRemovesAFileInAppStorageAndKeepsOneElsewhere) {
    struct Case {
        const char *name;
        bool inAppStorage;
    };
    for (const Case &c : {Case{"in app storage", true}, Case{"outside", false}}) {
        SCOPED_TRACE(c.name);
        AudioFixture f;
        // Both cases use the same file name and a path that exists; the folder is the one
        // difference, and it decides whether the file itself may be removed.
        const QString path = c.inAppStorage ? f.audioFolder + u'/' + f.name + ".wav" : f.outside.filePath(f.name + ".wav");
        writeFile(path);
        const qint64 id = f.insert(path);
        f.show({{"id", id}, {"firestore_id", "s-1"}, {"audio_file_path", path.toStdString()}});
        // Makes sure that the overlay really has a recording to lose; without this, the final
        // "nothing to play" would prove nothing.
        ASSERT_TRUE(f.check());

        runTask(f.overlay->handleAudioDeletion());
        // In App storage the file must be gone; elsewhere it must still exist, since it may be the
        // user's own file and the App just forgets its path.
        EXPECT_EQ(QFile::exists(path), !c.inAppStorage);
        // The path is cleared in the row and, on the next line, in the session shown. Both are
        // needed: a path left in either place would bring the recording back.
        EXPECT_EQ(f.rowAudio(id), Json());
        EXPECT_TRUE(f.overlay->sessionData()["audio_file_path"].is_null());
        EXPECT_FALSE(f.overlay->audioDeletionInProgress());
        // The toast is the same whether or not the file was removed: success means that the
        // session no longer has the recording.
        EXPECT_EQ(f.toasts(), QStringList{"Success / Audio recording deleted successfully"});
        // The next check finds nothing to play.
        EXPECT_FALSE(f.check());
    }
}

// A store that finds nothing to remove (the row is gone, or nobody is signed in) answers a failure:
// the overlay shows the failure text and keeps the recording it shows.
TEST(SessionAudioBar, DeletionTheStoreCannotDoIsNeverReportedAsSuccess) {
    const struct {
        const char *name;
        bool rowMissing;
        bool signedOut;
    } cases[] = {
        {"row_missing", true, false},
        {"signed_out", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AudioFixture f;
        ScopedLogCapture logs;
        const QString path = f.audioFolder + u'/' + f.name + ".wav";
        writeFile(path);
        const qint64 id = f.insert(path);
        // With one row inserted, id + 100 names none: if the row got id 1, the overlay shows
        // session 101.
        const qint64 shownId = c.rowMissing ? id + 100 : id;
        f.show({{"id", shownId}, {"audio_file_path", path.toStdString()}});
        // The user signs out after the session is shown, so the overlay is already set up and just
        // the store lacks a user when the deletion comes.
        if (c.signedOut) f.account->uid.clear();

        runTask(f.overlay->handleAudioDeletion());
        EXPECT_EQ(f.toasts(), QStringList{"Error / Failed to delete audio recording"});
        // Nothing may change halfway: the session shown, the file and the row all keep the
        // recording. The file lies in App storage, where a successful deletion would have removed
        // it, so its survival shows that a refusal by the store spares the file.
        EXPECT_EQ(f.overlay->sessionData()["audio_file_path"], path.toStdString());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(f.rowAudio(id), path.toStdString());
        // The flag must be lowered after a failure too, or the overlay would stay in the middle of
        // a deletion.
        EXPECT_FALSE(f.overlay->audioDeletionInProgress());
    }
}

// A deletion ending after the user moved on: a newer session shown keeps its recording; after a
// sign-out or a switch of account the screen is left as it is and no success is shown.
TEST(SessionAudioBar, DeletionEndingAfterTheUserMovedOnLeavesTheNewerScreenAlone) {
    const struct {
        const char *name;
        // The account the sources report when the deletion ends; nullopt stands for nobody signed
        // in.
        std::optional<QString> account;
        bool otherSession;
        QStringList toasts;
    } cases[] = {
        {"another session shown", QStringLiteral("user-a"), true, {"Success / Audio recording deleted successfully"}},
        {"signed out", std::nullopt, false, {}},
        {"another account", QStringLiteral("user-b"), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AudioFixture f;
        // Without a store the scripted sources answer by themselves, so the made-up paths and ids
        // need no rows or files.
        f.sources.store = nullptr;
        // Holds the deletion open inside the sources until the event is set, which gives the test
        // a moment in which the user can move on.
        f.sources.audioGate = std::make_shared<AsyncEvent>();
        f.show({{"id", 3}, {"audio_file_path", "/a/b.wav"}});
        // Started but not awaited, as runTask would wait for a gate that opens further down.
        auto deleting = startTask(f.overlay->handleAudioDeletion());
        // Proves that the deletion has reached the sources and is waiting there; otherwise the
        // changes below would come before it and not during it.
        ASSERT_EQ(f.sources.audioDeletions, std::vector<QString>{"session:3"});
        if (c.otherSession) f.overlay->updateSessionData(Json{{"id", 4}, {"audio_file_path", "/a/c.wav"}});
        // The account changes before the gate opens, so the overlay finds the new one when it
        // resumes.
        f.sources.uid = c.account;
        f.sources.audioGate->set();
        ASSERT_TRUE(spinUntil([&] { return deleting->done(); }));
        // For session 4 its own path survives the end of session 3's deletion. In the account
        // cases the old path stays as well, because the overlay no longer touches the screen at
        // all.
        EXPECT_EQ(f.overlay->sessionData()["audio_file_path"], c.otherSession ? "/a/c.wav" : "/a/b.wav");
        // With another session shown the toast still appears: the account is the same and the
        // deletion it asked for did succeed.
        EXPECT_EQ(f.toasts(), c.toasts);
        EXPECT_FALSE(f.overlay->audioDeletionInProgress());
    }
}

TEST(SessionAudioBar, DeletionNeedsALocalIdTellsFailuresAndUsesTheLiveSessionsOwnPath) {
    AudioFixture f;
    f.sources.store = nullptr;

    // A cloud-only session has no local row to delete from.
    f.show({{"id", "cloud-7"}, {"firestore_id", "cloud-7"}, {"audio_file_path", "/a/b.wav"}});
    runTask(f.overlay->handleAudioDeletion());
    EXPECT_EQ(f.toasts(), QStringList{"Error / Session ID not found"});
    // The deletion stops at the missing local id, before the sources are asked.
    EXPECT_TRUE(f.sources.audioDeletions.empty());
    // Both the toast service and the recording overlay are emptied, so the next list holds just
    // the toast of the next step.
    ToastService::dismissAll();
    f.toastOverlay.clear();

    // A failed deletion keeps the shown session as it was.
    f.sources.failAudioWritesWith = QStringLiteral("locked");
    f.show({{"id", 3}, {"audio_file_path", "/a/b.wav"}});
    runTask(f.overlay->handleAudioDeletion());
    // The user gets the general text; the reason "locked" is not shown.
    EXPECT_EQ(f.toasts(), QStringList{"Error / Failed to delete audio recording"});
    EXPECT_EQ(f.overlay->sessionData()["audio_file_path"], "/a/b.wav");
    EXPECT_FALSE(f.overlay->audioDeletionInProgress());
    ToastService::dismissAll();
    f.toastOverlay.clear();

    // This device's live session deletes through the live session's own path.
    f.sources.failAudioWritesWith.reset();
    // The same session and path as before, now shown as the live one: that flag alone sends the
    // deletion down the other way.
    f.show({{"id", 3}, {"audio_file_path", "/a/b.wav"}}, true);
    runTask(f.overlay->handleAudioDeletion());
    // The list spans the whole test: "session:3" comes from the failed attempt, which is recorded
    // as well, and "current" from the live session.
    EXPECT_EQ(f.sources.audioDeletions, (std::vector<QString>{"session:3", "current"}));
}

TEST(SessionAudioBar, ClearanceOnlyOnTheTabsUnderTheFloatingBarAndICloudOnlyWithItsGate) {
    AudioFixture f;
    const QString wav = f.audioFolder + u'/' + f.name + ".wav";
    writeFile(wav);
    f.show({{"id", 5}, {"firestore_id", "s-5"}, {"audio_file_path", wav.toStdString()}});
    // Set before the tabs are chosen, because the tab numbers below are those of the wide desktop
    // layout.
    f.overlay->setWindowWidth(1600);
    ASSERT_TRUE(f.check());
    EXPECT_TRUE(f.overlay->showAudioClearance());  // Details
    f.overlay->selectDesktopTab(3);                 // Settings (balanced, no highlights)
    EXPECT_FALSE(f.overlay->showAudioClearance());
    f.overlay->selectDesktopTab(2);  // Transcript
    // Compared with the layout's own answer and not with a fixed value: the transcript needs the
    // room exactly when the chat is shown as a card.
    EXPECT_EQ(f.overlay->showTranscriptAudioClearance(), f.overlay->isDesktopChatCard());

    // Only an iCloud copy: the download bar needs the build's gate.
    const Json cloudOnly{{"id", 6}, {"firestore_id", "s-6"}, {"icloudAudioAvailable", true}, {"icloudAudioKey", "k-6"},
                         {"icloudAudioSizeBytes", 5767168}};
    f.show(cloudOnly);
    EXPECT_FALSE(f.check());
    EXPECT_FALSE(f.overlay->showsICloudAudioBar());
    // Opened on the overlay already shown: the bar has to follow the gate without a new session or
    // another check.
    f.overlay->setICloudAudioGate(true);
    EXPECT_TRUE(f.overlay->showsICloudAudioBar());
    EXPECT_DOUBLE_EQ(f.overlay->iCloudAudioSizeBytes(), 5767168);

    // A failed download tells the user and leaves the bar ready; a good one brings the player.
    runTask(f.overlay->downloadICloudAudio(QStringLiteral("k-6")));
    EXPECT_EQ(f.toasts(), QStringList{"Couldn't download recording from iCloud. Make sure iCloud Drive is on for Rozi in Settings, then try again. / "});
    EXPECT_FALSE(f.overlay->iCloudDownloadInProgress());
    // Points at the .wav written at the start, so the check after the download finds a real file.
    f.sources.iCloudDownloadAnswer = wav;
    runTask(f.overlay->downloadICloudAudio(QStringLiteral("k-6")));
    // The request carries the session's firestore_id and the audio key, in that order.
    EXPECT_EQ(f.sources.iCloudDownloads.back(), (std::pair<QString, QString>{"s-6", "k-6"}));
    EXPECT_TRUE(f.check());
    // The gate is still open; the bar gives way because the recording is now on this device.
    EXPECT_FALSE(f.overlay->showsICloudAudioBar());
}

// ---------------------------------------------------------------- QML

class SessionAudioBarQml : public ::testing::TestWithParam<bool> {};

// The player over scripted shared players: the time, play and pause, "Show in folder" handing the
// file to the file manager, and the deletion, which asks with the file's size and only then has
// the overlay delete the recording.
TEST_P(SessionAudioBarQml, ThePlayerPlaysRevealsAndDeletesOnlyAfterConfirming) {
    // These tests do not use AudioFixture, so they switch to the test locations themselves, in the
    // same order: test mode, reset, then the folder.
    QStandardPaths::setTestModeEnabled(true);
    PathService::instance().resetForTesting();
    const QString name = QStringLiteral("bar-%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString wav = PathService::documentsDirectory() + u'/' + name;
    writeFile(wav);
    {
        // The inner block ends before the file is removed and the locations are switched back, so
        // the player, the service and the screen are gone by then.
        auto script = std::make_shared<AudioPlayerTwin::Script>();
        script->length = AudioPlayer::Duration(65'000);
        // A QPointer turns null when the player is destroyed, so the test cannot follow a dangling
        // pointer. It is filled when the service asks for a player.
        QPointer<AudioPlayerTwin> made;
        AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
            .makePlayer = [&] { return static_cast<AudioPlayer *>(made = new AudioPlayerTwin(script)); },
            .fileExists = [](const QString &file) { return QFileInfo(file).isFile(); },
        }};
        QList<QStringList> revealed;
        // The service must be in place before the tab is opened, so that the row plays through the
        // twin and not through real audio.
        AudioPlaybackService::setInstanceForTesting(&service);
        SlimAudioPlayerView::setDependenciesForTesting(
            &service, FileReveal::Runner{[&](QStringList uris) -> QCoro::Task<bool> {
                                             // Records the request in place of opening a file
                                             // manager, and answers true for success.
                                             revealed << uris;
                                             co_return true;
                                         },
                                         {}});
        OverlayTabQml tab;
        tab.open({{"id", 8}, {"title", "Weekly sync"}, {"audio_file_path", wav.toStdString()}});
        tab.show(QStringLiteral("SessionAudioBar.qml"), {800, 400}, false);
        tab.setDark(GetParam());
        EXPECT_TRUE(tab.shown("sessionAudioPlayer"));
        EXPECT_FALSE(tab.shown("sessionICloudAudioBar"));
        ASSERT_TRUE(tab.shown("slimAudioPlayerRow"));
        // 65,000 ms is 1 minute and 5 seconds. Before playback the label shows the length alone;
        // at 5,000 ms it becomes "00:05 / 01:05".
        EXPECT_EQ(tab.text("slimAudioPlayerTime"), "01:05");
        EXPECT_EQ(tab.text("slimAudioPlayerSpeedLabel"), QString::fromUtf8("1.0\u00d7"));
        ASSERT_TRUE(made);
        ASSERT_TRUE(tab.click("slim-audio-player-transport"));
        EXPECT_TRUE(made->isPlaying());
        made->reachPosition(5'000);
        tab.settle();
        EXPECT_EQ(tab.text("slimAudioPlayerTime"), "00:05 / 01:05");
        tab.picture(QStringLiteral("session_audio_bar_%1").arg(GetParam() ? "dark" : "light"));

        ASSERT_TRUE(tab.click("slimAudioPlayerMenuButton"));
        ASSERT_TRUE(tab.click("slimAudioPlayerShowInFolder"));
        ASSERT_EQ(revealed.size(), 1);
        // The file is handed over as one file URL, not as a plain path.
        EXPECT_EQ(revealed[0], QStringList{QUrl::fromLocalFile(wav).toString()});

        ASSERT_TRUE(tab.click("slimAudioPlayerMenuButton"));
        ASSERT_TRUE(tab.click("slim-audio-player-delete"));
        EXPECT_FALSE(made->isPlaying()) << "playback stops before the question";
        EXPECT_TRUE(tab.shown("deleteAudioFileSize"));
        // With the question open, nothing has been asked of the sources; the request for session 8
        // appears just after the confirming click and a round of events.
        EXPECT_TRUE(tab.sources.audioDeletions.empty());
        ASSERT_TRUE(tab.click("deleteAudioConfirm"));
        QCoreApplication::processEvents();
        EXPECT_EQ(tab.sources.audioDeletions, std::vector<QString>{"session:8"});
        EXPECT_FALSE(tab.shown("sessionAudioPlayer"));
        tab.expectNoWarnings();
        // These settings outlive the test, while the service is local to this block, so both are
        // cleared before it is destroyed.
        SlimAudioPlayerView::setDependenciesForTesting(nullptr, std::nullopt);
        AudioPlaybackService::setInstanceForTesting(nullptr);
    }
    QFile::remove(wav);
    QStandardPaths::setTestModeEnabled(false);
    PathService::instance().resetForTesting();
}

// The player shares the screen's owner and speaker playback with the transcript: while a speaker
// playback runs on the recording the row skips between that speaker's turns, shows whose turn
// plays, gives up the speed pill below 480 px, and a slider drag hands the recording back to
// plain playback. A deletion the store refuses never says "Audio deleted".
TEST_P(SessionAudioBarQml, SpeakerPlaybackDrivesTheRowAndAFailedDeletionSaysSo) {
    QStandardPaths::setTestModeEnabled(true);
    PathService::instance().resetForTesting();
    const QString name = QStringLiteral("bar-%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString wav = PathService::documentsDirectory() + u'/' + name;
    writeFile(wav);
    {
        auto script = std::make_shared<AudioPlayerTwin::Script>();
        script->length = AudioPlayer::Duration(65'000);
        QPointer<AudioPlayerTwin> made;
        // Counts the players made, to show that the speaker playback shares the row's player and
        // does not get a second one.
        int players = 0;
        AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
            .makePlayer =
                [&] {
                    ++players;
                    return static_cast<AudioPlayer *>(made = new AudioPlayerTwin(script));
                },
            .fileExists = [](const QString &file) { return QFileInfo(file).isFile(); },
        }};
        AudioPlaybackService::setInstanceForTesting(&service);
        SlimAudioPlayerView::setDependenciesForTesting(&service, std::nullopt);
        OverlayTabQml tab;
        tab.open({{"id", 8}, {"title", "Weekly sync"}, {"audio_file_path", wav.toStdString()}});
        tab.show(QStringLiteral("SessionAudioBar.qml"), {800, 400}, false);
        tab.setDark(GetParam());
        ASSERT_TRUE(tab.shown("slimAudioPlayerRow"));
        EXPECT_FALSE(tab.shown("speaker-playback-previous"));
        EXPECT_TRUE(tab.shown("slim-audio-player-speed"));

        // "Hear this speaker" leases the same player under the screen's owner.
        auto *owner = qobject_cast<AudioPlaybackOwnerHandle *>(tab.overlay->audioPlaybackOwnerHandle());
        auto *speaker = qobject_cast<SpeakerTurnPlaybackController *>(tab.overlay->speakerPlaybackObject());
        ASSERT_TRUE(owner && speaker);
        // The same file and the same owner give a lease on the player already made, hence the
        // equal pointers and a count still at 1.
        auto lease = runTask(service.acquire(wav, owner->owner()));
        ASSERT_EQ(lease->player(), made.data());
        EXPECT_EQ(players, 1);
        TranscriptTurnList turns;
        // Two turns of the same speaker, from 2 to 5 s and from 8 to 9 s, with a gap between them
        // to skip.
        for (const auto &[start, end] : {std::pair{2.0, 5.0}, {8.0, 9.0}}) {
            TranscriptTurn turn;
            turn.speakerId = 1;
            turn.speakerName = QStringLiteral("Speaker 2");
            turn.startTime = start;
            turn.endTime = end;
            turns << turn;
        }
        // The name given here is the one the row shows: "Ann", although the turns themselves say
        // "Speaker 2".
        runTask(speaker->start(1, QStringLiteral("Ann"), 2, lease->player(), turns));
        tab.settle();
        EXPECT_TRUE(tab.shown("speaker-playback-previous"));
        EXPECT_TRUE(tab.shown("speaker-playback-next"));
        EXPECT_TRUE(tab.shown("speaker-playback-position"));
        EXPECT_FALSE(tab.shown("slimAudioPlayerTime"));
        EXPECT_EQ(tab.text("speaker-playback-name"), "Ann");
        EXPECT_EQ(tab.text("speaker-playback-count"), QString::fromUtf8(" \u00b7 1 of 2"));
        // One colour is expected in both themes.
        EXPECT_EQ(tab.item("speaker-playback-dot")->property("color").value<QColor>().name(), "#5c7f5a");
        EXPECT_TRUE(tab.shown("slim-audio-player-speed")) << "800 px leave room for the speed";
        tab.picture(QStringLiteral("session_audio_bar_speaker_%1").arg(GetParam() ? "dark" : "light"));

        ASSERT_TRUE(tab.click("speaker-playback-next"));
        // The index counts from 0 and the label from 1, so index 1 reads "2 of 2".
        EXPECT_EQ(speaker->currentIndex(), 1);
        EXPECT_EQ(tab.text("speaker-playback-count"), QString::fromUtf8(" \u00b7 2 of 2"));
        EXPECT_FALSE(tab.item("speaker-playback-next")->isEnabled()) << "no turn after the last";
        EXPECT_DOUBLE_EQ(tab.item("speaker-playback-next")->opacity(), 0.38);
        ASSERT_TRUE(tab.click("speaker-playback-previous"));
        EXPECT_EQ(speaker->currentIndex(), 0);
        // On the first turn, "previous" has nowhere further back to go: the index stays 0 and the
        // speaker playback goes on.
        ASSERT_TRUE(tab.click("speaker-playback-previous"));  // the first turn again
        EXPECT_EQ(speaker->currentIndex(), 0);
        EXPECT_TRUE(speaker->isActive());

        // Narrow: the turn buttons stay, the speed pill goes; at 480 px it is back.
        auto *bar = qobject_cast<QQuickItem *>(tab.root.get());
        // Added to each width below so that the player itself, not the bar around it, gets 479 or
        // 480 pixels. With an inset of 24, for example, the bar would be set to 503 and 504.
        const double inset = bar->width() - tab.item("sessionAudioPlayer")->width();  // the floating card's edge
        for (const auto &[width, speed] : {std::pair{479, false}, {480, true}}) {
            bar->setWidth(width + inset);
            tab.settle();
            EXPECT_EQ(tab.shown("slim-audio-player-speed"), speed) << width;
            EXPECT_TRUE(tab.shown("speaker-playback-next")) << width;
        }

        // A drag ends the speaker playback and plays on from the drop point.
        auto *view = tab.root->findChild<SlimAudioPlayerView *>();
        ASSERT_TRUE(view);
        // The steps of a slider drag, called in order: begin, finish at the drop point, end. The
        // speaker playback is merely scrubbing after the first and stops being active after the
        // drop at 20,000 ms, which lies outside both turns.
        view->beginScrub();
        EXPECT_TRUE(speaker->isScrubbing());
        runTask(view->finishScrub(20'000));
        view->endScrub(20'000);
        QCoreApplication::processEvents();
        EXPECT_FALSE(speaker->isActive());
        EXPECT_TRUE(made->isPlaying());
        tab.settle();
        EXPECT_FALSE(tab.shown("speaker-playback-previous"));
        EXPECT_TRUE(tab.shown("slimAudioPlayerTime"));
        // The lease taken by hand is given back before the deletion, and before the service goes.
        lease->release();

        // The store refuses the deletion: the row tells so, never "Audio deleted".
        tab.sources.failAudioWritesWith = QStringLiteral("locked");
        ASSERT_TRUE(tab.click("slimAudioPlayerMenuButton"));
        ASSERT_TRUE(tab.click("slim-audio-player-delete"));
        ASSERT_TRUE(tab.click("deleteAudioConfirm"));
        QCoreApplication::processEvents();
        tab.settle();
        // The deletion was really asked for and then refused, so the row below reports a failure
        // and not a click that went nowhere.
        EXPECT_EQ(tab.sources.audioDeletions, std::vector<QString>{"session:8"});
        EXPECT_TRUE(tab.shown("sessionAudioPlayer")) << "the recording is kept";
        EXPECT_EQ(tab.text("slimAudioPlayerStatus"), "Failed to delete audio recording");
        EXPECT_FALSE(view->deleted());
        tab.expectNoWarnings();
        SlimAudioPlayerView::setDependenciesForTesting(nullptr, std::nullopt);
        AudioPlaybackService::setInstanceForTesting(nullptr);
    }
    QFile::remove(wav);
    QStandardPaths::setTestModeEnabled(false);
    PathService::instance().resetForTesting();
}

TEST_P(SessionAudioBarQml, OnlyAnICloudCopyShowsTheDownloadBarWithTheGateOpen) {
    OverlayTabQml tab;
    tab.open({{"id", 8}, {"firestore_id", "s-8"}, {"icloudAudioAvailable", true}, {"icloudAudioKey", "k"}, {"icloudAudioSizeBytes", 2048}});
    // Opened before the QML is loaded, so the bar is there from the start. The session has no
    // audio_file_path, which leaves the iCloud copy as its one source.
    tab.overlay->setICloudAudioGate(true);
    tab.show(QStringLiteral("SessionAudioBar.qml"), {800, 400}, false);
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("sessionICloudAudioBar"));
    EXPECT_FALSE(tab.shown("sessionAudioPlayer"));
    tab.picture(QStringLiteral("session_audio_bar_icloud_%1").arg(GetParam() ? "dark" : "light"));
    tab.expectNoWarnings();
}

// The Details tab ends with room for the floating bar while the session has a recording here (the
// bar covers the last 72 pixels: 58 high, 14 above the bottom), so that scrolled to its end nothing
// lies under the player: 104 pixels, and 24 without a recording.
TEST_P(SessionAudioBarQml, TheDetailsTabEndsWithRoomForTheFloatingPlayer) {
    QStandardPaths::setTestModeEnabled(true);
    PathService::instance().resetForTesting();
    const QString wav = PathService::documentsDirectory() + u'/' +
                        QStringLiteral("tab-%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128));
    writeFile(wav);
    // The file exists in both rounds; the session without a path must still get the smaller
    // margin.
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "with a recording" : "without one");
        OverlayTabQml tab;
        OverlayTabQml::Json session{{"id", 8}, {"title", "Weekly sync"}, {"transcript", "We went through the budget."},
                                    {"recap", "## Overview\nBudget review."}};
        if (recorded) session["audio_file_path"] = wav.toStdString();
        tab.open(session);
        tab.overlay->checkAudioAvailability();
        // Waits for the check to settle on the expected answer before the tab is loaded, since the
        // margin depends on it.
        ASSERT_TRUE(spinUntil([&] { return tab.overlay->showAudioClearance() == recorded; }));
        // Only 240 pixels high, so that the content is taller than the view and can be scrolled.
        tab.show(QStringLiteral("SessionDetailsTab.qml"), {800, 240});
        tab.setDark(GetParam());
        ASSERT_TRUE(tab.shown("sessionGenerateNotesButton"));
        QQuickItem *scroll = tab.item("sessionDetailsScroll");
        ASSERT_TRUE(scroll);
        // Its lower sections are built just after its first frame: the end is known after it.
        tab.settle();
        // The scroll position at which the content's end meets the view's lower edge: content 900
        // high in a view of 240 gives 660.
        const double overflow = scroll->property("contentHeight").toDouble() - scroll->height();
        // If everything fitted, the button's distance from the bottom would say nothing about the
        // margin at the end.
        ASSERT_GT(overflow, 0) << "the tab fits its window: nothing to scroll";
        scroll->setProperty("contentY", overflow);
        tab.settle();
        tab.settle();
        QQuickItem *button = tab.item("sessionGenerateNotesButton");
        // The button's lower edge in the view's own coordinates, so the scroll position is already
        // taken into account.
        const double end = button->mapToItem(scroll, QPointF(0, button->height())).y();
        // In a view 240 high the button should end near 136 with a recording and near 216 without.
        // Of the 104 pixels the bar covers 72, which leaves 32 free between the button and the
        // player. One pixel of rounding is allowed.
        EXPECT_NEAR(scroll->height() - end, recorded ? 104 : 24, 1) << "the tab's last button ends at " << end;
        tab.picture(QStringLiteral("session_details_tab_end_%1_%2").arg(recorded ? "recorded" : "plain", GetParam() ? "dark" : "light"));
        tab.expectNoWarnings();
    }
    QFile::remove(wav);
    QStandardPaths::setTestModeEnabled(false);
    PathService::instance().resetForTesting();
}

// Runs each QML test twice, false as "light" and true as "dark", the same words that the pictures
// carry in their names.
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionAudioBarQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
