// The live session's row (start, live writes, conversation text, speaker map), reads of one
// session, the side reads and iCloud flags bounded by the signed-in user, the audio-only removal and
// the hand-off of a paused session's deletion.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "core/files/path_service.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_speaker_map_store.h"
#include "features/history/speaker_fold_order_store.h"
#include "ui/theme/toast_service.h"

#include <QFile>
#include <QStandardPaths>

#include <limits>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>
#include <firebase/functions.h>

#include "fake_cloud.h"
#include "shell/session_history_wiring.h"
#include "support/local_topic_ids_twin.h"
#include "support/session_history_neighbours_twin.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// A store with a signed-in user; the neighbours are scripted.
struct LiveStore : StoreFixture {
    QString uid = QStringLiteral("user-a");
    // One entry for each call of pausedSessionDeletion, in call order: the local id and whether
    // the audio goes too. Tests read both the count and the order.
    std::vector<std::pair<qint64, bool>> handOffs;
    // The answer given to the store's question whether someone else deletes the session. True
    // makes the store leave the row alone, false lets it go on and delete the row itself.
    bool takeOver = false;
    std::map<qint64, QString> topics;  // local id -> cloud id
    // Counts each question, also one that finds no topic, so that a test can prove a team topic
    // asks none.
    int topicLookups = 0;
    ToastOverlay toasts;
    // Evaluated anew at each call, so a test may replace it between two loads. It must be set
    // before openLive, which installs the scripted callable only if this is set by then.
    std::function<firebase::Value()> sharedAnswer;
    // Called in place of sharedAnswer when set (a callable of a cloud fake).
    std::function<QCoro::Task<firebase::Value>(QString, firebase::Value)> callFunction;
    // Filled only on the sharedAnswer path. With callFunction set the calls go straight through
    // and nothing is recorded here.
    std::vector<std::pair<QString, firebase::Value>> calls;

    // The overlay is made current before any store exists, so a toast raised by the store lands in
    // the member that the test can inspect.
    LiveStore() {
        ToastOverlay::setCurrent(&toasts);
        account->uid = uid;
    }
    // Runs before the toasts member is destroyed. Live toasts are dismissed while their overlay is
    // still current, and then the global pointer is cleared so that the next test does not reach a
    // dead overlay.
    ~LiveStore() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Builds a controller whose neighbours answer from this fixture's fields. Set callFunction or
    // sharedAnswer before the call. The lambdas capture this and read the other fields when asked,
    // so topics and takeOver may still change afterwards.
    SessionHistoryController &openLive() {
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = databaseDirectory();
        auto neighbours = SessionHistoryNeighboursTwin::make();
        // Every session started through this store gets the same cloud id. Tests that start
        // several sessions must tell them apart by their local ids.
        neighbours->liveSessionCloudIdFor = [](const QString &) { return QStringLiteral("live-cloud-id"); };
        // An id without an entry gives no cloud id, which is how a test describes a topic that
        // exists on this device only.
        neighbours->topicCloudIdFor = [this](qint64 id) -> std::optional<QString> {
            ++topicLookups;
            const auto it = topics.find(id);
            return it == topics.end() ? std::nullopt : std::optional(it->second);
        };
        neighbours->pausedSessionDeletion = [this](qint64 id, bool audio) -> QCoro::Task<bool> {
            handOffs.emplace_back(id, audio);
            co_return takeOver;
        };
        neighbours->device = [] { return std::optional<QString>(QStringLiteral("device-1")); };
        // callFunction wins over sharedAnswer. With neither set, the twin's own callable is left
        // in place.
        if (callFunction) {
            neighbours->callable = callFunction;
        } else if (sharedAnswer) {
            neighbours->callable = [this](QString name, firebase::Value data) -> QCoro::Task<firebase::Value> {
                calls.emplace_back(name, data);
                co_return sharedAnswer();
            };
        }
        options.neighbours = neighbours;
        store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(store->initDatabase());
        EXPECT_TRUE(store->isDatabaseReady());
        return *store;
    }
    // Adds a row directly, past the store, so the list does not know it until the next load. The
    // two extra arguments are pasted into the SQL: each starts with a comma, both name the same
    // number of columns, and values must not hold a single quote. For example ", topic_id" goes
    // with ", 3". An empty cloudId is bound as empty text and not as NULL.
    qint64 insert(const QString &owner, const QString &cloudId, const std::string &extraColumns = {},
                  const std::string &extraValues = {}) {
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, firestore_id, date, title, duration" + extraColumns +
                                                   ") VALUES (?, ?, '2024-05-01T10:00:00', 'Planning', 5" + extraValues + ")");
        q.bind(1, owner.toStdString());
        q.bind(2, cloudId.toStdString());
        q.exec();
        return store->database().getLastInsertRowid();
    }
    // Reads the row afresh on each call. A row that does not exist gives JSON null, so
    // f.row(id).is_null() means deleted. A NULL column also gives null, integers stay numbers, and
    // every other type, fractions included, comes back as text.
    Json row(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT * FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return nullptr;
        Json r = Json::object();
        for (int i = 0; i < q.getColumnCount(); ++i) {
            const auto c = q.getColumn(i);
            if (c.isNull()) r[q.getColumnName(i)] = nullptr;
            else if (c.isInteger()) r[q.getColumnName(i)] = c.getInt64();
            else r[q.getColumnName(i)] = c.getString();
        }
        return r;
    }
};

// The smallest request the tests start from. Its admission is on, which is why the row is later
// expected to hold cloud_upload_allowed = 1.
SessionHistoryController::NewSession plannedSession() {
    SessionHistoryController::NewSession s;
    s.uploadAdmission = true;
    s.sessionType = QStringLiteral("business_meetings");
    s.transcriptSource = QStringLiteral("whisper");
    return s;
}

// Builds the text of a transcript_segments column, one second per turn and without gaps. {{1,
// "hello"}, {2, "hi"}} gives speaker 1 from 0.0 to 1.0 and speaker 2 from 1.0 to 2.0. The speaker
// name is the same throughout, so just the ids tell the turns apart.
std::string segments(std::initializer_list<std::pair<int, const char *>> turns) {
    Json list = Json::array();
    double start = 0;
    for (const auto &[speaker, text] : turns) {
        list.push_back({{"speakerId", speaker}, {"speakerName", "Speaker"}, {"text", text}, {"startTime", start}, {"endTime", start + 1}});
        start += 1;
    }
    return list.dump();
}

}  // namespace

// ---------------------------------------------------------------- start and live writes

TEST(SessionHistoryLiveRow, StartInsertsTheRowAndMakesItTheCurrentSessionFirstInTheList) {
    LiveStore f;
    auto &store = f.openLive();
    // Topic 7 is the only one with a cloud id. Topic 9, used below, is therefore a topic the
    // lookup does not know.
    f.topics[7] = QStringLiteral("topic-cloud-7");

    struct Case {
        const char *name;
        std::optional<qint64> topicId;
        std::optional<QString> topicOrgId;
        std::optional<QString> notes;
        // A null here stands for SQL NULL in the row, since row() maps one to the other.
        Json expectTopicId, expectTopicCloud;
        int expectLookups;
    };
    // The third case uses topic 7 again, although that topic could be resolved. The organisation
    // id alone must make the store drop the local id and ask for no cloud id, hence zero lookups.
    const std::vector<Case> cases{
        {"local topic in the list", 7, std::nullopt, QStringLiteral("agenda"), 7, "topic-cloud-7", 1},
        {"local topic not in the list", 9, std::nullopt, std::nullopt, 9, nullptr, 1},
        {"team topic drops the local id", 7, QStringLiteral("org-1"), std::nullopt, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, so the counter starts at zero for each of them.
        f.topicLookups = 0;
        auto request = plannedSession();
        request.topicId = c.topicId;
        request.topicOrgId = c.topicOrgId;
        request.sessionNotes = c.notes;
        runTask(store.startNewSession(request));
        ASSERT_TRUE(store.currentSession());
        const Json current = *store.currentSession();
        // The id shown by the current session is the local row id. That ties what is held in
        // memory to what was written.
        const Json stored = f.row(current["id"].get<qint64>());
        EXPECT_EQ(stored["user_id"], f.uid.toStdString());
        EXPECT_EQ(stored["firestore_id"], "live-cloud-id");
        EXPECT_EQ(stored["device_id"], "device-1");
        EXPECT_EQ(stored["cloud_upload_allowed"], 1);
        EXPECT_EQ(stored["has_modern_chat"], 1);
        EXPECT_EQ(stored["topic_id"], c.expectTopicId);
        EXPECT_EQ(stored["topic_firestore_id"], c.expectTopicCloud);
        EXPECT_EQ(f.topicLookups, c.expectLookups);
        EXPECT_EQ(current["is_active"], true);
        // In memory the topic's cloud id is called topicId, in the row it is topic_firestore_id.
        // For topic 7 both hold topic-cloud-7, for topic 9 both are null.
        EXPECT_EQ(current["topicId"], c.expectTopicCloud);
        // Without notes the key is absent from the held session, while the row has the column with
        // NULL. Code that reads the held session has to allow for the absent key.
        EXPECT_EQ(current.contains("session_notes"), c.notes.has_value());
        EXPECT_EQ(stored["session_notes"], c.notes ? Json(c.notes->toStdString()) : Json(nullptr));
        // The upload permission is kept in the row and is not handed to those who read the
        // session.
        EXPECT_FALSE(current.contains("cloud_upload_allowed"));
        ASSERT_FALSE(store.sessions().empty());
        // Each round starts one more session, so the check holds in the second and third only if a
        // new session goes in front of the earlier ones.
        EXPECT_EQ(store.sessions().front()["id"], current["id"]);
    }
}

// The App's neighbours without the session tracker leave the cloud id to the store, which makes
// one: a new session's row never carries an empty cloud id.
TEST(SessionHistoryLiveRow, WithoutTheTrackerTheStoreMakesTheNewSessionsCloudId) {
    ScopedLogCapture logs;
    LiveStore f;
    // Built by hand instead of through openLive, because openLive scripts the cloud id and would
    // hide what the store does when nobody supplies one.
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {f.account, f.cloudSync, f.keptBack};
    options.databaseDirectory = f.databaseDirectory();
    // All four sources of the wiring are null here, so no tracker is there to name the session.
    options.neighbours = session_history_wiring::storeNeighbours(nullptr, nullptr, nullptr, nullptr);
    f.store = std::make_unique<SessionHistoryController>(std::move(options));
    runTask(f.store->initDatabase());
    runTask(f.store->startNewSession(plannedSession()));
    ASSERT_TRUE(f.store->currentSession());
    const Json stored = f.row((*f.store->currentSession())["id"].get<qint64>());
    // A NULL column would come back as JSON null and make the get below throw, so the type is
    // asserted first.
    ASSERT_TRUE(stored["firestore_id"].is_string());
    EXPECT_FALSE(stored["firestore_id"].get<std::string>().empty());
}

TEST(SessionHistoryLiveRow, StartWhileSignedOutWritesNothing) {
    ScopedLogCapture logs;
    LiveStore f;
    auto &store = f.openLive();
    // The user is cleared after the database is open. The start is then refused because nobody is
    // signed in, and not because the store was not ready.
    f.account->uid.clear();
    runTask(store.startNewSession(plannedSession()));
    EXPECT_FALSE(store.currentSession());
    EXPECT_EQ(store.database().execAndGet("SELECT COUNT(*) FROM sessions").getInt(), 0);
    EXPECT_TRUE(logs->contains("No user logged in"));
}

TEST(SessionHistoryLiveRow, LiveWritesReachRowCurrentSessionAndListAndKeepOrDropSpeakerNames) {
    ScopedLogCapture logs;
    LiveStore f;
    auto &store = f.openLive();

    // Before any start nothing is written.
    SessionHistoryController::CurrentSessionUpdate early;
    early.transcript = QStringLiteral("lost");
    // The update is dropped with a log line and does not throw, so live text that arrives before a
    // start does not disturb the caller.
    runTask(store.updateCurrentSession(early));
    EXPECT_TRUE(logs->contains("Attempted to update session, but no current session was found."));

    runTask(store.startNewSession(plannedSession()));
    const qint64 id = (*store.currentSession())["id"].get<qint64>();
    // One name given by the user and one that was inferred. The two kinds fare differently once
    // the labels change their meaning.
    const std::string names =
        R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"},"2":{"name":"Lin","source":"inferred"}})";
    // What remains of the names after the labels changed: the inferred entry 2 is gone, and the
    // user's entry 1 stays but is marked quarantined.
    const std::string invalidated =
        R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z","quarantined":true}})";
    {
        // The names and the starting turns are put in place by hand, since a newly started session
        // has neither. The names go to the row and to the held session, so both agree before the
        // first write.
        SQLite::Statement q(store.database(), "UPDATE sessions SET speaker_map = ? WHERE id = ?");
        q.bind(1, names);
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
        Json current = *store.currentSession();
        current["speaker_map"] = names;
        current["transcript_segments"] = segments({{1, "hello"}, {2, "hi"}});
        store.setCurrentSession(current);
    }

    struct Case {
        const char *name;
        std::string segments;
        bool keepsNames;
    };
    // The speakers before each write are 1, 2. The first case still has 1, 2 and changes words
    // alone. The second has 1, 2, 1, one turn more. The third has 2, 2, so the first turn now
    // belongs to another speaker. The last two take away the ground on which the names were given.
    const std::vector<Case> cases{
        {"an edit of the words keeps the labels", segments({{1, "hello there"}, {2, "hi"}}), true},
        {"a new turn changes what the labels cover", segments({{1, "hello there"}, {2, "hi"}, {1, "next"}}), false},
        {"an edit that moves labels", segments({{2, "hello there"}, {2, "hi"}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionHistoryController::CurrentSessionUpdate u;
        u.transcript = QStringLiteral("hello there\nhi");
        u.transcriptSegments = QString::fromStdString(c.segments);
        u.duration = 3;
        runTask(store.updateCurrentSession(u));
        const Json stored = f.row(id);
        EXPECT_EQ(stored["transcript"], "hello there\nhi");
        EXPECT_EQ(stored["duration"], 3);
        // The segments are compared as text, so the store has to keep them exactly as given,
        // without rewriting the JSON.
        EXPECT_EQ(stored["transcript_segments"], c.segments);
        // Guesses go and user names are kept aside once the labels no longer mean what they meant.
        EXPECT_EQ(stored["speaker_map"], c.keepsNames ? names : invalidated);
        // Row and memory must not drift apart. The screens read the held session, while a later
        // load reads the row.
        EXPECT_EQ((*store.currentSession())["speaker_map"], stored["speaker_map"]);
        EXPECT_EQ(store.sessions().front()["duration"], 3);
        EXPECT_FALSE(store.sessions().front().contains("transcript"));  // the list holds no bodies
        // Put the names back for the next case.
        Json current = *store.currentSession();
        // Only the held session is reset here. The row keeps the result of the case just run until
        // the next write replaces it.
        current["speaker_map"] = names;
        current["transcript_segments"] = segments({{1, "hello"}, {2, "hi"}});
        store.setCurrentSession(current);
    }
}

TEST(SessionHistoryLiveRow, MarkInactiveMatchesByLocalIdElseCloudId) {
    LiveStore f;
    auto &store = f.openLive();
    runTask(store.startNewSession(plannedSession()));
    const Json started = *store.currentSession();
    // With neither id given nothing can match, and the current session must not be taken as the
    // one that was meant.
    store.markSessionInactive(std::nullopt, std::nullopt);
    EXPECT_EQ((*store.currentSession())["is_active"], true);
    store.markSessionInactive(QStringLiteral("other-cloud-id"), QVariant(QStringLiteral("999")));
    EXPECT_EQ((*store.currentSession())["is_active"], true);
    // The local id arrives as text, while the session holds a number. The two must still be found
    // equal.
    store.markSessionInactive(std::nullopt, QVariant(QString::number(started["id"].get<qint64>())));
    EXPECT_EQ((*store.currentSession())["is_active"], false);
    // A local id that does not match leaves the cloud id to decide.
    Json again = *store.currentSession();
    // The session is made active again and is also selected, so the last call has two held copies
    // to change and both are checked.
    again["is_active"] = true;
    store.setCurrentSession(again);
    store.setSelectedSession(again);
    store.markSessionInactive(QStringLiteral("live-cloud-id"), QVariant(QStringLiteral("999")));
    EXPECT_EQ((*store.currentSession())["is_active"], false);
    EXPECT_EQ((*store.selectedSession())["is_active"], false);
}

// ---------------------------------------------------------------- conversation text and speaker maps

TEST(SessionHistoryLiveRow, ConversationEntriesAppendAfterOneBlankLineAndReplaceBlankText) {
    ScopedLogCapture logs;
    LiveStore f;
    auto &store = f.openLive();
    runTask(store.startNewSession(plannedSession()));
    const qint64 id = (*store.currentSession())["id"].get<qint64>();

    // stored is put into the row before the call, entry is appended, and expected must then be
    // found in the row and in the held session alike.
    struct Case {
        const char *stored;
        const char *entry;
        const char *expected;
    };
    // Text of spaces alone counts as empty, so the first entry starts without a blank line before
    // it. With real text present the entry is joined by two line breaks, which gives exactly one
    // blank line between the exchanges.
    const std::vector<Case> cases{
        {"   ", "Q: a\nA: b", "Q: a\nA: b"},
        {"Q: a\nA: b", "Q: c\nA: d", "Q: a\nA: b\n\nQ: c\nA: d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        SQLite::Statement q(store.database(), "UPDATE sessions SET conversations = ? WHERE id = ?");
        q.bind(1, c.stored);
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
        // The text was changed directly in the row, so the append has to build on what the row
        // holds at that moment.
        runTask(store.appendConversationEntry(id, QString::fromUtf8(c.entry)));
        EXPECT_EQ(f.row(id)["conversations"], c.expected);
        EXPECT_EQ((*store.currentSession())["conversations"], c.expected);
    }

    // A session missing from the list: the row changes, memory does not.
    const qint64 other = f.insert(f.uid, QStringLiteral("elsewhere"));
    // The row was added after the last change of the list, so the store does not list it. The
    // selection is set to it all the same, with the old text.
    Json selected = {{"id", other}, {"conversations", "old"}};
    store.setSelectedSession(selected);
    // This call replaces the whole text, unlike the append above. The row gets the new text, while
    // the selected session keeps "old", because memory is updated only for a session found in the
    // list.
    runTask(store.saveConversationHistory(other, QStringLiteral("Q: x\nA: y")));
    EXPECT_EQ(f.row(other)["conversations"], "Q: x\nA: y");
    EXPECT_EQ((*store.selectedSession())["conversations"], "old");
    EXPECT_TRUE(logs->contains("missing during conversation history save"));
}

TEST(SessionHistoryLiveRow, ConversationSaveFailureShowsTheErrorToastAndDoesNotThrow) {
    ScopedLogCapture logs;
    LiveStore f;
    auto &store = f.openLive();
    // Without the table the save is bound to fail, which reaches the error path without a scripted
    // database.
    store.database().exec("DROP TABLE sessions");
    // The toast ids are kept globally, so the test counts the difference instead of expecting
    // exactly one.
    const int toastsBefore = int(ToastService::liveIds().size());
    EXPECT_NO_THROW(runTask(store.saveConversationHistory(1, QStringLiteral("text"))));
    EXPECT_TRUE(logs->contains("Error saving conversation history"));
    ASSERT_EQ(int(ToastService::liveIds().size()), toastsBefore + 1);
    // The newest toast is the last id. Looking it up in the overlay shows that the message really
    // reached the screen layer.
    const auto *card = f.toasts.card(ToastService::liveIds().back());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->description, "Failed to save conversation history. Please try again.");
}

TEST(SessionHistoryLiveRow, StoredSpeakerMapsReadByEitherIdOfTheUsersRowOnly) {
    LiveStore f;
    auto &store = f.openLive();
    // The four rows are one with a map that can be read, one with NULL, one whose entry lacks the
    // source and cannot be decoded, and one that belongs to another user.
    const qint64 mapped = f.insert(f.uid, "c1", ", speaker_map", ", '{\"1\":{\"name\":\"Ada\",\"source\":\"inferred\"}}'");
    const qint64 empty = f.insert(f.uid, "c2");
    const qint64 broken = f.insert(f.uid, "c3", ", speaker_map", ", '{\"1\":{\"name\":\"Ada\"}}'");
    const qint64 foreign = f.insert("user-b", "c4", ", speaker_map", ", '{\"1\":{\"name\":\"Bo\",\"source\":\"inferred\"}}'");
    // The map is decoded from a JSON string holding text, which is the form the column has, and
    // not from a parsed object.
    const SessionSpeakerMap ada = SessionSpeakerMap::decode(Json(R"({"1":{"name":"Ada","source":"inferred"}})"));

    struct Case {
        const char *name;
        QVariant key;
        // No value means that no row of this user answers to the key. An empty map means the row
        // was found but holds no usable names. Callers can tell the two apart.
        std::optional<SessionSpeakerMap> expected;
    };
    // A whole number is taken as a local id and text as a cloud id. Empty text and a fraction such
    // as 2.5 are neither, so they give no value instead of matching some row by chance.
    const std::vector<Case> cases{
        {"local id", QVariant::fromValue(mapped), ada},
        {"cloud id", QVariant(QStringLiteral("c1")), ada},
        {"NULL column gives the empty map", QVariant::fromValue(empty), SessionSpeakerMap::empty()},
        {"undecodable gives the empty map", QVariant::fromValue(broken), SessionSpeakerMap::empty()},
        {"another user's row", QVariant::fromValue(foreign), std::nullopt},
        {"empty text", QVariant(QString()), std::nullopt},
        {"another kind of key", QVariant(2.5), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTask(store.readPersistedSpeakerMap(c.key)), c.expected);
    }
}

TEST(SessionHistoryLiveRow, WhisperLabelNoteOnlyForTheUsersRow) {
    LiveStore f;
    auto &store = f.openLive();
    const qint64 own = f.insert(f.uid, "c1");
    const qint64 foreign = f.insert("user-b", "c2");
    // The flag passed is true when the labels are unavailable, matching the name of the stored
    // key.
    runTask(store.persistWhisperLabelAvailability(own, true));
    runTask(store.persistWhisperLabelAvailability(foreign, true));
    // The key is written out in full here, with the user and the local id, for example
    // whisper_labels_unavailable:user-a:1. Building it with the helper would let a changed key
    // format pass, and notes already stored would no longer be found.
    EXPECT_EQ(PreferencesStore::instance().getBool("whisper_labels_unavailable:user-a:" + QString::number(own)), true);
    EXPECT_FALSE(PreferencesStore::instance().getBool(SessionHistoryController::whisperLabelsUnavailableKey(f.uid, foreign)));
    // Passing false withdraws the note, so that a session whose labels become available does not
    // stay marked.
    runTask(store.persistWhisperLabelAvailability(own, false));
    EXPECT_FALSE(PreferencesStore::instance().getBool(SessionHistoryController::whisperLabelsUnavailableKey(f.uid, own)));
}

// ---------------------------------------------------------------- reading one session

TEST(SessionHistoryReads, GetSessionRepairsABlankTranscriptAndDropsUploadFlags) {
    LiveStore f;
    auto &store = f.openLive();
    // Speaker ids from 0 and plain words. The text holds no single quote, which matters because it
    // is pasted into the INSERT below.
    const std::string turns = segments({{0, "hello"}, {1, "hi"}});
    // The transcript is two spaces, so there is a text but nothing in it. The next row leaves the
    // column NULL. The difference decides whether the store repairs the transcript.
    const qint64 blank = f.insert(f.uid, "c1", ", transcript, transcript_segments, cloud_upload_allowed", ", '  ', '" + turns + "', 1");
    const qint64 nullText = f.insert(f.uid, "c2", ", transcript_segments", ", '" + turns + "'");
    const qint64 foreign = f.insert("user-b", "c3");

    const Json repaired = runTask(store.getSession(blank));
    EXPECT_FALSE(repaired["transcript"].get<std::string>().empty());
    // The repaired text is also written back, so a later read finds it in the row and need not
    // build it from the segments again.
    EXPECT_EQ(f.row(blank)["transcript"], repaired["transcript"]);
    // The two upload flags are the store's own bookkeeping, so a reader of the session does not
    // get them. The row was inserted with one of them set, which makes its absence here mean
    // something.
    EXPECT_FALSE(repaired.contains("cloud_upload_allowed"));
    EXPECT_FALSE(repaired.contains("restored_without_deletion_check"));
    // NULL is left as it is, although this row has the same segments. Only a blank text is
    // repaired.
    EXPECT_TRUE(runTask(store.getSession(nullText))["transcript"].is_null());

    // Reading throws for a row of another user, while the question whether it exists answers
    // false. The calls after the sign-out show the same pair of answers for the user's former row.
    EXPECT_THROW(runTask(store.getSession(foreign)), std::runtime_error);
    EXPECT_FALSE(runTask(store.sessionExistsLocally(foreign)));
    EXPECT_TRUE(runTask(store.sessionExistsLocally(blank)));
    f.account->uid.clear();
    EXPECT_THROW(runTask(store.getSession(blank)), std::runtime_error);
    EXPECT_FALSE(runTask(store.sessionExistsLocally(blank)));
}

TEST(SessionHistoryReads, IdentityNotesAndTopicStateOfTheUsersRows) {
    LiveStore f;
    auto &store = f.openLive();
    // Two rows of the same user share the cloud id twin, which is the case where a lookup by cloud
    // id has to choose.
    const qint64 older = f.insert(f.uid, "twin", ", session_notes", ", 'older notes'");
    const qint64 newer = f.insert(f.uid, "twin", ", session_notes", ", ''");
    f.insert("user-b", "foreign", ", session_notes", ", 'not mine'");
    // insert gives every row the same date of 1 May, so one is moved to 1 June. Without it neither
    // twin would be the newest.
    store.database().exec("UPDATE sessions SET date = '2024-06-01T00:00:00' WHERE id = " + std::to_string(newer));

    // The local id comes as text, and the cloud id of two spaces counts as not given. The answer
    // takes its cloud id from the row.
    const auto identity = runTask(store.resolveLocalSessionIdentity(QVariant(QString::number(older)), QStringLiteral("  ")));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->localId, older);
    EXPECT_EQ(identity->firestoreId, QString("twin"));

    // The June row is newer but its notes are empty, so the search goes on to the May row. Taking
    // the newest row alone would have returned an empty text.
    const auto notes = runTask(store.getLocalSessionNotes(std::nullopt, QStringLiteral("twin")));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->notesJson, QString("older notes"));  // the newest row with notes wins
    EXPECT_FALSE(runTask(store.getLocalSessionNotes(std::nullopt, QStringLiteral("foreign"))));

    const auto topic = runTask(store.readTopicSuggestionState(older));
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->contains("topic_firestore_id"));
    // The suggestion column may be lacking in a database, so the key is present exactly when the
    // store says the column exists.
    EXPECT_EQ(topic->contains("suggested_topic_id"), store.hasSuggestedTopicColumn());
    f.account->uid.clear();
    EXPECT_FALSE(runTask(store.readTopicSuggestionState(older)));
}

// ---------------------------------------------------------------- one account's rows only

TEST(SessionHistoryReads, ExportsAndICloudUpdatesTouchOnlyTheSignedInUsersRows) {
    LiveStore f;
    auto &store = f.openLive();
    // Both users have a row with the same cloud id and the same topic. A statement that left out
    // the owner would change or return both rows, and the counts of 1 below would become 2.
    const qint64 own = f.insert(f.uid, "shared-cloud-id", ", topic_id, audio_file_path", ", 3, '/a.m4a'");
    const qint64 foreign = f.insert("user-b", "shared-cloud-id", ", topic_id, audio_file_path", ", 3, '/b.m4a'");
    // Each row also gets one highlight of its owner, again with the shared cloud id, so the
    // highlight export has a foreign one to leave out.
    for (const auto &[session, owner] : {std::pair{own, "user-a"}, std::pair{foreign, "user-b"}}) {
        SQLite::Statement h(store.database(),
                            "INSERT INTO highlights(session_id, session_firestore_id, user_id, timestamp, time_index, raw_quote, "
                            "cleaned_quote, title, main_idea, ai_insight, created_at) "
                            "VALUES (?, 'shared-cloud-id', ?, '00:01', 1, 'q', 'q', 't', 'm', 'i', '2024-05-01')");
        h.bind(1, static_cast<int64_t>(session));
        h.bind(2, owner);
        h.exec();
    }

    runTask(store.markNeedsICloudUpload(QStringLiteral("shared-cloud-id")));
    EXPECT_EQ(f.row(own)["needs_icloud_upload"], 1);
    // Compared as "not 1", so the check holds whether an untouched row has NULL or 0 in this
    // column.
    EXPECT_NE(f.row(foreign)["needs_icloud_upload"], 1);
    runTask(store.markICloudUploadComplete(QStringLiteral("shared-cloud-id"), QStringLiteral("key-1")));
    EXPECT_EQ(f.row(own)["icloud_audio_key"], "key-1");
    EXPECT_TRUE(f.row(foreign)["icloud_audio_key"].is_null());
    runTask(store.updateSessionByFirestoreId(QStringLiteral("shared-cloud-id"), QStringLiteral("/downloaded.m4a")));
    EXPECT_EQ(f.row(own)["audio_file_path"], "/downloaded.m4a");
    EXPECT_EQ(f.row(foreign)["audio_file_path"], "/b.m4a");

    // No cloud topic id is given, so the local topic 3 selects the rows. Both users have one
    // there, and one is returned.
    EXPECT_EQ(runTask(store.getSessionsForTopicExport(std::nullopt, 3)).size(), 1u);
    EXPECT_EQ(runTask(store.getHighlightsForSessionExport(std::nullopt, QStringLiteral("shared-cloud-id"))).size(), 1u);
    // Even the exact local id of the other user's row gives nothing, so knowing an id does not
    // open the row.
    EXPECT_EQ(runTask(store.getHighlightsForSessionExport(foreign, std::nullopt)).size(), 0u);
    EXPECT_EQ(runTask(store.getAllSessionsForExport()).size(), 1u);

    // Signed out: nothing is read or written.
    f.account->uid.clear();
    // The write returns quietly when nobody is signed in. Both paths are compared afterwards,
    // because an empty user must not be read as any user.
    runTask(store.updateSessionByFirestoreId(QStringLiteral("shared-cloud-id"), QStringLiteral("/nobody.m4a")));
    EXPECT_EQ(f.row(own)["audio_file_path"], "/downloaded.m4a");
    EXPECT_EQ(f.row(foreign)["audio_file_path"], "/b.m4a");
    EXPECT_TRUE(runTask(store.getSessionsForTopicExport(std::nullopt, 3)).empty());
}

// The session being recorded is held beside the list: a write shows on it only when it names it.
TEST(SessionHistoryReads, AWriteShowsOnTheCurrentSessionOnlyWhenItNamesIt) {
    LiveStore f;
    auto &store = f.openLive();
    const qint64 id = f.insert(f.uid, "s1");
    const qint64 other = f.insert(f.uid, "s2");
    // Loaded so that both sessions are in the list. The held session below is set separately and
    // has to be updated on its own.
    runTask(store.loadSessions());

    struct Case {
        const char *name;
        std::function<void(SessionHistoryController &)> write;
        Json expected;  // the fields the current session shows afterwards
    };
    const std::vector<Case> cases{
        // The edit also brings the held session's two spellings of its topic in step.
        {"a title edit by local id",
         [id](SessionHistoryController &s) {
             // The held session has topicId topic-old and no topic_firestore_id. After the title
             // edit it is expected to have both, the second copied from the first.
             SessionHistoryController::SessionUpdate u;
             u.title = QStringLiteral("Renamed");
             runTask(s.updateSession(QVariant::fromValue(id), u));
         },
         Json{{"title", "Renamed"}, {"topic_firestore_id", "topic-old"}}},
        {"a topic edit by local id",
         [id](SessionHistoryController &s) {
             SessionHistoryController::SessionUpdate u;
             // A new topic must reach both spellings. If topicId kept topic-old, a reader of that
             // key would still show the former topic.
             u.topicFirestoreId = QStringLiteral("topic-9");
             runTask(s.updateSession(QVariant::fromValue(id), u));
         },
         Json{{"topic_firestore_id", "topic-9"}, {"topicId", "topic-9"}}},
        {"an uploaded recording's iCloud key",
         [](SessionHistoryController &s) { runTask(s.markICloudUploadComplete(QStringLiteral("s1"), QStringLiteral("key-1"))); },
         Json{{"icloud_audio_key", "key-1"}, {"icloudAudioKey", "key-1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each write goes to s1 in both rounds. In the second round s2 is held, and a write that
        // looked only at "there is a current session" would put the change on the wrong one.
        for (const bool named : {true, false}) {
            SCOPED_TRACE(named ? "the current session is the one written" : "the current session is another");
            const Json held{{"id", named ? id : other}, {"firestore_id", named ? "s1" : "s2"}, {"topicId", "topic-old"}};
            store.setCurrentSession(held);
            c.write(store);
            ASSERT_TRUE(store.currentSession());
            const Json &current = *store.currentSession();
            EXPECT_EQ(current["id"], held["id"]);
            // The first round expects the new values. The second expects what was held before, and
            // a key that was absent has to stay absent, since both sides then give null.
            for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
                if (named) EXPECT_EQ(current.value(it.key(), Json()), it.value()) << it.key();
                else EXPECT_EQ(current.value(it.key(), Json()), held.value(it.key(), Json())) << it.key();
            }
        }
    }
}

// ---------------------------------------------------------------- deletion hand-off and audio removal

TEST(SessionHistoryDeletion, APausedLiveSessionIsHandedToItsControllerFirst) {
    LiveStore f;
    auto &store = f.openLive();
    // An empty cloud id keeps the deletion on this device, so the result depends on the hand-off
    // alone.
    const qint64 id = f.insert(f.uid, "");
    f.takeOver = true;
    runTask(store.deleteSession(id, true));
    ASSERT_EQ(f.handOffs.size(), 1u);
    // The hand-off gets the local id and the caller's wish about the audio, so whoever takes over
    // can honour it.
    EXPECT_EQ(f.handOffs[0], std::make_pair(id, true));
    EXPECT_FALSE(f.row(id).is_null());  // the controller's own path deletes it

    f.takeOver = false;
    // The hand-off is asked again but declines, and now the store deletes the row itself. That
    // makes two hand-offs in all.
    runTask(store.deleteSession(id, false));
    EXPECT_TRUE(f.row(id).is_null());
    // A row that is not the user's never reaches the hand-off.
    const qint64 foreign = f.insert("user-b", "");
    runTask(store.deleteSession(foreign, false));
    // Still 2, so the owner was checked before the hand-off. Otherwise a foreign id could have
    // reached the live session's controller.
    EXPECT_EQ(f.handOffs.size(), 2u);
    EXPECT_FALSE(f.row(foreign).is_null());
}

TEST(SessionHistoryDeletion, AudioRemovalKeepsTheRowAndDeletesOnlyManagedFiles) {
    ScopedLogCapture logs;
    LiveStore f;
    // Switches QStandardPaths to its test locations for the whole process. It has to come before
    // the storage path is read, or the test would write to the real data folder.
    QStandardPaths::setTestModeEnabled(true);
    auto &store = f.openLive();
    const QString storage = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/audio";
    QDir().mkpath(storage);
    // The four paths cover the combinations: a recording in the App's storage, a recording outside
    // it, a file in storage that is no recording, and a folder whose name ends like a recording.
    const QString managed = storage + "/session-live-test.wav";
    const QString external = f.dir.filePath("external.wav");
    // Inside the App's storage but no recording: a path from a session's cloud copy may name them.
    const QString database = storage + "/sessions.db";
    const QString folder = storage + "/models.m4a";
    for (const QString &path : {managed, external, database}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    // A folder called models.m4a passes a check of place and ending. It remains only if the store
    // also asks whether the path is a file.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Empty cloud ids again, so the removal concerns the row, the list and the disk, and no cloud
    // copy.
    const qint64 a = f.insert(f.uid, "", ", audio_file_path", ", '" + managed.toStdString() + "'");
    const qint64 b = f.insert(f.uid, "", ", audio_file_path", ", '" + external.toStdString() + "'");
    const qint64 c = f.insert(f.uid, "", ", audio_file_path", ", '" + database.toStdString() + "'");
    const qint64 d = f.insert(f.uid, "", ", audio_file_path", ", '" + folder.toStdString() + "'");
    runTask(store.loadSessions());

    // Each of the four calls has to succeed. A file that is left in place is no error, because the
    // session is still to lose its reference to it.
    for (qint64 id : {a, b, c, d}) runTask(store.deleteAudioForSession(id));
    EXPECT_FALSE(QFile::exists(managed));
    EXPECT_TRUE(QFile::exists(external));
    EXPECT_TRUE(QFile::exists(database));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(logs->contains("Skipping deletion of external audio file: " + external));
    EXPECT_TRUE(logs->contains("Skipping deletion of a file that is not a recording: " + database));
    for (qint64 id : {a, b, c, d}) {
        EXPECT_FALSE(f.row(id).is_null());
        // The path is cleared in each row, also where the file was kept. The session then no
        // longer claims audio, while the kept file belongs to someone else to manage.
        EXPECT_TRUE(f.row(id)["audio_file_path"].is_null());
    }
    // The managed file is already gone, and the external one lies in the fixture's own directory.
    // These two would otherwise stay in the shared test location and meet the next run.
    QFile::remove(database);
    QDir(folder).removeRecursively();
    ASSERT_EQ(store.sessions().size(), 4u);
    // The list entries hold the path as well, so they must lose it together with the rows.
    for (const Json &entry : toJsonList(store.sessions())) EXPECT_TRUE(entry["audio_file_path"].is_null());
    // The switch is global and would otherwise carry over to the tests that follow.
    QStandardPaths::setTestModeEnabled(false);
}

// Nothing removed is no success: a missing row, another user's row and a signed-out store all fail,
// and the recording stays where it was.
TEST(SessionHistoryDeletion, AudioRemovalThatFindsNothingToRemoveFails) {
    ScopedLogCapture logs;
    LiveStore f;
    auto &store = f.openLive();
    // The files behind these paths do not have to exist, since each call is expected to fail
    // before it gets to a file.
    const qint64 own = f.insert(f.uid, "", ", audio_file_path", ", '/kept/own.wav'");
    const qint64 foreign = f.insert("user-b", "", ", audio_file_path", ", '/kept/foreign.wav'");
    runTask(store.loadSessions());
    // own + 100 lies past the two rows just inserted, so it names none. The same log line for a
    // missing and for a foreign row means a caller cannot learn that the foreign one exists.
    const struct {
        const char *name;
        qint64 id;
        bool signedOut;
        const char *log;
    } cases[] = {
        {"missing_row", own + 100, false, "Session not found: "},
        {"another_users_row", foreign, false, "Session not found: "},
        {"signed_out", own, true, "No user logged in"},
    };
    for (const auto &c : cases) {
        // The user is set anew for each case, so the signed-out case does not influence another
        // one if the order changes.
        f.account->uid = c.signedOut ? QString() : f.uid;
        EXPECT_THROW(runTask(store.deleteAudioForSession(c.id)), std::exception) << c.name;
        EXPECT_TRUE(logs->contains(c.log)) << c.name;
    }
    f.account->uid = f.uid;
    // A failed removal must not have cleared the path halfway, so both rows are compared with what
    // was inserted.
    EXPECT_EQ(f.row(own)["audio_file_path"], "/kept/own.wav");
    EXPECT_EQ(f.row(foreign)["audio_file_path"], "/kept/foreign.wav");
}

// ---------------------------------------------------------------- logout and capture admission

TEST(SessionHistoryAccount, LiveActivityCleanupAtLogout) {
    struct Case {
        const char *name;
        // The value the handler returns. False means that no handler was there to end an activity,
        // which is neither a success nor a failure.
        bool registered;
        bool fails;
        const char *log;
        // How often the store is expected to forget its live activity. It does so only after the
        // handler reported success.
        int resets;
    };
    const std::vector<Case> cases{
        {"no handler", false, false, nullptr, 0},
        {"handler ends the activity", true, false, "Live activities cleaned up during logout", 1},
        {"handler fails", true, true, "Failed to cleanup live activities on logout", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        StoreFixture f;
        int resets = 0;
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {f.account, f.cloudSync, f.keptBack};
        options.databaseDirectory = f.databaseDirectory();
        auto neighbours = SessionHistoryNeighboursTwin::make();
        // The lambda is a coroutine, so the exception is stored in its task and comes out where
        // the store awaits it. The reference to c stays valid because cases outlives the store of
        // each round.
        neighbours->endLiveActivitiesNow = [&c]() -> QCoro::Task<bool> {
            if (c.fails) throw std::runtime_error("platform");
            co_return c.registered;
        };
        neighbours->forgetLiveActivity = [&resets] { ++resets; };
        options.neighbours = neighbours;
        SessionHistoryController store(std::move(options));
        // A failure of the platform is logged and goes no further, so it cannot stop a logout.
        EXPECT_NO_THROW(runTask(store.cleanupLiveActivities()));
        EXPECT_EQ(resets, c.resets);
        // Without a handler nothing may be logged about live activities, so the absence of the
        // line is checked instead of its text.
        if (c.log) EXPECT_TRUE(logs->contains(c.log));
        else EXPECT_FALSE(logs->contains("Live activities"));
    }
}

namespace {
// A cloud sync switch whose setting is loaded on request. A test chooses whether it is registered,
// already loaded, or takes an hour to load.
class SlowCloudSync final : public SessionHistoryCloudSyncSwitch {
public:
    bool registered = true;
    // No value means not loaded yet. isEnabled reads that as off, so code that wants to know the
    // difference has to ask loadedCloudSyncPreference.
    std::optional<bool> loaded;
    bool hangs = false;
    bool isRegistered() const override { return registered; }
    bool isEnabled() const override { return loaded.value_or(false); }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override {
        // Sleeps on the App's clock, which the test drives. The hour lies far beyond the limit of
        // three seconds and costs no real time.
        if (hangs) co_await Clock::instance().sleep(std::chrono::hours(1));
        loaded = true;
    }
    std::optional<bool> loadedCloudSyncPreference() const override { return loaded; }
};
}  // namespace

TEST(SessionHistoryAccount, CaptureAdmissionFollowsTheLoadedSettingWithinThreeSeconds) {
    struct Case {
        const char *name;
        bool registered;
        std::optional<bool> loaded;
        bool hangs;
        bool expected;
    };
    // In the first case the setting is on but no switch is registered, and that decides for false.
    // In the fourth the setting is unknown, so the admission has to start the load and wait for
    // it. In the last the load is still running when the time is up, which counts as not admitted.
    const std::vector<Case> cases{
        {"no switch", false, true, false, false},
        {"already loaded off", true, false, false, false},
        {"already loaded on", true, true, false, true},
        {"loads on", true, std::nullopt, false, true},
        {"load outlasts three seconds", true, std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        ScopedLogCapture logs;
        auto sync = std::make_shared<SlowCloudSync>();
        sync->registered = c.registered;
        sync->loaded = c.loaded;
        sync->hangs = c.hangs;
        // The database getter returns null, so the question is answered from the switch alone and
        // needs no stored row.
        SessionUploadEligibility eligibility([] { return nullptr; }, std::make_shared<ScriptedAccount>(), sync);
        // Half a second of virtual time passes in each turn, so the limit of three seconds is
        // reached after about six turns instead of the hour the load would take.
        const bool admitted = runTaskAdvancing(eligibility.captureAdmission(), [&] { clock->advance(std::chrono::milliseconds(500)); });
        EXPECT_EQ(admitted, c.expected);
        // The warning belongs to the load that ran out of time. A setting that is known to be off
        // is a normal answer and is not logged as unavailable.
        EXPECT_EQ(logs->contains("Session upload admission preference unavailable"), c.hangs);
        clock->advance(std::chrono::hours(1));  // the load that outlasted the limit ends with its case
    }
}

// Stored decisions combine twins (all 1 allows, any 0 keeps the session here) and pull in the twins
// of every requested row; grant and restore move one row's value and refuse a row that is gone.
TEST(SessionUploadEligibilityStore, StoredDecisionsGrantAndRestore) {
    // An in-memory database with only the four columns these decisions need, so the class can be
    // tested without the store and its full schema.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, cloud_upload_allowed INTEGER)");
    // Rows that share a cloud id are twins: both has 1 and 1, split has 1 and 0, open has 1 and
    // NULL. Rows 8 and 9 have no usable cloud id and stand alone. Row 10 uses the id alone for
    // another user with 0, which must not pull row 1 down.
    db.exec("INSERT INTO sessions VALUES (1, 'me', 'alone', 1), (2, 'me', 'both', 1), (3, 'me', 'both', 1), "
            "(4, 'me', 'split', 1), (5, 'me', 'split', 0), (6, 'me', 'open', 1), (7, 'me', 'open', NULL), "
            "(8, 'me', NULL, 0), (9, 'me', '  ', NULL), (10, 'other', 'alone', 0), (11, 'other', 'theirs', 1)");
    SessionUploadEligibility eligibility([&db] { return &db; }, std::make_shared<ScriptedAccount>(), std::make_shared<SlowCloudSync>());
    using D = SessionUploadEligibility::StoredDecision;
    // Rows 3, 5 and 7 are not asked for, yet the decisions for 2, 4 and 6 depend on them. Of the
    // cloud ids, theirs belongs to another user and none does not exist.
    const auto decisions = runTask(eligibility.storedDecisions({1, 2, 4, 6, 8, 9, 10, 11, 99}, QStringLiteral("me"),
                                                               {QStringLiteral("split"), QStringLiteral("theirs"), QStringLiteral("none")}));
    // Row 4 itself holds 1 but gets 0 from its twin 5. Row 6 holds 1 but its twin 7 is undecided,
    // so the result is no value. Row 9 keeps its blank cloud id as stored, and blank ids do not
    // make twins.
    const std::map<qint64, D> byLocal{{1, {1, QStringLiteral("alone")}},  {2, {1, QStringLiteral("both")}},
                                      {4, {0, QStringLiteral("split")}},  {6, {std::nullopt, QStringLiteral("open")}},
                                      {8, {0, std::nullopt}},             {9, {std::nullopt, QStringLiteral("  ")}}};
    EXPECT_EQ(decisions.byLocalId, byLocal) << "other users' rows and unknown ids are absent";
    // Asking by cloud id follows the same rule as asking by local id: split gives 0. Ids without a
    // row of this user are left out and not reported as undecided.
    EXPECT_EQ(decisions.byCloudId, (std::map<QString, D>{{QStringLiteral("split"), {0, QStringLiteral("split")}}}));
    // With an empty user the result is empty, also for a row that exists.
    EXPECT_TRUE(runTask(eligibility.storedDecisions({1}, QString())).byLocalId.empty());

    // More ids than one statement may bind.
    std::set<qint64> many;
    // The ids have to be split over several statements and the partial results joined. Nine rows
    // belong to this user, so 9 shows that no part was lost and that rows 10 and 11 stayed out.
    for (qint64 i = 1; i <= 2000; ++i) many.insert(i);
    EXPECT_EQ(runTask(eligibility.storedDecisions(many, QStringLiteral("me"))).byLocalId.size(), 9u);

    // Gives -1 for NULL and -2 for no such row, so the two cannot be taken for each other or for a
    // stored 0 or 1.
    const auto value = [&](qint64 id) {
        SQLite::Statement q(db, "SELECT ifnull(cloud_upload_allowed, -1) FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? q.getColumn(0).getInt() : -2;
    };
    // grant sets the row to 1 and returns what was there before. The caller keeps that answer and
    // passes it to restore if the upload does not go ahead.
    EXPECT_EQ(runTask(eligibility.grant(7, QStringLiteral("me"))), std::nullopt);
    EXPECT_EQ(value(7), 1);
    runTask(eligibility.restore(7, std::nullopt, QStringLiteral("me")));
    EXPECT_EQ(value(7), -1) << "restoring none puts NULL back";
    // Row 5 had 0, so the answer is a real 0 and not "no value". Restoring NULL here would turn a
    // refusal into an open question.
    EXPECT_EQ(runTask(eligibility.grant(5, QStringLiteral("me"))), std::optional<int>(0));
    runTask(eligibility.restore(5, 0, QStringLiteral("me")));
    EXPECT_EQ(value(5), 0);
    // Row 10 belongs to another user and row 99 does not exist. Both are refused in the same way.
    for (const auto &[id, uid] : std::vector<std::pair<qint64, const char *>>{{10, "me"}, {99, "me"}}) {
        SCOPED_TRACE(id);
        try {
            runTask(eligibility.grant(id, QString::fromLatin1(uid)));
            // Reached only if grant returned. ADD_FAILURE records the failure without throwing, so
            // the catch below does not swallow it.
            ADD_FAILURE() << "a grant of a row that is not the user's must fail";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Session upload identity changed");
        }
        EXPECT_THROW(runTask(eligibility.restore(id, 1, QString::fromLatin1(uid))), std::logic_error);
    }
    EXPECT_EQ(value(10), 0) << "another user's row is never touched";
}

// ---------------------------------------------------------------- whole cloud documents

TEST(SessionDocumentMapping, FieldsTypesAndSkippedDocuments) {
    ScopedLogCapture logs;
    session_list_projection::SessionDocumentContext context;
    context.uid = QStringLiteral("me");
    // Only t1 has a local topic, with the id 4. Every other topic is unknown on this device.
    context.topics = LocalTopicIdsTwin::answering([](const QString &topic) -> std::optional<qint64> {
        return topic == "t1" ? std::optional<qint64>(4) : std::nullopt;
    });
    // One document with many awkward fields: a fractional duration, an empty transcript beside a
    // temporary one, blank texts, a switch stored as text, a custom type id without its snapshot,
    // and a start time that cannot be read.
    Map data{{"duration", Value(61.8)},
             {"transcript", Value(QString())},
             {"tempTranscript", Value(QStringLiteral("  spoken words "))},
             {"topicId", Value(QStringLiteral("t1"))},
             {"webConversations", Value(firebase::Array{Value(QStringLiteral("x"))})},
             {"conversations", Value(QStringLiteral("  "))},
             {"cloudSyncEnabled", Value(QStringLiteral("true"))},
             {"speakerMap", Value(QStringLiteral("  "))},
             {"customSessionTypeId", Value(QStringLiteral("custom-1"))},
             {"endTime", Value(QStringLiteral("2024-05-03T10:00:00Z"))},
             {"startTime", Value(QStringLiteral("not a date"))}};
    const auto mapped = session_list_projection::mapFirestoreSessionDocument(data, QStringLiteral("doc-1"), context);
    ASSERT_TRUE(mapped);
    const Json &m = *mapped;
    // A cloud document has no local row yet, so its document id stands in both id fields.
    EXPECT_EQ(m["id"], "doc-1");
    EXPECT_EQ(m["firestore_id"], "doc-1");
    // The fraction is cut off and not rounded: 61.8 gives 61.
    EXPECT_EQ(m["duration"], 61);
    // The transcript is empty, so the temporary one is used, with the spaces around it removed.
    EXPECT_EQ(m["transcript"], "spoken words");
    EXPECT_EQ(m["topic_id"], 4);
    EXPECT_EQ(m["topicId"], "t1");
    // The same fact in two spellings, a boolean for the session map and 0 or 1 for the column.
    // Both have to agree.
    EXPECT_EQ(m["hasModernChat"], true);
    EXPECT_EQ(m["has_modern_chat"], 1);
    // The field holds the text "true" and not a boolean. Only a real boolean true counts as on, so
    // the mapping keeps the session's sync off when in doubt.
    EXPECT_EQ(m["cloudSyncEnabled"], false);
    // Blank text is no speaker map, so the key is left out. Writing it as an empty value could
    // wipe names that a row already has.
    EXPECT_FALSE(m.contains("speaker_map"));
    EXPECT_FALSE(m.contains("customSessionTypeId"));  // an id without a snapshot
    EXPECT_EQ(m["user_id"], "me");
    // The start time "not a date" is replaced by another time of the document, here endTime, so
    // the session still has a place in the list.
    EXPECT_TRUE(logs->contains("Session doc-1 has no usable startTime; using endTime/updatedAt"));

    // Topic ids that are not text skip the document instead of ending the whole pass.
    Map odd{{"topicId", Value(qint64(12))}};
    // No value tells the caller to leave this document out and go on with the next one.
    EXPECT_FALSE(session_list_projection::mapFirestoreSessionDocument(odd, QStringLiteral("doc-2"), context));
    EXPECT_TRUE(logs->contains("Skipping cloud session doc-2"));
    EXPECT_FALSE(session_list_projection::mapFirestoreSessionDocument(std::nullopt, QStringLiteral("doc-3"), context));
    EXPECT_TRUE(logs->contains("Firestore session doc-3 returned null data"));

    // The topic t1 would resolve to 4, as above. Because the document names an organisation, the
    // local id stays null and the team's topic is not mixed up with a local one.
    Map team{{"topicId", Value(QStringLiteral("t1"))}, {"topicOrgId", Value(QStringLiteral("org"))}};
    const auto teamMap = session_list_projection::mapFirestoreSessionDocument(team, QStringLiteral("doc-4"), context);
    ASSERT_TRUE(teamMap);
    EXPECT_TRUE((*teamMap)["topic_id"].is_null());
    EXPECT_EQ((*teamMap)["topicOrgId"], "org");
}

// A cloud session's to-dos carry the ticks kept in its per-to-do state: a tick of a cloud-only
// session is written there only, so the array alone would show it undone when the session reopens.
TEST(SessionDocumentMapping, ToDosCarryTheCloudStateOfEachToDo) {
    session_list_projection::SessionDocumentContext context;
    context.uid = QStringLiteral("me");
    // Topics play no part here, so every lookup finds nothing.
    context.topics = LocalTopicIdsTwin::answering([](const QString &) -> std::optional<qint64> { return std::nullopt; });
    // Each to-do starts as not done, so a completed one in a result can only come from the state.
    const auto todo = [](const char *id) { return Value(Map{{"id", Value(QString::fromLatin1(id))}, {"completed", Value(false)}}); };
    const Value list(firebase::Array{todo("t1"), todo("t2")});
    const struct {
        const char *name;
        Map data;
        // The result may be a list, a JSON string that contains a list, or null. The comparison
        // includes the type, so a list stored as text must not come back parsed.
        Json want;
    } cases[] = {
        {"a tick in the state wins over the array",
         Map{{"user_todos", list}, {"todo_state", Value(Map{{"t2", Value(Map{{"completed", Value(true)}})}})}},
         Json::parse(R"([{"id":"t1","completed":false},{"id":"t2","completed":true}])")},
        {"without a state the array stands", Map{{"user_todos", list}}, Json::parse(R"([{"id":"t1","completed":false},{"id":"t2","completed":false}])")},
        {"a state that is not a map is ignored", Map{{"user_todos", list}, {"todo_state", Value(QStringLiteral("x"))}},
         Json::parse(R"([{"id":"t1","completed":false},{"id":"t2","completed":false}])")},
        // The live upload stores the list as JSON text: the tick is laid over it, and it stays text.
        {"a list stored as JSON text takes the state and stays text",
         Map{{"user_todos", Value(QStringLiteral(R"([{"id":"t1","completed":false},{"id":"t2","completed":false}])"))},
             {"todo_state", Value(Map{{"t2", Value(Map{{"completed", Value(true)}})}})}},
         Json(R"([{"id":"t1","completed":false},{"id":"t2","completed":true}])")},
        {"text that is not a list stays as it is",
         Map{{"user_todos", Value(QStringLiteral("[{"))}, {"todo_state", Value(Map{{"t1", Value(Map{{"completed", Value(true)}})}})}},
         Json("[{")},
        {"no list gives none", Map{{"todo_state", Value(Map{{"t1", Value(Map{{"completed", Value(true)}})}})}}, Json()},
    };
    for (const auto &c : cases) {
        const auto mapped = session_list_projection::mapFirestoreSessionDocument(c.data, QStringLiteral("doc"), context);
        ASSERT_TRUE(mapped) << c.name;
        // In the first case t2 is done in the state and open in the array, and the state decides.
        // t1 has no state and keeps the array's value.
        EXPECT_EQ((*mapped)["user_todos"], c.want) << c.name;
    }
}

// A cloud number past the integer range is held to it (NaN gives 0) instead of reaching an
// undefined conversion; whole and fractional numbers within it keep their truncation.
TEST(SessionDocumentMapping, NumbersPastTheIntegerRangeAreHeldToIt) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const struct {
        Value value;
        qint64 expected;
    } cases[] = {
        {Value(7e32), kMax},
        {Value(-7e32), kMin},
        {Value(9223372036854775808.0), kMax},
        {Value(std::numeric_limits<double>::infinity()), kMax},
        {Value(std::numeric_limits<double>::quiet_NaN()), 0},
        {Value(-61.8), -61},
        {Value(qint64(kMax)), kMax},
    };
    session_list_projection::SessionDocumentContext context;
    context.uid = QStringLiteral("me");
    context.topics = LocalTopicIdsTwin::answering([](const QString &) -> std::optional<qint64> { return std::nullopt; });
    for (const auto &c : cases) {
        // The value is printed as JSON in the trace, so a failure names the number that caused it.
        SCOPED_TRACE(testing::Message() << "duration " << session_list_projection::cloudValueToJson(c.value).dump());
        // The same number is put in two fields and sent through both mappers, because the list
        // projection and the full document convert it separately.
        const Map data{{"duration", c.value}, {"icloudAudioSizeBytes", c.value}};
        const auto mapped = session_list_projection::mapFirestoreSessionDocument(data, QStringLiteral("doc"), context);
        ASSERT_TRUE(mapped);
        EXPECT_EQ((*mapped)["duration"], c.expected);
        const Json listed = session_list_projection::mapSessionListProjection(data, QStringLiteral("doc"), context.uid);
        EXPECT_EQ(listed["duration"], c.expected);
        EXPECT_EQ(listed["icloudAudioSizeBytes"], c.expected);
    }
}

// Snapshot texts nested deeper than any real one are no snapshot in both mappers of a cloud
// session, instead of being followed down the stack; a real one still maps.
TEST(SessionDocumentMapping, SnapshotTextsNestedTooDeeplyAreNoSnapshot) {
    // Half a million opening and as many closing brackets: valid JSON, but nested so deeply that
    // code calling itself once per level would run out of stack.
    const std::string deep = R"({"customSessionTypeId":"c-9","notesOutline":)" + std::string(500000, '[') +
                             std::string(500000, ']') + "}";
    // A genuine snapshot also nests lists, here two levels deep, so a depth limit that is too
    // strict would fail on this text.
    const std::string real = R"({"customSessionTypeId":"c-9","name":"Standup","notesOutline":[["a"]]})";
    session_list_projection::SessionDocumentContext context;
    context.uid = QStringLiteral("me");
    context.topics = LocalTopicIdsTwin::answering([](const QString &) -> std::optional<qint64> { return std::nullopt; });
    for (const std::string &text : {deep, real}) {
        const bool usable = text == real;
        SCOPED_TRACE(usable ? "real snapshot" : "deep snapshot");
        const Value snapshot(QString::fromStdString(text));
        // The same text serves as both kinds of snapshot, so each reading path meets it.
        const Map data{{"customSessionTypeSnapshot", snapshot}, {"sessionContextSnapshot", snapshot}};
        const auto mapped = session_list_projection::mapFirestoreSessionDocument(data, QStringLiteral("doc"), context);
        // Only the snapshot is dropped. The session itself still maps, so one bad field does not
        // make it vanish from the list.
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->contains("customSessionTypeSnapshot"), usable);
        EXPECT_EQ(mapped->contains("session_context_snapshot"), usable);
        const Json listed = session_list_projection::mapSessionListProjection(data, QStringLiteral("doc"), context.uid);
        EXPECT_EQ(listed.contains("customSessionTypeSnapshot"), usable);
    }
}

// ---------------------------------------------------------------- the full session with its cloud copy

namespace {
// LiveStore with a Firebase client behind it that talks to the fake cloud. Use it where a test
// checks cloud documents. openLive keeps its scripted neighbours, so both sides can be controlled.
struct CloudLiveStore : LiveStore {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    // Declared last and therefore destroyed first, while the storage, the cloud and the virtual
    // clock it uses still exist.
    std::unique_ptr<firebase::FirebaseApp> app;

    CloudLiveStore() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        // The LiveStore constructor has already set a fixed uid. It is replaced by the id the
        // cloud gave the new user, since the document paths and the rows have to use the same one.
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
    }
};
}  // namespace

TEST(SessionHistoryReads, FullSessionFillsASparseRowFromTheCloudAndKeepsAWrittenOne) {
    CloudLiveStore f;
    auto &store = f.openLive();
    // This row has no transcript and no recap. The next one has a transcript, and a recap that is
    // empty but not NULL.
    const qint64 sparse = f.insert(f.uid, "s-sparse");
    const qint64 written = f.insert(f.uid, "s-written", ", transcript, recap", ", 'local words', ''");
    // Both sessions get the same cloud content, so any difference in the results comes from the
    // local rows.
    for (const char *id : {"s-sparse", "s-written"}) {
        f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/" + id,
                            Map{{"transcript", Value(QStringLiteral("cloud words"))},
                                {"recap", Value(QStringLiteral("cloud recap"))},
                                {"title", Value(QStringLiteral("Cloud title"))},
                                {"userId", Value(f.uid)}});
    }

    const auto full = runTask(store.getFullSessionData(QVariant::fromValue(sparse), QStringLiteral("s-sparse")));
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)["transcript"], "cloud words");
    // The cloud's content is taken over, but the id stays the local one. Code that saves the
    // session later still finds the row.
    EXPECT_EQ((*full)["id"], sparse);
    EXPECT_EQ(f.row(sparse)["transcript"], "cloud words");
    EXPECT_EQ(f.row(sparse)["recap"], "cloud recap");

    const auto merged = runTask(store.getFullSessionData(QVariant::fromValue(written), QStringLiteral("s-written")));
    ASSERT_TRUE(merged);
    // The cloud's title is used for the returned session also when the row has its own transcript.
    // The guard concerns the long texts.
    EXPECT_EQ((*merged)["title"], "Cloud title");
    EXPECT_EQ(f.row(written)["transcript"], "local words");  // a row with a transcript gets no bodies
    // The recap stays empty although the cloud has one. The transcript decides for all the long
    // texts together, so local and cloud versions of one session are not mixed.
    EXPECT_EQ(f.row(written)["recap"], "");

    // No cloud id: the local row alone, no cloud read; neither: none.
    f.cloud.recordRequests();
    // Recording the requests begins just before this call, so the empty list below covers this
    // read and not the earlier ones.
    const auto localOnly = runTask(store.getFullSessionData(QVariant::fromValue(written), std::nullopt));
    ASSERT_TRUE(localOnly);
    EXPECT_EQ((*localOnly)["transcript"], "local words");
    EXPECT_TRUE(f.cloud.requestsTo("s-written").empty());
    EXPECT_FALSE(runTask(store.getFullSessionData(std::nullopt, std::nullopt)));
    // A cloud document that does not exist: the local map, nothing written.
    const qint64 lonely = f.insert(f.uid, "s-missing");
    // The cloud has no such document. The caller still gets the local session, and the row keeps
    // its NULL transcript.
    const auto missing = runTask(store.getFullSessionData(QVariant::fromValue(lonely), QStringLiteral("s-missing")));
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["id"], lonely);
    EXPECT_TRUE(f.row(lonely)["transcript"].is_null());
}

// ---------------------------------------------------------------- to-dos, cleaned transcripts, chat flag

TEST(SessionHistoryTodos, StoredFormsBecomeListsOfToDoMaps) {
    ScopedLogCapture logs;
    using C = SessionHistoryController;
    // Empty text, a single object and broken JSON all give no list. The last one is also logged,
    // since it means that stored text was damaged.
    EXPECT_FALSE(C::normalizeUserTodos(""));
    EXPECT_FALSE(C::normalizeUserTodos(R"({"id":"a"})"));
    // Entries that are not objects are dropped, the others keep their order. One stray 3 does not
    // cost the user the remaining to-dos.
    EXPECT_EQ(C::normalizeUserTodos(R"([{"id":"a"}, 3, "x", {"id":"b"}])").value(), Json::parse(R"([{"id":"a"},{"id":"b"}])"));
    EXPECT_FALSE(C::normalizeUserTodos("[oops"));
    EXPECT_TRUE(logs->contains("Failed to normalize user_todos"));
}

TEST(SessionHistoryTodos, LocalSessionWritesRowAndHeldSessionsButNotTheList) {
    ScopedLogCapture logs;
    CloudLiveStore f;
    f.cloudSync->enabled = false;
    auto &store = f.openLive();
    // The row itself permits the upload, so the disabled switch is the one thing that keeps the
    // to-dos on this device.
    const qint64 id = f.insert(f.uid, "s1", ", cloud_upload_allowed", ", 1");
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/s1", Map{{"userId", Value(f.uid)}});
    runTask(store.loadSessions());
    // The held sessions contain little more than their ids, so the to-dos found in them later must
    // come from the update.
    store.setSelectedSession(Json{{"id", id}, {"firestore_id", "s1"}});
    store.setCurrentSession(Json{{"id", id}});
    // The screens showing a held session are told of its new list.
    int selectedChanges = 0, currentChanges = 0;
    QObject::connect(&store, &SessionHistoryController::selectedSessionChanged, [&] { ++selectedChanges; });
    QObject::connect(&store, &SessionHistoryController::currentSessionChanged, [&] { ++currentChanges; });
    const Json todos = Json::parse(R"([{"id":"t1","text":"Send notes"}])");

    runTask(store.updateUserTodos(QVariant::fromValue(id), todos));
    EXPECT_EQ(Json::parse(f.row(id)["user_todos"].get<std::string>()), todos);
    // In memory the list is held as text, in the same form as in the column. The row is parsed
    // before comparing, the held sessions are compared as text.
    EXPECT_EQ((*store.selectedSession())["user_todos"], todos.dump());
    EXPECT_EQ((*store.currentSession())["user_todos"], todos.dump());
    // Exactly one signal for each held session: none would leave a screen outdated, and two would
    // make it rebuild twice.
    EXPECT_EQ(selectedChanges, 1);
    EXPECT_EQ(currentChanges, 1);
    EXPECT_TRUE(logs->contains("To-Do array stays local user_id=" + f.uid));
    // The document was created beforehand, so what is missing is the field and not the document.
    EXPECT_FALSE(f.cloud.document("(default)", "users/" + f.uid + "/sessions/s1")->contains(u"user_todos"));

    f.cloudSync->enabled = true;
    // The same call with the switch on reaches the cloud. This proves that the earlier absence
    // came from the switch.
    runTask(store.updateUserTodos(QVariant::fromValue(id), todos));
    EXPECT_TRUE(f.cloud.document("(default)", "users/" + f.uid + "/sessions/s1")->contains(u"user_todos"));
    ASSERT_EQ(store.sessions().size(), 1u);
    // The list entries carry no to-dos, also after a successful write. They belong to the row and
    // the held sessions.
    EXPECT_FALSE(store.sessions().front().contains("user_todos"));
}

TEST(SessionHistoryTodos, ExportMarkTouchesOnlyThatTodoOfACloudOnlySession) {
    CloudLiveStore f;
    auto &store = f.openLive();
    // No local row is inserted for this session, so the cloud array is the only place where the
    // mark can go.
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/cloud-only",
                        Map{{"userId", Value(f.uid)},
                            {"user_todos", Value(firebase::Array{Value(Map{{"id", Value(QStringLiteral("t1"))}}),
                                                                 Value(Map{{"id", Value(QStringLiteral("t2"))}})})}});
    // The list passed in is empty and the third argument names the to-do that was exported. The
    // store has to change that one entry in the cloud's own array. Writing the empty list would
    // delete both to-dos.
    runTask(store.updateUserTodos(QVariant(QStringLiteral("cloud-only")), Json::array(), QStringLiteral("t2")));
    const auto doc = f.cloud.document("(default)", "users/" + f.uid + "/sessions/cloud-only");
    const auto list = doc->value(u"user_todos").array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].map().contains(u"is_exported"));
    EXPECT_TRUE(list[1].map().value(u"is_exported").toBool());
}

TEST(SessionHistoryTodos, ExportMarkOfACloudOnlySessionKeepsTheTicksItsHeldSessionShows) {
    // The cloud array keeps the completion of its last whole write; later ticks live in todo_state.
    CloudLiveStore f;
    auto &store = f.openLive();
    const auto todo = [](const char *id) { return Value(Map{{"id", Value(QString::fromLatin1(id))}, {"completed", Value(false)}}); };
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/cloud-only",
                        Map{{"userId", Value(f.uid)},
                            {"user_todos", Value(firebase::Array{todo("t1"), todo("t2"), todo("t3")})},
                            {"todo_state", Value(Map{{"t1", Value(Map{{"completed", Value(true)}})}})}});
    // The selected session shows the merged state, with t1 done. It has no local id, since no row
    // exists.
    store.setSelectedSession(Json{{"firestore_id", "cloud-only"},
                                  {"user_todos", Json::parse(R"([{"id":"t1","completed":true},{"id":"t2","completed":false},
                                                                 {"id":"t3","completed":false}])")}});
    // Looks a to-do up by id in the held session. If it is gone the test fails with its name, so a
    // lost entry is not mistaken for an open one.
    const auto completedIn = [&store](const char *id) {
        for (const Json &t : (*store.selectedSession())["user_todos"])
            if (t.value("id", "") == id) return t.value("completed", false);
        ADD_FAILURE() << id << " is gone";
        return false;
    };

    int selectedChanges = 0;
    QObject::connect(&store, &SessionHistoryController::selectedSessionChanged, [&] { ++selectedChanges; });

    // The export marks t2 and reads the cloud array on the way. The held session must take the
    // mark without also taking over the array's older value for t1.
    runTask(store.updateUserTodos(QVariant(QStringLiteral("cloud-only")), Json::array(), QStringLiteral("t2")));
    EXPECT_EQ(selectedChanges, 1) << "the screens showing the session are told of the mark";
    EXPECT_TRUE(completedIn("t1")) << "the tick made on another device still shows after the export";
    EXPECT_EQ((*store.selectedSession())["user_todos"][1].value("is_exported", false), true);

    // The next tick lays its change onto what the held session holds, and the screens reread it.
    runTask(store.setTodoCompletion(QVariant(QStringLiteral("cloud-only")), QStringLiteral("t3"), true));
    // t3 was ticked last and t1 before it. Both have to show, so the tick was added to the held
    // list and did not replace it with the array.
    EXPECT_TRUE(completedIn("t1"));
    EXPECT_TRUE(completedIn("t3"));
}

TEST(SessionHistoryCleanedTranscript, StaleSourceWritesNothingAndAnOversizedPairStaysWholeLocally) {
    ScopedLogCapture logs;
    CloudLiveStore f;
    auto &store = f.openLive();
    // These are the segments the row holds. The save is given the segments the cleaning started
    // from, and the two are compared.
    const std::string turns = segments({{0, "hello"}, {1, "hi"}});
    const qint64 id = f.insert(f.uid, "s1", ", transcript, transcript_segments, cloud_upload_allowed", ", 'hello hi', '" + turns + "', 1");
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/s1", Map{{"userId", Value(f.uid)}});
    runTask(store.loadSessions());

    // The transcript changed while it was being cleaned.
    const auto stale = runTask(store.saveCleanedTranscript(QVariant::fromValue(id), QStringLiteral("Hello."), QString::fromStdString(turns),
                                                           QString::fromStdString(segments({{0, "older"}}))));
    // An empty answer tells the caller that nothing was saved. The source passed in was a single
    // turn, "older", and not the two turns now in the row.
    EXPECT_EQ(stale, QString());
    EXPECT_TRUE(f.row(id)["cleaned_transcript"].is_null());

    // A pair over the cloud budget: the row and memory keep the segments, the cloud copy goes flat.
    const QString big(600'000, u'x');
    // The text appears in the flat transcript and again inside the segments, so the pair has more
    // than 1,200,000 characters. Firestore allows about 1 MiB for a whole document, which the flat
    // text alone stays under.
    const QString bigSegments = QString::fromStdString(Json::array({{{"speakerId", 0}, {"text", big.toStdString()}}}).dump());
    const auto saved = runTask(store.saveCleanedTranscript(QVariant::fromValue(id), big, bigSegments, QString::fromStdString(turns)));
    // The answer is the segments text that was saved locally, so the caller can show the labelled
    // version although the cloud got less.
    EXPECT_EQ(saved, bigSegments);
    EXPECT_EQ(f.row(id)["cleaned_transcript_segments"], bigSegments.toStdString());
    EXPECT_TRUE(logs->contains("Transcript cleanup saved flat-only: combined size budget"));
    const auto doc = f.cloud.document("(default)", "users/" + f.uid + "/sessions/s1");
    // The flat text arrives in full. Nothing is cut off to make the pair fit, the segments are
    // left out instead.
    EXPECT_EQ(doc->value(u"cleanedTranscript").toString().size(), big.size());
    EXPECT_FALSE(doc->contains(u"cleanedTranscriptSegments"));
    ASSERT_EQ(store.sessions().size(), 1u);
    // The list carries only the fact that a cleaned transcript exists, and not the text.
    EXPECT_EQ(store.sessions().front()["has_cleaned_transcript"], true);

    // A cloud-only session that may not be uploaded: an error, nothing written.
    f.cloudSync->enabled = false;
    // Nothing can be kept locally for a session without a row, and the cloud may not be written.
    // Throwing tells the caller that the cleaned text was not saved anywhere, which a quiet return
    // would hide.
    EXPECT_THROW(runTask(store.saveCleanedTranscript(QVariant(QStringLiteral("cloud-only")), QStringLiteral("x"), std::nullopt, std::nullopt)),
                 std::logic_error);
}

TEST(SessionHistoryChatFlag, MarksTheRowAndMatchingEntriesEvenWithoutARow) {
    LiveStore f;
    auto &store = f.openLive();
    const qint64 id = f.insert(f.uid, "s1");
    runTask(store.loadSessions());
    // The session is named by its cloud id alone. The row gets 1, and the list entry gets the
    // boolean spelling without a new load.
    runTask(store.markSessionAsModernChat(QStringLiteral("s1"), std::nullopt));
    EXPECT_EQ(f.row(id)["has_modern_chat"], 1);
    ASSERT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(store.sessions().front()["hasModernChat"], true);
    // No row has this cloud id, and the held session's id is not a number. The match by cloud id
    // has to be enough to set the mark in memory.
    store.setCurrentSession(Json{{"id", "other"}, {"firestore_id", "no-row"}});
    runTask(store.markSessionAsModernChat(QStringLiteral("no-row"), std::nullopt));
    EXPECT_EQ((*store.currentSession())["hasModernChat"], true);
}

// ---------------------------------------------------------------- exports, attached audio, owner rows

TEST(SessionHistoryExport, HighlightsCarryTheirSessionOrStandIns) {
    LiveStore f;
    auto &store = f.openLive();
    const qint64 own = f.insert(f.uid, "c-own");
    // Three highlights: one of the user on a known session, one of the user on session 4242, which
    // has no row, and one of user-b that points to the user's own session.
    for (const auto &[session, owner] : {std::pair<qint64, const char *>{own, "user-a"}, {4242, "user-a"}, {own, "user-b"}}) {
        SQLite::Statement h(store.database(),
                            "INSERT INTO highlights(session_id, user_id, timestamp, time_index, raw_quote, cleaned_quote, title, "
                            "main_idea, ai_insight, created_at) VALUES (?, ?, '00:01', 1, 'q', 'q', 't', 'm', 'i', '2024-05-01')");
        h.bind(1, static_cast<int64_t>(session));
        h.bind(2, owner);
        h.exec();
    }
    const auto rows = runTask(store.getAllHighlightsForExport());
    // The two highlights of the user are exported. The owner of the highlight decides, not the
    // owner of the session it points to.
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, Json> bySession;
    // The key is the session's cloud id where the row has one, here c-own. Otherwise it is the
    // local id as text, here 4242.
    for (const Json &row : rows) bySession[row["sessionId"].get<std::string>()] = row;
    ASSERT_TRUE(bySession.count("c-own"));
    EXPECT_EQ(bySession["c-own"]["sessionTitle"], "Planning");
    ASSERT_TRUE(bySession.count("4242"));
    EXPECT_EQ(bySession["4242"]["sessionTitle"], "Unknown Session");
    // A session that cannot be found still gets a date, so the export does not have to deal with
    // an empty one.
    EXPECT_FALSE(bySession["4242"]["sessionDate"].get<std::string>().empty());
}

TEST(SessionHistoryExport, CloudPullBeforeAnExportSkipsSyncOffSessionsAndHonoursTheSwitch) {
    ScopedLogCapture logs;
    CloudLiveStore f;
    auto &store = f.openLive();
    const QString sessions = "users/" + f.uid + "/sessions/";
    // The topic id local_7 is what the cloud holds for a topic that exists only on a device. The
    // pull by topic below has to build the same key from the number 7.
    f.cloud.putDocument("(default)", sessions + "pulled",
                        Map{{"userId", Value(f.uid)}, {"title", Value(QStringLiteral("Pulled"))}, {"topicId", Value(QStringLiteral("local_7"))},
                            {"startTime", Value(QStringLiteral("2024-05-01T10:00:00Z"))}, {"transcript", Value(QStringLiteral("w"))}});
    // This session carries its own switch, set to off. It has no topic, so the pull of all
    // sessions is the one that puts the switch to the test.
    f.cloud.putDocument("(default)", sessions + "private",
                        Map{{"userId", Value(f.uid)}, {"cloudSyncEnabled", Value(false)}, {"startTime", Value(QStringLiteral("2024-05-02T10:00:00Z"))}});
    // Counts rows by cloud id, so a second pull that inserted a duplicate would show as 2.
    const auto count = [&](const char *id) {
        SQLite::Statement q(store.database(), "SELECT COUNT(*) FROM sessions WHERE firestore_id = ?");
        q.bind(1, id);
        q.executeStep();
        return q.getColumn(0).getInt();
    };

    // With the general switch off the pull ends before it writes anything, and the export goes on
    // with what is on the device.
    f.cloudSync->enabled = false;
    runTask(store.syncAllCloudSessionsForExport());
    EXPECT_EQ(count("pulled"), 0);
    EXPECT_TRUE(logs->contains("Cloud sync disabled, skipping cloud session sync for export"));

    f.cloudSync->enabled = true;
    // There is no cloud topic id, so the local id is passed alone.
    runTask(store.syncCloudSessionsByTopicForExport(std::nullopt, 7));  // the key of a local-only topic
    EXPECT_EQ(count("pulled"), 1);
    EXPECT_EQ(count("private"), 0);
    // The second pull meets a session that is already here. The count has to stay at 1, so the
    // existing row is reused.
    runTask(store.syncAllCloudSessionsForExport());
    EXPECT_EQ(count("pulled"), 1);
    EXPECT_EQ(count("private"), 0);
    EXPECT_TRUE(logs->contains("Cloud session sync for export complete"));
}

TEST(SessionHistoryExport, AttachedAudioNeverReplacesAnExistingRecording) {
    LiveStore f;
    QStandardPaths::setTestModeEnabled(true);
    // The service is reset after the test mode is switched on, so that a path it may have resolved
    // earlier is not used here.
    PathService::instance().resetForTesting();
    auto &store = f.openLive();
    const QString source = f.dir.filePath("import.wav");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    const QString present = f.dir.filePath("present.wav");
    // A real copy is needed. The store has to find the file on disk to treat the recording as
    // present.
    QFile(source).copy(present);
    const qint64 kept = f.insert(f.uid, "", ", audio_file_path", ", '" + present.toStdString() + "'");
    // This row names a file that is not there. Such a row counts as having no recording, so new
    // audio may be attached to it.
    const qint64 gone = f.insert(f.uid, "", ", audio_file_path", ", '/nowhere/gone.wav'");
    const qint64 foreign = f.insert("user-b", "");

    // No value means that nothing was attached. The row still names its own recording.
    EXPECT_EQ(runTask(store.attachAudioForSession(kept, source)), std::nullopt);
    EXPECT_EQ(f.row(kept)["audio_file_path"], present.toStdString());
    EXPECT_EQ(runTask(store.attachAudioForSession(foreign, source)), std::nullopt);
    const auto attached = runTask(store.attachAudioForSession(gone, source));
    ASSERT_TRUE(attached);
    // The returned path, not the source path, is checked on disk and compared with the row, so all
    // three have to agree.
    EXPECT_TRUE(QFile::exists(*attached));
    EXPECT_EQ(f.row(gone)["audio_file_path"], attached->toStdString());
    QFile::remove(*attached);
    QStandardPaths::setTestModeEnabled(false);
    // The order matters: the attached file is removed by its full path, then the test mode ends,
    // and last the service is reset so that later tests resolve the normal locations.
    PathService::instance().resetForTesting();
}

TEST(SessionHistoryExport, OwnerRowForAttachmentsIsInsertedOnceAndOnlyForTheUser) {
    CloudLiveStore f;
    auto &store = f.openLive();
    // The callbacks let a test say what the store is told at the moment it asks. The first
    // argument of ensureOwnedSessionForAttachment stops the call when it answers yes.
    const auto yes = [] { return true; };
    const auto no = [] { return false; };
    // The session's own sync is off in the cloud data. The new row must carry that over as
    // cloud_upload_allowed = 0.
    const Map data{{"userId", Value(f.uid)}, {"title", Value(QStringLiteral("Photo session"))}, {"cloudSyncEnabled", Value(false)}};

    const auto first = runTask(store.ensureOwnedSessionForAttachment(no, QStringLiteral("photo-1"), yes, f.uid, data));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->inserted);
    EXPECT_EQ(f.row(first->localId)["cloud_upload_allowed"], 0);
    // The same request again finds the row made before. inserted is false then, so the caller
    // knows that the row is not its own to remove if the attachment fails.
    const auto second = runTask(store.ensureOwnedSessionForAttachment(no, QStringLiteral("photo-1"), yes, f.uid, data));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->inserted);
    EXPECT_EQ(second->localId, first->localId);

    // The document names another owner than the signed-in user, so no row may be made for it.
    const Map foreign{{"userId", Value(QStringLiteral("someone-else"))}};
    EXPECT_FALSE(runTask(store.ensureOwnedSessionForAttachment(no, QStringLiteral("photo-2"), yes, f.uid, foreign)));
    EXPECT_FALSE(runTask(store.ensureOwnedSessionForAttachment(yes, QStringLiteral("photo-3"), yes, f.uid, data)));  // fenced
    // A slash separates the parts of a Firestore path, so a/b cannot be the id of one document.
    EXPECT_FALSE(runTask(store.ensureOwnedSessionForAttachment(no, QStringLiteral("a/b"), yes, f.uid, data)));
    // Still the single row from the first call, so none of the three refusals left anything
    // behind.
    EXPECT_EQ(store.database().execAndGet("SELECT COUNT(*) FROM sessions").getInt(), 1);

    // The removal asks its callback first. With no the row stays, with yes it goes, which allows a
    // prepared row to be kept once something depends on it.
    runTask(store.removePreparedSessionForAttachment(first->localId, QStringLiteral("photo-1"), no, f.uid));
    EXPECT_FALSE(f.row(first->localId).is_null());
    runTask(store.removePreparedSessionForAttachment(first->localId, QStringLiteral("photo-1"), yes, f.uid));
    EXPECT_TRUE(f.row(first->localId).is_null());
}

// ---------------------------------------------------------------- several, cloud-only and all sessions

TEST(SessionHistoryDeletion, AudioQuestionOnlyForManagedRecordingsThenEachSessionInTurn) {
    ScopedLogCapture logs;
    LiveStore f;
    QStandardPaths::setTestModeEnabled(true);
    auto &store = f.openLive();
    const QString storage = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/audio";
    QDir().mkpath(storage);
    const QString managed = storage + "/to-delete.wav";
    {
        QFile file(managed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    // One recording outside the App's storage and one inside it. The question about the audio
    // arises only for the second.
    const qint64 a = f.insert(f.uid, "", ", audio_file_path", ", '/outside/a.wav'");
    const qint64 b = f.insert(f.uid, "", ", audio_file_path", ", '" + managed.toStdString() + "'");

    // Only external recordings: nobody is asked.
    EXPECT_FALSE(runTask(store.resolveDeleteAudioPreference({a})));
    // A managed one without a screen to ask: kept.
    EXPECT_FALSE(runTask(store.resolveDeleteAudioPreference({a, b})));
    // Without a screen the store cannot ask, and it chooses the answer that loses nothing.
    EXPECT_TRUE(logs->contains("No context available for audio deletion dialog, keeping audio for sessions"));

    // Here the caller has already decided that the audio goes too. The hand-off declines for both
    // sessions, so the store deletes them itself.
    runTask(store.deleteSessionsWithConfirmation({a, b}, true, true));
    EXPECT_TRUE(f.row(a).is_null());
    EXPECT_TRUE(f.row(b).is_null());
    EXPECT_FALSE(QFile::exists(managed));
    ASSERT_EQ(f.handOffs.size(), 2u);
    // The order of the hand-offs is the order of the list given, so the sessions are handled one
    // after the other.
    EXPECT_EQ(f.handOffs[0].first, a);
    EXPECT_EQ(f.handOffs[1].first, b);
    QStandardPaths::setTestModeEnabled(false);
}

TEST(SessionHistoryDeletion, CloudOnlySessionGoesWithItsTombstoneAndLocalTwins) {
    CloudLiveStore f;
    auto &store = f.openLive();
    const QString root = "users/" + f.uid + "/";
    // A session has two cloud documents, the full one and the short one for the list. Both have to
    // go, or the session would come back through the one that was left.
    f.cloud.putDocument("(default)", root + "sessions/gone", Map{{"userId", Value(f.uid)}});
    f.cloud.putDocument("(default)", root + "sessionList/gone", Map{{"title", Value(QStringLiteral("Gone"))}});
    // The user's row and another user's row have the same cloud id. The deletion names only that
    // id, so the owner must narrow it down.
    const qint64 twin = f.insert(f.uid, "gone");
    const qint64 foreign = f.insert("user-b", "gone");
    store.setSelectedSession(Json{{"firestore_id", "gone"}});

    runTask(store.deleteFirestoreSessionOnly(QStringLiteral("gone")));
    EXPECT_FALSE(f.cloud.document("(default)", root + "sessions/gone"));
    EXPECT_FALSE(f.cloud.document("(default)", root + "sessionList/gone"));
    // The tombstone outlives the two documents. It lets another device learn that the session was
    // deleted and not merely absent.
    ASSERT_TRUE(f.cloud.document("(default)", root + "sessionDeletions/gone"));
    EXPECT_TRUE(f.row(twin).is_null());
    EXPECT_FALSE(f.row(foreign).is_null());
    // The selection held the deleted session by its cloud id alone, and it has to be dropped so
    // that no screen goes on showing it.
    EXPECT_FALSE(store.selectedSession());
    // The cloud took the deletion at once, so nothing is left to be repeated later.
    EXPECT_FALSE(store.isCloudDeletionPending("gone"));
}

TEST(SessionHistoryDeletion, AllSessionsOfAnAccountLeaveOtherAccountsAlone) {
    LiveStore f;
    auto &store = f.openLive();
    const qint64 own = f.insert(f.uid, "a");
    const qint64 foreign = f.insert("user-b", "b");
    // Notes about a session are also kept outside the database, in the preferences. They are set
    // here to show that deleting the rows takes them along.
    runTask(store.persistWhisperLabelAvailability(own, true));
    PreferencesStore::instance().setString(SpeakerFoldOrderStore::key(f.uid, own), QStringLiteral("[1,0]"));
    // The same kind of note for the other account. Its key holds the user and the local id, so a
    // deletion that cleared every such key would be noticed.
    PreferencesStore::instance().setString(SpeakerFoldOrderStore::key(QStringLiteral("user-b"), foreign), QStringLiteral("[0]"));
    store.database().exec("INSERT INTO topics(user_id, name, created_at, updated_at) VALUES ('user-a', 'Mine', 'x', 'x'), ('user-b', 'Theirs', 'x', 'x')");
    runTask(store.deleteAllSessions(f.uid));
    EXPECT_FALSE(PreferencesStore::instance().contains(SpeakerFoldOrderStore::key(f.uid, own)));
    EXPECT_TRUE(PreferencesStore::instance().contains(SpeakerFoldOrderStore::key(QStringLiteral("user-b"), foreign)));
    EXPECT_TRUE(f.row(own).is_null());
    EXPECT_FALSE(f.row(foreign).is_null());
    // Each account had one topic, so one must be left. Two would mean that topics were forgotten,
    // none that the owner was ignored.
    EXPECT_EQ(store.database().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 1);
    EXPECT_FALSE(PreferencesStore::instance().getBool(SessionHistoryController::whisperLabelsUnavailableKey(f.uid, own)));
    EXPECT_TRUE(store.sessions().empty());
}

// ---------------------------------------------------------------- sessions shared with the user

namespace {
// One entry as the sharing function returns it: the session and owner ids, the session's data, and
// the share's own map with the role. The role is the same for all, since the tests look at how it
// is carried along.
firebase::Value sharedElement(const char *id, const char *owner, const char *title) {
    return Value(Map{{"sessionId", Value(QString::fromLatin1(id))},
                     {"ownerId", Value(QString::fromLatin1(owner))},
                     {"data", Value(Map{{"title", Value(QString::fromLatin1(title))}, {"transcript", Value(QStringLiteral("w"))},
                                        {"startTime", Value(QStringLiteral("2024-05-01T10:00:00Z"))}})},
                     {"shareMeta", Value(Map{{"role", Value(QStringLiteral("viewer"))}})}});
}
}  // namespace

TEST(SessionHistorySharedSessions, SharedSessionsJoinTheListWithTheirOwnerAndBadAnswersAreOnlyLogged) {
    ScopedLogCapture logs;
    LiveStore f;
    // Three elements but two sessions, because sh-1 comes twice for the same owner.
    firebase::Array shares{sharedElement("sh-1", "owner-1", "First"), sharedElement("sh-2", "owner-2", "Second"),
                           sharedElement("sh-1", "owner-1", "First, later copy")};
    bool partial = false;
    // Set before openLive, which decides then whether to install it. shares and partial are
    // captured by reference, so changing partial later changes the next answer.
    f.sharedAnswer = [&] { return Value(Map{{"sessions", Value(shares)}, {"partial", Value(partial)}}); };
    auto &store = f.openLive();
    f.insert(f.uid, "own", ", transcript", ", 'mine'");

    // Collects the entries marked as shared, by cloud id. The user's own session is left out and
    // is covered by the count of the whole list.
    const auto shared = [&] {
        std::map<std::string, Json> byId;
        for (const Json &s : toJsonList(store.sessions())) {
            if (s.value("is_shared", false)) byId[s["firestore_id"].get<std::string>()] = s;
        }
        return byId;
    };
    runTask(store.loadSessions());
    auto entries = shared();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["sh-1"]["title"], "First, later copy");  // a later element with the same key wins
    EXPECT_EQ(entries["sh-1"]["owner_id"], "owner-1");
    // The entry's user_id is that of the owner and not of the reader, so statements bound to the
    // signed-in user do not take a share for one of the user's own sessions.
    EXPECT_EQ(entries["sh-1"]["user_id"], "owner-1");
    EXPECT_EQ(entries["sh-1"]["share_meta"]["role"], "viewer");
    ASSERT_FALSE(f.calls.empty());
    EXPECT_EQ(f.calls.back().first, "getSharedSessions");
    EXPECT_EQ(f.calls.back().second.map().value(u"limit").toInteger(), 100);
    EXPECT_EQ(store.sessions().size(), 3u);  // the user's own session too

    // The answer still holds both shares but says that it is incomplete. A share that is absent
    // from such an answer may still exist, so the store must not remove anything on its account.
    partial = true;
    runTask(store.loadSessions());
    EXPECT_TRUE(logs->contains("Skipped pruning shared sessions due to partial server response"));
    EXPECT_EQ(shared().size(), 2u);

    // A malformed answer adds nothing and is only logged; the user's own sessions stay.
    f.sharedAnswer = [] { return Value(Map{{"sessions", Value(firebase::Array{Value(QStringLiteral("junk"))})}}); };
    EXPECT_NO_THROW(runTask(store.loadSessions()));
    EXPECT_TRUE(logs->contains("getSharedSessions callable failed unexpectedly"));
    // One entry is left, the user's own. The shares of the earlier load are not carried into a
    // load whose answer could not be read.
    EXPECT_EQ(store.sessions().size(), 1u);
}

// The full read of a session the list shows as another user's share asks the sharing function for
// that owner's copy, with the listed share map when the answer brings none; a listed session of the
// user's own is never asked for.
TEST(SessionHistorySharedSessions, AFullReadOfAListedShareAsksItsOwnerAndKeepsTheListedShareMap) {
    LiveStore f;
    // This first answer fills the list, with the role viewer in the share's map.
    f.sharedAnswer = [] { return Value(Map{{"sessions", Value(firebase::Array{sharedElement("sh-1", "owner-1", "First")})}}); };
    auto &store = f.openLive();
    f.insert(f.uid, "own", ", transcript", ", 'mine'");
    runTask(store.loadSessions());
    ASSERT_EQ(store.sessions().size(), 2u);

    // The answer to the full read has a newer title and no shareMeta. The callable looks the
    // function up at each call, so replacing it here is enough.
    f.sharedAnswer = [] {
        const Value fresh(Map{{"sessionId", Value(QStringLiteral("sh-1"))},
                              {"ownerId", Value(QStringLiteral("owner-1"))},
                              {"data", Value(Map{{"title", Value(QStringLiteral("First, fresh"))}, {"transcript", Value(QStringLiteral("w"))}})}});
        return Value(Map{{"sessions", Value(firebase::Array{fresh})}});
    };
    const std::size_t callsBefore = f.calls.size();
    // No local id is passed, because a share has no row of the user. The list entry is what tells
    // the store who the owner is.
    const auto full = runTask(store.getFullSessionData(std::nullopt, QStringLiteral("sh-1")));
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)["title"], "First, fresh");
    EXPECT_EQ((*full)["share_meta"], (Json{{"role", "viewer"}})) << "the listed share map stands in";
    // Exactly one further call, with both the session id and the owner id. The session id alone
    // would not be enough, since two owners may use the same one.
    ASSERT_EQ(f.calls.size(), callsBefore + 1);
    EXPECT_EQ(f.calls.back().second.map().value(u"sessionId").toString(), QStringLiteral("sh-1"));
    EXPECT_EQ(f.calls.back().second.map().value(u"ownerId").toString(), QStringLiteral("owner-1"));

    // This session is in the list too, but as the user's own. The read by cloud id gives nothing
    // here, and it must not fall back on the sharing function.
    EXPECT_FALSE(runTask(store.getFullSessionData(std::nullopt, QStringLiteral("own"))));
    EXPECT_EQ(f.calls.size(), callsBefore + 1) << "the user's own session is not asked of the sharing function";
}

// Two owners share sessions of the same cloud id, and one of them shares an id the user owns too:
// each share is its own entry, known by owner and id, and the user's own session stays theirs.
TEST(SessionHistorySharedSessions, SharesAreKnownByOwnerAndIdAndNeverTakeTheUsersOwnSession) {
    CloudLiveStore f;
    // The sharing functions run inside the fake cloud, so its share documents decide the answers
    // instead of a scripted list.
    f.cloud.installDevelopmentFunctions();
    // Set before openLive, so it is used in place of a scripted answer. It passes the name and the
    // data on to the Firebase client, and the whole way of a call is exercised.
    f.callFunction = [&f](QString name, firebase::Value data) -> QCoro::Task<firebase::Value> {
        co_return co_await f.app->functions().httpsCallable(name).call(std::move(data));
    };
    auto &store = f.openLive();
    const qint64 own = f.insert(f.uid, "same-id", ", transcript", ", 'mine'");
    // The user's own session is in the cloud in both its forms, like a synced one. Its id,
    // same-id, is later used by another owner as well.
    for (const char *collection : {"sessions", "sessionList"})
        f.cloud.putDocument("(default)", "users/" + f.uid + "/" + collection + "/same-id",
                            Map{{"title", Value(QStringLiteral("Planning"))}, {"userId", Value(f.uid)}, {"startTime", Value(firebase::Timestamp::now())}});
    // A share needs two documents: the session in the owner's own tree, and a record that gives
    // this user access to it. The title is written to both.
    const auto share = [&](const char *shareId, const char *owner, const char *sessionId, const char *title) {
        f.cloud.putDocument("(default)", QStringLiteral("users/%1/sessions/%2").arg(owner, sessionId),
                            Map{{"title", Value(QString::fromUtf8(title))}, {"transcript", Value(QStringLiteral("words"))}});
        f.cloud.putDocument("(default)", QStringLiteral("shares/") + shareId,
                            Map{{"ownerId", Value(QString::fromLatin1(owner))}, {"sharedWithUserId", Value(f.uid)},
                                {"type", Value(QStringLiteral("session"))}, {"targetId", Value(QString::fromLatin1(sessionId))},
                                {"active", Value(true)}, {"meta", Value(Map{{"title", Value(QString::fromUtf8(title))}})}});
    };
    // shared-id comes from two owners, and owner-x also shares a same-id. With the user's own
    // session that makes four entries from just two different ids.
    share("s1", "owner-x", "shared-id", "From X");
    share("s2", "owner-y", "shared-id", "From Y");
    share("s3", "owner-x", "same-id", "X's copy");

    // Gives the list as a map from owner and cloud id to title. Two entries with the same key
    // would fall together in it, which is why the size of the list is checked next to it.
    const auto listed = [&] {
        std::map<std::pair<std::string, std::string>, std::string> byKey;  // (owner or "own", cloud id) -> title
        for (const Json &s : toJsonList(store.sessions())) {
            const std::string owner = s.value("is_shared", false) ? s.value("owner_id", "") : std::string("own");
            byKey[{owner, s.value("firestore_id", "")}] = s.value("title", "");
        }
        return byKey;
    };
    const std::map<std::pair<std::string, std::string>, std::string> all = {{{"own", "same-id"}, "Planning"},
                                                                            {{"owner-x", "same-id"}, "X's copy"},
                                                                            {{"owner-x", "shared-id"}, "From X"},
                                                                            {{"owner-y", "shared-id"}, "From Y"}};
    runTask(store.loadSessions());
    EXPECT_EQ(listed(), all);
    // Four keys and four entries, so no share was listed twice.
    EXPECT_EQ(store.sessions().size(), 4u);
    // A second load replaces each share by its own copy.
    runTask(store.loadSessions());
    EXPECT_EQ(listed(), all);
    // A session of the user's own with a shared id, synced from another device, joins beside the shares.
    for (const char *collection : {"sessions", "sessionList"})
        f.cloud.putDocument("(default)", "users/" + f.uid + "/" + collection + "/shared-id",
                            Map{{"title", Value(QStringLiteral("Own later"))}, {"userId", Value(f.uid)}, {"duration", Value(12.0)},
                                {"startTime", Value(firebase::Timestamp::now())}});
    auto withOwn = all;
    withOwn[{"own", "shared-id"}] = "Own later";
    // No load is started here. The new session has to arrive through the list's listener while the
    // virtual clock moves on.
    EXPECT_TRUE(spinUntil([&] {
        f.clock->advance(std::chrono::milliseconds(500));
        return listed().count({"own", "shared-id"}) > 0;
    }));
    // The own session is added under its own key, and both shares of the same id keep their
    // titles. A lookup by id alone would have overwritten one of them.
    EXPECT_EQ(listed(), withOwn);
    EXPECT_EQ(store.sessions().size(), 5u);

    // One owner's share ends: only that entry goes.
    f.cloud.putDocument("(default)", QStringLiteral("shares/s2"),
                        Map{{"ownerId", Value(QStringLiteral("owner-y"))}, {"sharedWithUserId", Value(f.uid)},
                            {"type", Value(QStringLiteral("session"))}, {"targetId", Value(QStringLiteral("shared-id"))},
                            {"active", Value(false)}});
    // The end of a share is noticed at the next load. The record was rewritten with active set to
    // false and not deleted.
    runTask(store.loadSessions());
    auto left = withOwn;
    // Only the entry of owner-y goes. The one of owner-x has the same cloud id and would be lost
    // if the pruning compared ids alone.
    left.erase({"owner-y", "shared-id"});
    EXPECT_EQ(listed(), left);
    // The user's own session is still listed as their own, and its row is untouched.
    const auto byLocal = std::find_if(store.sessions().begin(), store.sessions().end(),
                                      [&](const SessionListRow &s) { return s.value("id", Json()) == Json(own); });
    // The search went by the local row id, which tells the user's own same-id apart from the one
    // that owner-x shares.
    ASSERT_NE(byLocal, store.sessions().end());
    EXPECT_FALSE(byLocal->value("is_shared", false));
    EXPECT_EQ(f.row(own)["title"], "Planning");

    // Deleting the user's own cloud-only session of a shared id leaves the teammate's share of that id.
    EXPECT_EQ(runTask(store.deleteFirestoreSessionOnly(QStringLiteral("shared-id"))), SessionHistoryController::DeletionOutcome::deleted);
    // The deletion was given a cloud id and no owner. It has to mean the user's own session, so
    // the entry of owner-x with that id is still expected.
    left.erase({"own", "shared-id"});
    EXPECT_EQ(listed(), left);
}

// ---------------------------------------------------------------- speaker maps through the store

TEST(SessionHistorySpeakerMaps, AnUpdateReachesTheRowTheShownSessionsTheFollowerAndTheCloud) {
    CloudLiveStore f;
    auto &store = f.openLive();
    const std::string turns = segments({{0, "hello"}, {1, "hi"}});
    const qint64 id = f.insert(f.uid, "c1", ", transcript_segments, cloud_upload_allowed", ", '" + turns + "', 1");
    // A second session, selected below, which the update does not name. It shows that the change
    // stays with its target.
    const qint64 other = f.insert(f.uid, "c2");
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/c1", Map{{"userId", Value(f.uid)}});
    std::vector<std::pair<QString, Json>> followed;
    // Records what the store reports as explicit changes, in order. It keeps a pointer to the
    // test's vector, so the vector must outlive the store's use of it.
    struct Follower final : session_history::ExplicitSessionUpdates {
        std::vector<std::pair<QString, Json>> *heard;
        explicit Follower(std::vector<std::pair<QString, Json>> *list) : heard(list) {}
        void explicitSessionUpdate(const QString &cloudId, const Json &changes) override { heard->emplace_back(cloudId, changes); }
    };
    store.setExplicitSessionUpdates(std::make_shared<Follower>(&followed));
    // The current session is the one to be changed and the selected one is not, so both outcomes
    // are seen in a single update.
    store.setCurrentSession(Json{{"id", id}, {"firestore_id", "c1"}});
    store.setSelectedSession(Json{{"id", other}, {"firestore_id", "c2"}});

    const SpeakerMapTime when = *SessionSpeakerMap::parseTime(QStringLiteral("2024-05-01T10:00:00Z"));
    const SessionSpeakerMap result =
        runTask(store.applySpeakerMapUpdate(QStringLiteral("c1"), SpeakerMapUpdate::userRename(2, QStringLiteral("Lin"), when, {1, 2})));
    // The rename was for 2, yet the name is found for speaker 1. The map counts from 1 while the
    // segments count from 0, so their speakers 0 and 1 are the map's 1 and 2.
    EXPECT_EQ(result.resolveSpeakerId(1), QStringLiteral("Lin"));
    EXPECT_EQ(f.row(id)["speaker_map"], result.toJsonString());
    EXPECT_EQ((*store.currentSession())["speaker_map"], result.toJsonString());
    EXPECT_FALSE(store.selectedSession()->contains("speaker_map"));
    // One update gives one report. It carries the cloud id and the changed field alone, so a
    // follower can lay it over its own copy.
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].first, "c1");
    EXPECT_EQ(followed[0].second, (Json{{"speaker_map", result.toJsonString()}}));
    const auto doc = f.cloud.document("(default)", "users/" + f.uid + "/sessions/c1");
    // Both the document and the field are asserted, because the next check reads the field through
    // a pointer.
    ASSERT_TRUE(doc && doc->find(u"speakerMap"));
    // The cloud holds the map in Firestore's own value types. It is turned into JSON and decoded
    // first, so the two maps are compared by content and not by spelling.
    EXPECT_EQ(SessionSpeakerMap::tryDecode(session_list_projection::cloudValueToJson(*doc->find(u"speakerMap"))), result);
    EXPECT_EQ(runTask(store.readPersistedSpeakerMap(QVariant::fromValue(id))), result);

    // Signed out: the store's error reaches the caller.
    f.account->uid.clear();
    // The row still exists, so it is the absent user that makes the call fail. An error is better
    // here than an empty map, which would look like a session without names.
    EXPECT_THROW(runTask(store.applySpeakerMapUpdate(QVariant::fromValue(id), SpeakerMapUpdate::cloudSnapshot())), std::logic_error);
}

TEST(SessionHistorySpeakerMaps, ReadingTheFullSessionPushesLocalNamesTheCloudLacks) {
    CloudLiveStore f;
    auto &store = f.openLive();
    // The name comes from the user and carries a time, so it is one worth sending to the cloud.
    const SessionSpeakerMap named =
        SessionSpeakerMap::decode(Json(R"({"1":{"name":"Ada","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"}})"));
    const std::string turns = segments({{0, "hello"}});
    const qint64 id = f.insert(f.uid, "c1", ", transcript, transcript_segments, speaker_map, cloud_upload_allowed",
                               ", 'Speaker: hello', '" + turns + "', '" + named.toJsonString() + "', 1");
    const QString path = "users/" + f.uid + "/sessions/c1";
    // The cloud copy has the same transcript but no speaker map. The one difference between the
    // two sides is thus the names.
    f.cloud.putDocument("(default)", path, Map{{"userId", Value(f.uid)}, {"transcript", Value(QStringLiteral("Speaker: hello"))}});

    const auto full = runTask(store.getFullSessionData(QVariant::fromValue(id), QStringLiteral("c1")));
    ASSERT_TRUE(full);
    // The read itself must already give the local names. The cloud's lack of a map is not taken as
    // a wish to remove them.
    EXPECT_EQ(SessionSpeakerMap::tryDecode((*full)["speaker_map"]), named);
    // The names are sent after the read has returned, so the test waits for them. The clock is
    // flushed in each turn to let waiting work run, and the document is fetched anew each time.
    ASSERT_TRUE(spinUntil([&] {
        f.clock->flush();
        const auto doc = f.cloud.document("(default)", path);
        return doc && doc->find(u"speakerMap");
    }));
    const auto doc = f.cloud.document("(default)", path);
    // The names arrive with their source and time, since the whole map has to equal the local one
    // and not just the name in it.
    EXPECT_EQ(SessionSpeakerMap::tryDecode(session_list_projection::cloudValueToJson(*doc->find(u"speakerMap"))), named);
}
