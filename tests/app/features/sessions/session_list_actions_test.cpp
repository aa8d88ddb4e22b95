// The session list's actions over a real session history store on a temporary database and the
// loopback cloud: deleting one session from its tile, the bulk operations with their true counts,
// filing sessions under a topic through a scripted topic source, clearing a paused session, and the
// bulk actions bar driven offscreen, light and dark.
#include "features/sessions/session_list_actions.h"
#include "support/session_list_sources_twin.h"

#include "features/periphery/modal_prompt_host.h"
#include "runtime/account_guard.h"
#include "runtime/json_variant.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "shell/session_list_actions_wiring.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/toast_service.h"

#include "session_history_fixture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/topic_assignment_twin.h"

#include <QFile>
#include <QQmlEngine>
#include <QStandardPaths>

#include <functional>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;
using Actions = SessionListActions;
using AssignableTopic = topics::AssignableTopic;

namespace {

// Equality covers kind, title and text, so comparing whole vectors checks the number and the order
// of the toasts as well.
struct Toast {
    Actions::ToastKind kind;
    QString title;
    QString text;
    bool operator==(const Toast &) const = default;
};

// GoogleTest finds this by its name and its place in the type's namespace. The kind is not
// printed, so two toasts that differ only in kind look alike in a failure message.
void PrintTo(const Toast &t, std::ostream *os) { *os << t.title.toStdString() << " / " << t.text.toStdString(); }

// A signed-in user of the loopback cloud, the store registered as the App registers it, and the
// actions over the App's environment with scripted dialogs, toasts and topics.
class SessionListActionsTest : public ::testing::Test {
protected:
    // The order is part of the setup. The cloud must run before the client app takes its options,
    // and the secure storage is set before signing in. The new uid then goes to the account guard
    // and the fixture's account before the store opens, so seeded rows, cloud paths and the store
    // agree on one user.
    void SetUp() override {
        // Points the standard locations at Qt's test folders, so the recordings created here stay
        // out of a real user's data. TearDown switches it off again.
        QStandardPaths::setTestModeEnabled(true);
        registry().removeAll();
        ToastOverlay::setCurrent(&toasts_);
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(fixture_.dir.filePath("cloud-cache")));
        app_->auth().setSecureStorage(&storage_);
        uid_ = cloud_.createUser("demo@rozi.dev", "secret-pw");
        runTask(app_->auth().signInWithEmailAndPassword("demo@rozi.dev", "secret-pw"));
        AccountGuard::instance().bump(uid_);
        fixture_.account->uid = uid_;
        fixture_.account->database = &app_->firestore();
        fixture_.cloudSync->enabled = true;
        fixture_.open();
        // Counts how often the recording question is put and gives the scripted answer, so a test
        // can tell "asked once" from "asked for each session".
        fixture_.neighbours->askDeleteAudio = [this]() -> QCoro::Task<std::optional<bool>> {
            ++audioQuestions_;
            co_return deleteAudioAnswer_;
        };
        // The registry now owns the store and fixture_.store is spent; store_ is a plain pointer
        // to the registered object.
        store_ = registry().put(std::move(fixture_.store));
        installSessionListActionsServices({.store = store_});

        SessionListActionsTwin env;
        // Starts from the App's own sources. The members set below replace single ones, and what
        // is not replaced still reaches the real store and the loopback cloud.
        env.app = Actions::appEnvironment().sources;
        // Stands for the time a dialog is open. The title is recorded, then the world may change
        // (the session resumes, or the account switches), and only then does the answer come back.
        // An action that relies on what it read before asking shows up here.
        env.confirm = [this](Actions::Confirmation c) -> QCoro::Task<bool> {
            confirmations_.push_back(c.title);
            if (resumeWhileAsking_) paused_ = false;
            if (switchAccountWhileAsking_) AccountGuard::instance().bump(QStringLiteral("someone-else"));
            co_return confirmAnswer_;
        };
        env.showProgress = [this](QString text) { progress_.push_back(text); };
        env.closeProgress = [this] { ++progressClosed_; };
        env.toast = [this](Actions::ToastKind kind, QString title, QString text) { toasts.push_back({kind, title, text}); };
        env.topics = [this]() -> topics::TopicAssignmentPort * { return &topics_; };
        env.hasPausedSession = [this] { return paused_; };
        // The live session's topic moves, when scripted; else the App's (no controller here).
        env.updateActiveSessionTopicDetails = [this, app = env.app](
                                                  std::optional<qint64> id, std::optional<QString> cloudId,
                                                  std::optional<QString> orgId) -> QCoro::Task<void> {
            // Three ways for a live move, checked in this order: write the running session's row,
            // pass on to the App's function, or just record the arguments. The lambda keeps its
            // own copy of env.app because env is moved into the actions below.
            if (liveMovesWriteTheRow_) return writeLiveMove(id, cloudId);
            if (!scriptLiveMoves_) return app->updateActiveSessionTopicDetails(id, cloudId, orgId);
            liveMoves_.push_back({id, cloudId, orgId});
            // The outer lambda returns tasks and is no coroutine itself, so an empty coroutine
            // supplies one that does nothing. It captures nothing, so its task holds on to no
            // destroyed closure.
            return []() -> QCoro::Task<void> { co_return; }();
        };
        env.liveTranscript = [this] { return liveTranscript_; };
        env.clearPausedSession = [this]() -> QCoro::Task<void> {
            ++pauseClears_;
            // Thrown inside a coroutine, so the caller meets it when it awaits the task and not at
            // the call itself.
            if (failPauseClear_) throw std::runtime_error("capture stuck");
            co_return;
        };
        actions_ = std::make_unique<Actions>(std::move(env));
    }
    // The actions go first, because their callbacks use this fixture and the store. The installed
    // services then let go of the store before the registry destroys it, and the toasts are
    // dismissed while their overlay is still set.
    void TearDown() override {
        actions_.reset();
        installSessionListActionsServices({});
        registry().removeAll();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        QStandardPaths::setTestModeEnabled(false);
    }

    QString path(const QString &rest) const { return "users/" + uid_ + "/" + rest; }
    // A row of the user; with a cloud id also its cloud document.
    qint64 seed(const std::optional<QString> &cloudId, const QString &title, const std::optional<QString> &audio = std::nullopt,
                std::optional<qint64> topicId = std::nullopt) {
        // Every seeded row has the same date, duration and transcript, so tests tell sessions
        // apart by title and id. Missing optional values are stored as NULL. The store does not
        // see the row until loadSessions() runs.
        SQLite::Statement q(store_->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, cloud_upload_allowed, "
                            "audio_file_path, topic_id) VALUES (?, ?, '2026-12-28T09:00:00', 5, ?, 'words', 1, ?, ?)");
        q.bind(1, uid_.toStdString());
        if (cloudId) q.bind(2, cloudId->toStdString()); else q.bind(2);
        q.bind(3, title.toStdString());
        if (audio) q.bind(4, audio->toStdString()); else q.bind(4);
        if (topicId) q.bind(5, static_cast<int64_t>(*topicId)); else q.bind(5);
        q.exec();
        if (cloudId) {
            // Puts the documents straight into the fake cloud, with no upload by the store: the
            // session itself, and its short entry in the list collection. A row without a cloud id
            // gets neither.
            cloud_.putDocument("(default)", path("sessions/" + *cloudId), Map{{"title", Value(title)}, {"userId", Value(uid_)}});
            cloud_.putDocument("(default)", path("sessionList/" + *cloudId),
                               Map{{"title", Value(title)},
                                   {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'798'448'400'000LL))},
                                   {"duration", Value(5)},
                                   {"hasTranscript", Value(true)}});
        }
        // Still the id of the row inserted above, because the cloud documents do not go through
        // this database connection.
        return store_->database().getLastInsertRowid();
    }
    // Asks the table and not the store's list, which can differ: after a deletion the cloud
    // refused, the row is gone while the tile stays. A missing row gives JSON null, and a row
    // without a topic gives null under "topic_id".
    Json row(qint64 id) {
        SQLite::Statement q(store_->database(), "SELECT title, topic_id FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return nullptr;
        return Json{{"title", q.getColumn(0).getString()},
                    {"topic_id", q.getColumn(1).isNull() ? Json() : Json(q.getColumn(1).getInt64())}};
    }
    // Returns a copy of the first loaded session with that title, much as a tile would hand it
    // over. Many tests dereference the result directly, so the session must have been seeded and
    // loaded before.
    std::optional<Json> listed(const QString &title) const {
        for (const Json &s : toJsonList(store_->sessions()))
            if (s.value("title", std::string()) == title.toStdString()) return s;
        return std::nullopt;
    }
    QStringList titles() const {
        QStringList out;
        for (const Json &s : toJsonList(store_->sessions())) out << QString::fromStdString(s.value("title", std::string()));
        return out;
    }
    // Creates a real file in the test-mode data folder and returns its full path, so a test can
    // check whether the recording is still on disk. The content is four bytes and not playable
    // audio.
    static QString appAudioFile(const QString &name) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        return file.fileName();
    }
    // Builds a fault that answers commits with 403 and PERMISSION_DENIED; the caller still has to
    // add it to the cloud. With times = 1 one commit is refused and the next goes through. The
    // test that passes -1 takes the fault off with clearFaults().
    firebase::fake::Fault refusedCommit(int times) const {
        firebase::fake::Fault f;
        f.method = "POST";
        f.pathContains = ":commit";
        f.status = 403;
        f.body = "{\"error\":{\"code\":403,\"message\":\"refused\",\"status\":\"PERMISSION_DENIED\"}}";
        f.times = times;
        return f;
    }

    // Members are destroyed in reverse order. The client app is declared after the cloud and the
    // secure storage it uses, so it goes before both of them.
    ScopedVirtualClock clock_;
    StoreFixture fixture_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString uid_;
    ToastOverlay toasts_;
    // Set in SetUp and dangling once TearDown has emptied the registry.
    SessionHistoryController *store_ = nullptr;
    TopicAssignmentTwin topics_;
    std::unique_ptr<Actions> actions_;

    // The three arguments of one live move. A default-made value has all three empty, which is how
    // a move to "no topic" is recorded.
    struct LiveMove {
        std::optional<qint64> topicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> topicOrgId;
        bool operator==(const LiveMove &) const = default;
    };
    bool scriptLiveMoves_ = false;
    // Live moves write the running session's row, as the live session controller does.
    bool liveMovesWriteTheRow_ = false;
    // Takes the row id from the store's current session, so that session needs an "id" for the
    // write to find its row; without one the id falls back to 0. The arguments are taken by value,
    // because a coroutine may outlive the caller's variables.
    QCoro::Task<void> writeLiveMove(std::optional<qint64> topicId, std::optional<QString> topicCloudId) {
        const Json current = store_->currentSession().value_or(Json::object());
        SessionHistoryController::SessionUpdate update;
        update.topicId = topicId;
        update.topicFirestoreId = topicCloudId;
        // An empty topicId alone could mean "not part of this update". The flag says that it was
        // given, so an empty one clears the topic.
        update.topicIdWasProvided = true;
        update.rethrowOnError = true;
        QCoro::Task<void> writing = store_->updateSession(QVariant::fromValue(current.value("id", qint64(0))), std::move(update));
        co_await std::move(writing);
    }
    std::vector<LiveMove> liveMoves_;
    QString liveTranscript_;
    // The defaults describe the plain run: the question is confirmed, the recording is kept and a
    // paused session exists. A test changes only what it is about.
    bool confirmAnswer_ = true;
    std::optional<bool> deleteAudioAnswer_ = false;
    bool failPauseClear_ = false;
    bool paused_ = true;
    bool resumeWhileAsking_ = false;
    bool switchAccountWhileAsking_ = false;
    int audioQuestions_ = 0;
    int pauseClears_ = 0;
    int progressClosed_ = 0;
    QStringList confirmations_;
    QStringList progress_;
    std::vector<Toast> toasts;
};

// ---------------------------------------------------------------- deleting from the tile

// Swiping "Follow-up call" left, "Delete", "Keep Audio": one row left, the recording still on disk,
// the cloud holds the tombstone and not the session, and the success toast.
TEST_F(SessionListActionsTest, SwipeDeleteKeepsTheRecordingAndLeavesOnlyATombstoneInTheCloud) {
    // A second session with its own cloud document, which must survive both in the list and in the
    // cloud.
    seed(QStringLiteral("s-weekly"), QStringLiteral("Weekly sync"));
    const QString wav = appAudioFile(QStringLiteral("rozi_session_20261228_100000_follow.wav"));
    seed(QStringLiteral("s-follow"), QStringLiteral("Follow-up call"), wav);
    runTask(store_->loadSessions());
    const std::optional<Json> followUp = listed(QStringLiteral("Follow-up call"));
    ASSERT_TRUE(followUp);

    EXPECT_TRUE(runTask(actions_->confirmDeleteSession(*followUp)));

    EXPECT_EQ(confirmations_, QStringList{QStringLiteral("Delete Session")});
    EXPECT_EQ(audioQuestions_, 1);
    // The list shrinks without another loadSessions() in the test, so the deletion itself updates
    // what the store shows.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Weekly sync")});
    EXPECT_TRUE(QFile::exists(wav));
    // The tombstone is a document of its own under sessionDeletions with the session's cloud id.
    // The session's document is gone, and the tombstone is what remains of it.
    const std::optional<Map> tombstone = cloud_.document("(default)", path("sessionDeletions/s-follow"));
    ASSERT_TRUE(tombstone);
    EXPECT_EQ(tombstone->value(u"deleted"), Value(true));
    EXPECT_FALSE(cloud_.document("(default)", path("sessions/s-follow")));
    EXPECT_TRUE(cloud_.document("(default)", path("sessions/s-weekly")));
    // Compares the whole list, so a second toast would fail the test as well as a wrong one.
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::success, "Success", "Session deleted successfully"}}));
}

TEST_F(SessionListActionsTest, SwipeDeleteTellsEachKindOfSessionApartAndKeepsTheTileOnFailure) {
    struct Case {
        const char *name;
        Json session;  // "{local}" stands for the seeded row's id as text
        bool confirm;
        bool refuseCommit;
        const char *dialog;  // none when no dialog is expected
        bool deleted;
        std::vector<Toast> toasts;
        // Speaks of the row seeded for this round, whichever session the case deletes. In the
        // cloud-only case the deletion succeeds and this row stays; in the refused case the
        // deletion fails and the row is gone all the same.
        bool rowGone;
    };
    using K = Actions::ToastKind;
    // The cases cover how a target is found: a cloud id without a local row, a row id given as
    // text, and an id that is neither a number nor backed by a cloud id, which ends in the error
    // toast after the question was confirmed.
    const std::vector<Case> cases{
        {"cloud-only", Json{{"id", "s-remote"}, {"firestore_id", "s-remote"}, {"title", "Remote"}}, true, false,
         "Delete Cloud Session?", true, {{K::success, "Success", "Cloud session removed successfully."}}, false},
        {"numeric text id without cloud id", Json{{"id", "{local}"}, {"firestore_id", ""}}, true, false, "Delete Session", true,
         {{K::success, "Success", "Session deleted successfully"}}, true},
        {"non-numeric id without cloud id", Json{{"id", "x"}, {"firestore_id", ""}}, true, false, "Delete Session", false,
         {{K::error, "Error", "Failed to delete session: Unable to determine identifier for session x"}}, false},
        {"cancelled", Json{{"id", "{local}"}}, false, false, "Delete Session", false, {}, false},
        // The store reports its failure itself; the screen adds no toast of its own.
        {"the cloud refuses the deletion", Json{{"id", "{local}"}, {"firestore_id", "s-kept"}}, true, true, "Delete Session", false, {},
         true},
    };
    // Each round gets its own title and cloud id, for instance "Kept 2" and "s-kept-2", so nothing
    // left by an earlier round can satisfy a check of this one.
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        confirmations_.clear();
        ToastService::dismissAll();
        cloud_.clearFaults();
        confirmAnswer_ = c.confirm;
        // Put back in every round, because the cloud-only case deletes it.
        cloud_.putDocument("(default)", path("sessions/s-remote"), Map{{"title", Value(QStringLiteral("Remote"))}, {"userId", Value(uid_)}});
        const QString keptTitle = "Kept " + QString::number(++round);
        const qint64 local = seed("s-kept-" + QString::number(round), keptTitle);
        runTask(store_->loadSessions());
        Json session = c.session;
        // Swaps the placeholders for this round's values. The id becomes the row id as text, and a
        // session that names no cloud id gets an empty one. Cases with other ids, such as "x" or
        // "s-remote", pass through unchanged.
        if (session.contains("firestore_id") && session["firestore_id"] == "s-kept") session["firestore_id"] = "s-kept-" + std::to_string(round);
        if (session["id"] == "{local}") session["id"] = std::to_string(local);
        if (session["id"] == std::to_string(local) && !session.contains("firestore_id")) session["firestore_id"] = "";
        if (c.refuseCommit) {
            // This case uses the row id as a number and not as text. The refusal stays in force
            // for as many commits as the deletion tries.
            session["id"] = local;
            cloud_.addFault(refusedCommit(-1));
        }

        EXPECT_EQ(runTask(actions_->confirmDeleteSession(session)), c.deleted);

        EXPECT_EQ(confirmations_, QStringList{QString::fromUtf8(c.dialog)});
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(row(local).is_null(), c.rowGone);
        if (std::string(c.name) == "cloud-only") {
            EXPECT_FALSE(cloud_.document("(default)", path("sessions/s-remote")));
            EXPECT_TRUE(cloud_.document("(default)", path("sessionDeletions/s-remote")));
        }
        if (c.refuseCommit) {
            // The store reports through ToastService and not through the scripted toast callback.
            // The toasts vector is therefore empty here while one toast is live.
            EXPECT_EQ(ToastService::liveIds().size(), 1u) << "only the store's error toast";
            // The row went first; the cloud still holds the session, so the tile stays as it.
            EXPECT_TRUE(listed(keptTitle));
            EXPECT_TRUE(cloud_.document("(default)", path("sessions/s-kept-" + QString::number(round))));
        }
        // The fault must be off before the cleanup, or the cloud would refuse this deletion too.
        // Cleaning up matters for the cases that leave their row in place.
        cloud_.clearFaults();
        if (!row(local).is_null()) runTask(store_->deleteSession(local, false));
    }
}

// The account changes while the deletion question is open: the answer deletes nothing, locally
// or in the cloud, and no outcome is shown.
TEST_F(SessionListActionsTest, ADeletionConfirmedAfterTheAccountChangedDeletesNothing) {
    // The local session also has a cloud document, so the test can check that neither side was
    // touched.
    const qint64 local = seed(QStringLiteral("s-local"), QStringLiteral("Local"));
    cloud_.putDocument("(default)", path("sessions/s-remote"), Map{{"title", Value(QStringLiteral("Remote"))}, {"userId", Value(uid_)}});
    runTask(store_->loadSessions());
    switchAccountWhileAsking_ = true;
    // Functions and not tasks, so that each deletion starts inside the loop, after the account has
    // been put back, and reads the listed session at that moment.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<bool>()>>> deletions{
        {"one local session", [&] { return actions_->confirmDeleteSession(*listed(QStringLiteral("Local"))); }},
        {"one cloud-only session",
         [&] { return actions_->confirmDeleteSession(Json{{"id", "s-remote"}, {"firestore_id", "s-remote"}, {"title", "Remote"}}); }},
        {"a bulk deletion", [&] { return actions_->runBulkDelete({QString::number(local), QStringLiteral("s-remote")}); }},
    };
    for (const auto &[name, run] : deletions) {
        SCOPED_TRACE(name);
        // The round before left the guard on the other account. Without this the deletion would
        // start under the wrong account, and the change during the question would not be tested.
        AccountGuard::instance().bump(uid_);
        toasts.clear();
        EXPECT_FALSE(runTask(run()));
        EXPECT_TRUE(toasts.empty());
        EXPECT_FALSE(row(local).is_null());
        EXPECT_TRUE(cloud_.document("(default)", path("sessions/s-local")));
        EXPECT_TRUE(cloud_.document("(default)", path("sessions/s-remote")));
        // No tombstone either: a deletion dropped halfway would otherwise still remove the session
        // for other readers of the cloud.
        EXPECT_FALSE(cloud_.document("(default)", path("sessionDeletions/s-remote")));
    }
    // Back to the signed-in user, so that TearDown does not run under the switched account.
    AccountGuard::instance().bump(uid_);
}

// ---------------------------------------------------------------- bulk operations

TEST_F(SessionListActionsTest, BulkDeleteAsksAboutRecordingsOnceAndCountsOnlyWhatTheStoreDeleted) {
    const QString first = appAudioFile(QStringLiteral("one.wav"));
    const QString second = appAudioFile(QStringLiteral("two.wav"));
    // Has a recording but no cloud id, so its deletion writes nothing to the cloud. The refused
    // session has a recording too, which makes two recordings for a single question.
    const qint64 plain = seed(std::nullopt, QStringLiteral("Local only"), first);
    seed(QStringLiteral("s-refused"), QStringLiteral("Refused"), second);
    seed(QStringLiteral("s-fine"), QStringLiteral("Fine"));
    runTask(store_->loadSessions());
    // The selection's ids come in two forms: the row id as text for a session kept on this device,
    // the cloud id for one that has it.
    const QStringList ids{QString::number(plain), QStringLiteral("s-refused"), QStringLiteral("s-fine")};
    // The first commit is the refused session's (the local-only one writes none).
    cloud_.addFault(refusedCommit(1));

    // Three sessions are asked for. The local one goes without a commit, the refused one meets the
    // single fault, and the last one commits normally, so 2 of 3 are reported. The run still
    // returns true, because a partial success also ends the selection.
    EXPECT_TRUE(runTask(actions_->runBulkDelete(ids)));

    EXPECT_EQ(confirmations_, QStringList{QStringLiteral("Delete Sessions")});
    EXPECT_EQ(audioQuestions_, 1) << "one question for every recording";
    EXPECT_EQ(progress_, QStringList{QStringLiteral("Deleting 3 sessions...")});
    // Closed exactly once, although one of the three deletions failed.
    EXPECT_EQ(progressClosed_, 1);
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::warning, "Partial Success", "Deleted 2 of 3 sessions"}}));
    EXPECT_TRUE(row(plain).is_null());
    EXPECT_FALSE(cloud_.document("(default)", path("sessions/s-fine")));
    EXPECT_TRUE(cloud_.document("(default)", path("sessions/s-refused")));
    EXPECT_TRUE(listed(QStringLiteral("Refused"))) << "the session the cloud still holds stays listed";
}

TEST_F(SessionListActionsTest, BulkAssignCountsASessionDeletedMeanwhileAsNotDone) {
    // Topic 7 is the target and topic 3 is the one session A is filed under at first, so there is
    // an old topic to recount.
    store_->database().exec("INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (7, '" + uid_.toStdString() +
                            "', 'T', '2026-12-01T10:00:00', '2026-12-01T10:00:00'), (3, '" + uid_.toStdString() +
                            "', 'Old', '2026-12-01T10:00:00', '2026-12-01T10:00:00')");
    const qint64 a = seed(std::nullopt, QStringLiteral("A"), std::nullopt, 3);
    const qint64 b = seed(QStringLiteral("s-b"), QStringLiteral("B"));
    const qint64 c = seed(std::nullopt, QStringLiteral("C"));
    runTask(store_->loadSessions());
    // The ids are collected before C is deleted. They stand for a selection that has gone stale by
    // the time the action runs.
    const QStringList ids{QString::number(a), QStringLiteral("s-b"), QString::number(c)};
    runTask(store_->deleteSession(c, false));
    // The scripted answer of the topic dialog. The dialog returns this topic without showing
    // anything.
    topics_.choice = AssignableTopic{7, QStringLiteral("t7"), std::nullopt, QStringLiteral("T")};

    EXPECT_TRUE(runTask(actions_->runBulkAssignTopic(ids)));

    EXPECT_EQ(progress_, QStringList{QStringLiteral("Assigning 3 sessions to T...")});
    // C no longer has a row, so its assignment does not count. The progress text above still names
    // the three sessions that were asked for.
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::warning, "Partial Success", "Assigned 2 of 3 sessions to T"}}));
    EXPECT_EQ(row(a)["topic_id"], 7);
    EXPECT_EQ(row(b)["topic_id"], 7);
    // A moved from 3 to 7, so both are recounted. B had no topic before and adds nothing to the
    // list.
    EXPECT_EQ(topics_.recounts, (std::vector<qint64>{7, 3})) << "the new topic, then each old one";
    ASSERT_EQ(topics_.dialogSessions.size(), 1u);
    EXPECT_EQ(topics_.dialogSessions[0].size(), 2u) << "the dialog sees the sessions still listed";

    // "No topic" in the same dialog removes the topics with the removal texts, without asking.
    toasts.clear();
    // The special local id marks "No topic". It goes through the same assign action and must end
    // in a removal, not in a topic with that id.
    topics_.choice = AssignableTopic{AssignableTopic::kNoTopicLocalId, std::nullopt, std::nullopt, QStringLiteral("No topic")};
    EXPECT_TRUE(runTask(actions_->runBulkAssignTopic({QString::number(a), QStringLiteral("s-b")})));
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::success, "Success", "Successfully removed topic assignment from 2 sessions"}}));
    EXPECT_TRUE(row(a)["topic_id"].is_null());
    EXPECT_TRUE(row(b)["topic_id"].is_null());
}

TEST_F(SessionListActionsTest, BulkRemoveAsksFirstAndATeamUploadTakesTheAssignmentOver) {
    const qint64 a = seed(std::nullopt, QStringLiteral("A"), std::nullopt, 3);
    runTask(store_->loadSessions());
    // The question is asked before anything is written. With a refusal the row keeps topic 3 and
    // no toast appears.
    confirmAnswer_ = false;
    EXPECT_FALSE(runTask(actions_->runBulkRemoveTopic({QString::number(a)})));
    EXPECT_EQ(confirmations_, QStringList{QStringLiteral("Remove Topic Assignment")});
    EXPECT_EQ(row(a)["topic_id"], 3) << "cancelling changes nothing";
    EXPECT_TRUE(toasts.empty());

    // A team topic whose upload confirmation files the sessions itself: no progress of this flow,
    // the completion leaves the mode.
    int completions = 0;
    topics_.takeOver = true;
    topics_.choice = AssignableTopic{std::nullopt, QStringLiteral("team-1"), QStringLiteral("org-1"), QStringLiteral("Team")};
    // Returns false because this flow wrote nothing itself. Leaving the selection is signalled
    // through the callback instead, which must run exactly once.
    EXPECT_FALSE(runTask(actions_->runBulkAssignTopic({QString::number(a)}, [&] { ++completions; })));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(progress_.isEmpty());
    EXPECT_TRUE(topics_.shown.empty()) << "the upload dialog reports the result";
}

// A bulk deletion that takes the followed and the account's active session stops following first
// and clears the active-session marker; local sessions go before cloud-only ones.
TEST(SessionListActionsNeighbours, BulkDeleteStopsTheFollowAndClearsTheActiveSession) {
    // Static because the sessions callback returns a reference, so the list has to outlive every
    // call. The first session has a numeric row id and counts as local; the second has just its
    // cloud id.
    static const std::vector<Json> listedSessions{Json{{"id", 1}, {"firestore_id", "followed"}},
                                                  Json{{"id", "remote"}, {"firestore_id", "remote"}}};
    std::vector<QString> calls;
    // No store and no cloud here: the callbacks below are scripted, and most of them write into
    // one list, so the order of the calls across them can be checked.
    SessionListActionsTwin env;
    env.sessions = []() -> const std::vector<Json> & { return listedSessions; };
    env.confirm = [](Actions::Confirmation) -> QCoro::Task<bool> { co_return true; };
    env.resolveDeleteAudioPreference = [&](std::vector<qint64>) -> QCoro::Task<bool> {
        calls.push_back("audio question");
        co_return false;
    };
    // Answers with one result for each id, since the caller counts deleted sessions from this
    // list. The flag tells the deletion that the recording question was already settled, and the
    // recorded text shows which way it was passed.
    env.deleteLocalSessions = [&](std::vector<qint64> ids, std::optional<bool>, bool skip) -> QCoro::Task<std::vector<Actions::Deletion>> {
        calls.push_back("local " + QString::number(ids.size()) + (skip ? " asked before" : " asking"));
        co_return std::vector<Actions::Deletion>(ids.size(), Actions::Deletion::deleted);
    };
    env.deleteCloudOnlySession = [&](QString id) -> QCoro::Task<Actions::Deletion> {
        calls.push_back("cloud " + id);
        co_return Actions::Deletion::deleted;
    };
    // The followed session is the local one and the active session is the cloud-only one, so each
    // kind of cleanup is tied to a different deletion.
    env.isSessionBeingSynced = [](QString id) { return id == QLatin1String("followed"); };
    env.forceStopSync = [&] { calls.push_back("stop follow"); };
    env.activeSessionId = [] { return std::optional<QString>(QStringLiteral("remote")); };
    env.forceClearActiveSession = [&] { calls.push_back("clear active"); };
    env.loadSessions = [&]() -> QCoro::Task<void> {
        calls.push_back("reload");
        co_return;
    };
    std::vector<Toast> toasts;
    env.toast = [&](Actions::ToastKind kind, QString title, QString text) { toasts.push_back({kind, title, text}); };
    Actions actions(std::move(env));

    EXPECT_TRUE(runTask(actions.runBulkDelete({QStringLiteral("followed"), QStringLiteral("remote")})));
    // The recording question comes before anything is stopped or removed. The follow ends before
    // its session is deleted, the cloud-only session goes after the local one, the active marker
    // is cleared once its session is gone, and the list is reloaded last.
    EXPECT_EQ(calls, (std::vector<QString>{"audio question", "stop follow", "local 1 asked before", "cloud remote", "clear active", "reload"}));
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::success, "Success", "Successfully deleted 2 sessions"}}));
}

// ---------------------------------------------------------------- one session's topic, clearing a pause

TEST_F(SessionListActionsTest, TopicPathsWriteTheChoiceOrShowTheirOwnError) {
    store_->database().exec("INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (7, '" + uid_.toStdString() +
                            "', 'T', '2026-12-01T10:00:00', '2026-12-01T10:00:00')");
    // Starts under topic 3, so the first assignment leaves an old topic that has to be recounted.
    const qint64 a = seed(std::nullopt, QStringLiteral("A"), std::nullopt, 3);
    runTask(store_->loadSessions());
    const AssignableTopic t{7, QStringLiteral("t7"), std::nullopt, QStringLiteral("T")};

    // A badge choice: written, both topics recounted, the confirmation names the topic.
    runTask(actions_->assignTopicToSessionDirect(*listed(QStringLiteral("A")), t, false));
    EXPECT_EQ(row(a)["topic_id"], 7);
    // The new topic first, then the one the session left.
    EXPECT_EQ(topics_.recounts, (std::vector<qint64>{7, 3}));
    ASSERT_EQ(topics_.shown.size(), 1u);
    EXPECT_EQ(topics_.shown[0].message, QStringLiteral("Session assigned to T"));
    // The session has no cloud id, so its row id as text identifies it in the confirmation.
    EXPECT_EQ(topics_.shown[0].seriesIdentifier, QString::number(a));

    // No write target: nothing written, the path's own error.
    runTask(actions_->assignTopicToSessionDirect(Json{{"id", "x"}, {"firestore_id", ""}}, t, false));
    // "x" is not a row id and the cloud id is empty, so there is nothing to write to. The toast
    // names the failed assignment and not the cause.
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::error, "Error", "Failed to assign topic"}}));

    // The swipe's dialog with "No topic": removed, the list reloaded, the removal confirmation.
    topics_.choice = AssignableTopic{AssignableTopic::kNoTopicLocalId, std::nullopt, std::nullopt, QStringLiteral("No topic")};
    runTask(actions_->assignTopicToSession(*listed(QStringLiteral("A"))));
    EXPECT_TRUE(row(a)["topic_id"].is_null());
    EXPECT_EQ(topics_.shown.back().message, QStringLiteral("Topic assignment removed"));
    // Read from the store's list and not from the table, which shows that the list was reloaded
    // after the write.
    EXPECT_EQ((*listed(QStringLiteral("A")))["topic_id"], nullptr);

    // "Create new topic": the proposed name goes to the creation dialog; closing it assigns nothing,
    // a created topic is assigned with the creation text.
    topics_.proposedName = QStringLiteral("Weekly sync");
    // An empty result stands for a creation dialog that was closed without creating a topic.
    topics_.created.reset();
    runTask(actions_->handleCreateNewTopicForSession(*listed(QStringLiteral("A")), false));
    EXPECT_EQ(topics_.creationNames, (std::vector<std::optional<QString>>{QStringLiteral("Weekly sync")}));
    EXPECT_TRUE(row(a)["topic_id"].is_null());
    // From here the creation dialog returns topic 7, so the second run goes on to the assignment.
    topics_.created = t;
    runTask(actions_->handleCreateNewTopicForSession(*listed(QStringLiteral("A")), false));
    EXPECT_EQ(row(a)["topic_id"], 7);
    EXPECT_EQ(topics_.shown.back().message, QStringLiteral("Topic created and assigned successfully"));

    // The live session: no live session controller here, so the move fails with the live text.
    toasts.clear();
    // The live path works on the store's current session, so one has to be set. Live moves are not
    // scripted in this test, so the call goes on to the App's own function, and its failure
    // becomes the live error text.
    store_->setCurrentSession(*listed(QStringLiteral("A")));
    runTask(actions_->assignTopicToLiveSession(t));
    EXPECT_EQ(toasts, (std::vector<Toast>{{Actions::ToastKind::error, "Error", "Could not update topic assignment. Please try again."}}));
}

TEST_F(SessionListActionsTest, ATilesTopicChipFilesTheSessionByTheRowItPicked) {
    store_->database().exec("INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (7, '" + uid_.toStdString() +
                            "', 'T', '2026-12-01T10:00:00', '2026-12-01T10:00:00')");
    const qint64 a = seed(std::nullopt, QStringLiteral("A"), std::nullopt, 3);
    runTask(store_->loadSessions());
    const AssignableTopic t{7, QStringLiteral("t7"), std::nullopt, QStringLiteral("T")};
    // Two views of the same topic: the list is what a key such as "t7" is looked up in, and the
    // map finds a topic by its local id.
    topics_.listed = {t};
    topics_.topicsById = {{7, t}};
    // Builds the tile's map anew on each call, so after a reload it carries the current topic and
    // not the one from the start of the test.
    const auto tile = [this] { return JsonVariant::toVariant(*listed(QStringLiteral("A"))).toMap(); };
    // The tile's calls return while their work is still going on. This waits for the actions to
    // become idle and then delivers the events still queued. The assertion inside leaves the
    // lambda, not the test.
    const auto settle = [this] { ASSERT_TRUE(rozi::test::spinUntil([this] { return !actions_->busy(); })); QCoreApplication::processEvents(); };

    // A key that names no topic any more files nothing; the topic's key files the session under it.
    actions_->chooseTopicFromTile(tile(), QStringLiteral("gone"), false);
    settle();
    // Checked after settling; straight after the call, an unchanged topic would prove nothing.
    EXPECT_EQ(row(a)["topic_id"], 3);
    actions_->chooseTopicFromTile(tile(), QStringLiteral("t7"), false);
    // Waits for the row itself to change, because the write ends some time after the call has
    // returned.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return row(a)["topic_id"] == 7; }));
    runTask(store_->loadSessions());
    EXPECT_EQ(actions_->topicKeyOf(tile()), QStringLiteral("t7"));
    actions_->viewTopicFromTile(tile());
    ASSERT_EQ(topics_.viewed.size(), 1u);
    EXPECT_EQ(topics_.viewed[0].name, QStringLiteral("T"));

    // "No topic" removes it.
    actions_->chooseTopicFromTile(tile(), QString(), false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return row(a)["topic_id"].is_null(); }));

    // The recap's suggestion shows only on a stored session that is not shared.
    // The tile's map is read as the store holds it: ids that came back from QML as doubles still
    // find the session.
    topics_.suggestions = {{QStringLiteral("t7"), t}};
    // Written straight into the table, so the store has to load again before the tile's map
    // contains the suggestion.
    store_->database().exec("UPDATE sessions SET suggested_topic_id = 't7' WHERE id = " + std::to_string(a));
    runTask(store_->loadSessions());
    QVariantMap suggested = tile();
    // QML numbers are doubles, so an id that went through QML comes back as 7.0 and not as the
    // integer 7. The lookup has to find the same row all the same.
    suggested.insert(QStringLiteral("id"), double(a));
    EXPECT_EQ(actions_->suggestedTopicName(suggested, false), QStringLiteral("T"));
    EXPECT_EQ(actions_->suggestedTopicName(suggested, true), QString()) << "not on the session running here";
    const QVariantMap shared{{QStringLiteral("firestore_id"), QStringLiteral("someone-elses")},
                             {QStringLiteral("suggested_topic_id"), QStringLiteral("t7")}, {QStringLiteral("is_shared"), true}};
    EXPECT_EQ(actions_->suggestedTopicName(shared, false), QString()) << "not on a shared session";
    actions_->acceptSuggestionFromTile(suggested, false);
    // Accepting the suggestion ends in the same write as picking the topic: the row goes from no
    // topic back to 7.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return row(a)["topic_id"] == 7; }));

    // The swipe to the right reads the tile's map the same way: a session kept on this device only,
    // its id back from QML as a double, is filed under the topic picked in the dialog.
    topics_.choice = AssignableTopic{AssignableTopic::kNoTopicLocalId, std::nullopt, std::nullopt, QStringLiteral("No topic")};
    actions_->assignTopicFromSwipe(suggested);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return row(a)["topic_id"].is_null(); }));
}

// The live tile's chip: it shows the running session's topic, moves that session to a picked
// topic or none, and files a topic created from it (the draft reading the live transcript) only
// while that session still runs.
TEST_F(SessionListActionsTest, TheLiveTilesChipMovesTheRunningSessionAndFilesATopicMadeFromIt) {
    // Moves are only recorded, so the store's current session keeps topic 3 through the first part
    // of the test, whatever is picked.
    scriptLiveMoves_ = true;
    const AssignableTopic t3{3, QStringLiteral("t3"), std::nullopt, QStringLiteral("Budget")};
    const AssignableTopic t7{7, QStringLiteral("t7"), std::nullopt, QStringLiteral("Hiring")};
    topics_.listed = {t3, t7};
    topics_.topicsById = {{3, t3}, {7, t7}};
    EXPECT_FALSE(actions_->liveTopicShown()) << "no session runs here";
    // A running session known by its cloud id alone, with no row id. Its topic 3 is what the chip
    // resolves to the key "t3".
    store_->setCurrentSession(Json{{"firestore_id", "live-1"}, {"title", "Standup"}, {"topic_id", 3}});
    ASSERT_TRUE(actions_->liveTopicShown());
    EXPECT_EQ(actions_->liveTopicKey(), QStringLiteral("t3"));
    const auto settle = [this] { ASSERT_TRUE(rozi::test::spinUntil([this] { return !actions_->busy(); })); QCoreApplication::processEvents(); };

    actions_->chooseLiveTopic(QStringLiteral("gone"));
    settle();
    // Looked at after settling, so the empty list means that the unknown key was dropped and not
    // that the move is still on its way.
    EXPECT_TRUE(liveMoves_.empty()) << "a key that names no topic moves nothing";
    actions_->chooseLiveTopic(QStringLiteral("t7"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return liveMoves_.size() == 1; }));
    // The key is resolved to the full topic: the move carries the local id, the cloud id and an
    // empty organisation id.
    EXPECT_EQ(liveMoves_[0], (LiveMove{7, QStringLiteral("t7"), std::nullopt}));
    EXPECT_EQ(topics_.recounts, (std::vector<qint64>{3})) << "the topic it left is recounted";
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !topics_.shown.empty(); }));
    // The confirmation is marked as live, which sets it apart from one for a stored session.
    EXPECT_TRUE(topics_.shown.back().isLive);
    actions_->chooseLiveTopic(QString());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return liveMoves_.size() == 2; }));
    // An empty key means "no topic", so the move carries three empty values.
    EXPECT_EQ(liveMoves_[1], LiveMove{});

    // "Create new topic from this session": the draft reads the live transcript.
    liveTranscript_ = QStringLiteral("  Alice: the budget review moves to Friday.  ");
    // The creation dialog returns this topic, and the third move shows that it was then assigned
    // to the running session.
    topics_.created = t7;
    actions_->createLiveTopic(true);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return liveMoves_.size() == 3; }));
    ASSERT_EQ(topics_.draftedFrom.size(), 1u);
    // The draft gets the live transcript with the spaces at both ends removed. The current session
    // set above has no transcript, so the text can only come from the live source.
    EXPECT_EQ(topics_.draftedFrom[0]["transcript"], "Alice: the budget review moves to Friday.");
    EXPECT_EQ(topics_.draftedFrom[0]["is_active"], true);
    EXPECT_EQ(liveMoves_[2], (LiveMove{7, QStringLiteral("t7"), std::nullopt}));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return topics_.shown.back().message == QStringLiteral("Topic created and assigned successfully"); }));

    // "Create new topic" is named as proposed; a session that stopped (or another that started)
    // while the dialog was open does not get the topic.
    topics_.proposedName = QStringLiteral("Standup");
    // Runs while the creation dialog is open and replaces the running session "live-1" with
    // "live-2".
    topics_.whileCreating = [this] { store_->setCurrentSession(Json{{"firestore_id", "live-2"}, {"title", "Next"}}); };
    actions_->createLiveTopic(false);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return topics_.creationNames.size() == 1; }));
    // Waiting until the dialog was asked for is not enough. The actions must also be idle before
    // the missing fourth move means anything.
    settle();
    EXPECT_EQ(topics_.creationNames[0], QStringLiteral("Standup"));
    // Still the three moves from before: the created topic goes neither to the session that ended
    // nor to the one that took its place.
    EXPECT_EQ(liveMoves_.size(), 3u);
}

// The live tile's chip reads the running session as the store holds it: after a move it shows the
// new topic, also for a session that had none (no topic left to recount).
TEST_F(SessionListActionsTest, TheLiveTilesChipShowsTheTopicTheRunningSessionWasMovedTo) {
    // This time the move really writes the row, since the test is about what the store holds
    // afterwards.
    liveMovesWriteTheRow_ = true;
    const AssignableTopic t7{7, QStringLiteral("t7"), std::nullopt, QStringLiteral("Hiring")};
    topics_.listed = {t7};
    topics_.topicsById = {{7, t7}};
    const qint64 id = seed(QStringLiteral("live-1"), QStringLiteral("Standup"));
    runTask(store_->loadSessions());
    // The row id is needed here, because the scripted move takes it from the current session to
    // find the row. The session has no topic, so the key starts out empty.
    store_->setCurrentSession(Json{{"id", id}, {"firestore_id", "live-1"}, {"title", "Standup"}});
    ASSERT_EQ(actions_->liveTopicKey(), QString());
    // What the chip's binding reads each time the actions tell it the topics changed.
    QStringList shown;
    // Notes the key at every notice, as a binding would read it. Calling liveTopicKey() only at
    // the end would miss a chip that was told too early and then not told again.
    QObject::connect(actions_.get(), &Actions::topicsChanged, actions_.get(), [this, &shown] { shown << actions_->liveTopicKey(); });

    actions_->chooseLiveTopic(QStringLiteral("t7"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !topics_.shown.empty(); }));
    // Delivers notices that are still queued, so that the last entry is really the last one.
    QCoreApplication::processEvents();
    ASSERT_EQ(actions_->liveTopicKey(), QStringLiteral("t7")) << "the store holds the move";
    ASSERT_FALSE(shown.isEmpty());
    // Earlier entries may still show the old topic. What counts is that a notice came after the
    // store held the move; otherwise the chip would stay on the old text.
    EXPECT_EQ(shown.last(), QStringLiteral("t7")) << "the chip was last told of the topics before the move was held: "
                                                   << shown.join(QLatin1Char(',')).toStdString();
}

TEST_F(SessionListActionsTest, ClearingAPauseAsksAndReportsTheControllersAnswer) {
    struct Case {
        const char *name;
        bool confirm;
        bool fail;
        int clears;
        std::vector<Toast> toasts;
        // The session is resumed while the question is open: a running recording is not cleared.
        bool resumedMeanwhile = false;
    };
    using K = Actions::ToastKind;
    // Four ways through the question. A refusal and a resumed session both end with no clear and
    // no toast. A failing controller was called once and gives the error toast, so its exception
    // does not leave the action.
    const std::vector<Case> cases{
        {"cancelled", false, false, 0, {}},
        {"cleared", true, false, 1, {{K::success, "Success", "Paused session cleared successfully"}}},
        {"the controller fails", true, true, 1, {{K::error, "Error", "Failed to clear paused session"}}},
        {"resumed while asking", true, false, 0, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        confirmations_.clear();
        pauseClears_ = 0;
        confirmAnswer_ = c.confirm;
        failPauseClear_ = c.fail;
        // Set again in each round, because the round that resumes during the question turns it
        // off.
        paused_ = true;
        resumeWhileAsking_ = c.resumedMeanwhile;
        runTask(actions_->runClearPausedSession());
        // The question is asked in all four cases. The resumed session is noticed after the
        // answer, not before the dialog.
        EXPECT_EQ(confirmations_, QStringList{QStringLiteral("Clear Paused Session?")});
        EXPECT_EQ(pauseClears_, c.clears);
        EXPECT_EQ(toasts, c.toasts);
    }
}

// ---------------------------------------------------------------- selection through the screen

// A long press enters the mode with the pressed session ticked (or leaves it); select all ticks the
// sessions that pass the filter, and unticks all once as many are ticked.
TEST_F(SessionListActionsTest, LongPressAndSelectAllDriveTheScreensSelection) {
    const qint64 a = seed(std::nullopt, QStringLiteral("A"));
    seed(QStringLiteral("s-b"), QStringLiteral("B"));
    runTask(store_->loadSessions());
    QmlWarningCollector warnings;
    LoadedQml qml = loadQml(QStringLiteral("QtObject {\n"
                                           "  property bool isMultiSelectMode: false\n"
                                           "  property var selectedSessionIds: []\n"
                                           "  function enterMultiSelect(id: string) { isMultiSelectMode = true; selectedSessionIds = id ? [id] : [] }\n"
                                           "  function exitMultiSelect() { isMultiSelectMode = false; selectedSessionIds = [] }\n"
                                           "  function toggleSessionSelection(id: string) {\n"
                                           "    var ids = selectedSessionIds.slice(); var at = ids.indexOf(id);\n"
                                           "    if (at >= 0) ids.splice(at, 1); else ids.push(id); selectedSessionIds = ids } }"));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    QObject *screen = qml.root.get();
    const auto selected = [screen] { return screen->property("selectedSessionIds").toStringList(); };

    // The empty cloud id makes the row id, as text, the session's id in the selection.
    actions_->toggleMultiSelectFromTile(screen, QVariantMap{{"id", a}, {"firestore_id", ""}});
    EXPECT_TRUE(screen->property("isMultiSelectMode").toBool());
    EXPECT_EQ(selected(), QStringList{QString::number(a)});

    actions_->selectAllSessions(screen);
    const QStringList all = selected();
    // Compared as sets, so the order of ticking does not matter. A is listed by its row id and B
    // by its cloud id, the same two forms the bulk actions accept.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()), (QSet<QString>{QString::number(a), QStringLiteral("s-b")}));
    // Two are ticked and two are visible, so the same call now unticks them.
    actions_->selectAllSessions(screen);
    EXPECT_TRUE(selected().isEmpty()) << "as many ticked as visible: all unticked";

    // Nothing is ticked any more, but the mode is still on, and the mode decides: this long press
    // leaves it instead of ticking A.
    actions_->toggleMultiSelectFromTile(screen, QVariantMap{{"id", a}});
    EXPECT_FALSE(screen->property("isMultiSelectMode").toBool());
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// ---------------------------------------------------------------- the bar, offscreen

// The bar over a stand-in of the sessions screen, with the App's singleton: it offers the topic
// actions (the App's topic source) beside "Delete", which asks in the window's prompt view, shows
// the progress there and deletes the ticked sessions.
class SessionBulkActionsBarTest : public SessionListActionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionBulkActionsBarTest, DeleteRunsThroughTheWindowsDialogsAndLeavesMultiSelect) {
    ComponentTheme::instance()->setDark(GetParam());
    // The prompt host is shared by the whole process. A dialog left open by another test would
    // otherwise be found here, so it is reset before and after.
    ModalPromptHost::instance().resetForTesting();
    // The row ids are filled into the QML text below as the screen's selection, so the rows must
    // exist before the QML is loaded.
    const qint64 a = seed(std::nullopt, QStringLiteral("A"));
    const qint64 b = seed(std::nullopt, QStringLiteral("B"));
    runTask(store_->loadSessions());
    QmlWarningCollector warnings;
    {
        // The window reports its width as the App's does, so the dialogs take their real width.
        LoadedQml qml = loadQml(QStringLiteral("Item {\n"
                                               "  Component.onCompleted: RoziLayout.checkScreenSize(800)\n"
                                               "  QtObject { id: screen; objectName: 'screenUnderTest'\n"
                                               "    property bool isMultiSelectMode: true\n"
                                               "    property var selectedSessionIds: ['%1', '%2']\n"
                                               "    function exitMultiSelect() { isMultiSelectMode = false; selectedSessionIds = [] } }\n"
                                               "  ModalPromptView { anchors.fill: parent }\n"
                                               "  SessionBulkActionsBar { objectName: 'barUnderTest'; width: parent.width; anchors.bottom: parent.bottom; screen: screen }\n"
                                               "}")
                                    .arg(a)
                                    .arg(b),
                                {800, 600});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickItem *bar = findItem(qml.window.get(), QStringLiteral("barUnderTest"));
        ASSERT_TRUE(bar);
        EXPECT_TRUE(bar->isVisible());
        // The topic buttons belong to the App's own actions, set up with the services in SetUp,
        // and not to the scripted actions_ of the fixture.
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("bulkAssignTopicButton")));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("bulkRemoveTopicButton")));

        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("bulkDeleteButton")));
        // The real confirmation goes through the window's prompt view, so the scripted answer
        // plays no part. The test waits for the dialog and presses its button.
        ASSERT_TRUE(spinUntil([] { return ModalPromptHost::instance().kind() == QLatin1String("confirmAction"); }));
        EXPECT_EQ(ModalPromptHost::instance().arguments().value("title").toString(), QStringLiteral("Delete Sessions"));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("confirmActionConfirm")));
        QObject *screen = qml.find(QStringLiteral("screenUnderTest"));
        ASSERT_TRUE(spinUntil([&] { return !screen->property("isMultiSelectMode").toBool(); }));
        EXPECT_TRUE(row(a).is_null());
        EXPECT_TRUE(row(b).is_null());
        EXPECT_FALSE(ModalPromptHost::instance().isOpen()) << "the progress dialog closed";
        EXPECT_FALSE(bar->isVisible()) << "nothing ticked any more";
    }
    // Put back by hand after the window is gone, because the fixture's TearDown does not reset the
    // theme or the prompt host.
    ComponentTheme::instance()->setDark(false);
    ModalPromptHost::instance().resetForTesting();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The split layout's toolbar buttons: the topic actions and "Delete", pressable only with a
// selection.
TEST_P(SessionBulkActionsBarTest, ToolbarButtonsArePressableOnlyWithASelection) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    // An empty selection and a selection of one. No session with id 1 has to exist, because the
    // buttons are looked at and not pressed.
    for (const char *ids : {"[]", "['1']"}) {
        SCOPED_TRACE(ids);
        LoadedQml qml = loadQml(QStringLiteral("Item { QtObject { id: screen; property bool isMultiSelectMode: true;"
                                               " property var selectedSessionIds: %1 }\n"
                                               "  SessionBulkToolbarButtons { screen: screen } }")
                                    .arg(QString::fromUtf8(ids)),
                                {600, 80});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        for (const char *button : {"bulkToolbarAssignButton", "bulkToolbarRemoveButton", "bulkToolbarDeleteButton"}) {
            QQuickItem *item = findItem(qml.window.get(), QString::fromLatin1(button));
            ASSERT_TRUE(item) << button;
            EXPECT_TRUE(item->isVisible()) << button;
            // The buttons stay visible in both rounds; just their "interactive" property follows
            // the selection.
            EXPECT_EQ(item->property("interactive").toBool(), std::string(ids) != "[]") << button;
        }
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The session icon in each of its forms loads without warnings; the share badge shows only for a
// shared session.
TEST_P(SessionBulkActionsBarTest, SessionIconLoadsInEachForm) {
    ComponentTheme::instance()->setDark(GetParam());
    QmlWarningCollector warnings;
    // Each form is pasted into the icon as property assignments. The three forms are audio without
    // sharing, sharing without audio, and a shared session that carries an audio key.
    for (const char *form : {"hasAudio: true", "hasAudio: false; isShared: true", "isShared: true; session: ({icloudAudioKey: 'k'})"}) {
        SCOPED_TRACE(form);
        LoadedQml qml = loadQml(QStringLiteral("Item { SessionIcon { %1 } }").arg(QString::fromUtf8(form)), {100, 100});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        // The expectation is read from the form's own text. That works because no form writes
        // "isShared: false"; such a form would need a different check.
        EXPECT_EQ(itemShown(qml.window.get(), QStringLiteral("sessionSharedBadge")), QString::fromUtf8(form).contains("isShared"));
    }
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Runs each of the bar's tests twice, light for false and dark for true, and puts the theme in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Themes, SessionBulkActionsBarTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
