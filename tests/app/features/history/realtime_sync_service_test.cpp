// Following a session that runs on another device: the mapping of its cloud document to the
// session views' names, the highlights it carries, and the follow service against the loopback
// cloud (start and stop with the remote flag, cloud changes published and passed to the store,
// a deleted session ending the follow, edits made here mirrored).
#include <QTimer>

#include "cloud_fixture.h"
#include "features/history/realtime_sync_service.h"
#include "support/log_capture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using rozi::test::ScopedLogCapture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Every case is mapped under the fixed id "s1", which is why each expected map opens with a
// firestore_id of "s1". Leaving out full means a partial document, where a missing field says
// nothing about the session.
Json mapped(const Map &document, bool full = false) { return RealtimeSyncService::mapRealtimeCloudSession("s1", document, full); }

}  // namespace

// ordered_json stores an object as a sequence of pairs, so equality also compares the order of the
// keys. An expected map has to list its keys in the order the mapping writes them, not merely hold
// the same ones.
TEST(FollowedSessionMapping, KeepsOnlyMeaningfulValuesUnderLocalNames) {
    // The full flag decides what an absent topic means. With only suggestedTopicId "t9" set, a
    // partial document writes just suggested_topic_id, while a full one also writes null to the
    // five topic keys, so a topic that was removed in the cloud is cleared locally too.
    struct Case {
        const char *name;
        Map document;
        bool full;
        Json expected;  // the whole map
    };
    const Timestamp start = Timestamp::fromMilliseconds(1'700'000'000'000LL);
    // The mapping gives the start time as local ISO text with milliseconds. The expected text is
    // computed here the same way, so the case holds in whatever time zone the test runs.
    const std::string startText = start.toDateTime().toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    // About as deep as a document of the cloud's largest size can nest.
    const QString deepContext = "{\"a\":" + QString(500'000, u'[') + QString(500'000, u']') + "}";
    // Where both spellings of a key are present, the camel-case one wins: deviceId "mac" beats
    // device_id "old". In the to-do case the 3 is dropped as it is no map, "a" stays false because
    // its state holds the text "yes" and not a bool, and "b" becomes true and gains its dueDate.
    // The deep context has matching brackets, 500,000 each way, so its depth alone makes it
    // unreadable, and the key is then left out instead of the whole mapping failing.
    const std::vector<Case> cases{
        {"interim text only", Map{{"transcript", Value("")}, {"tempTranscript", Value("so far")}}, false,
         Json{{"firestore_id", "s1"}, {"tempTranscript", "so far"}}},
        {"transcript with an emptied interim text", Map{{"transcript", Value("Hello.")}, {"tempTranscript", Value("")}}, false,
         Json{{"firestore_id", "s1"}, {"transcript", "Hello."}, {"tempTranscript", ""}}},
        {"empty values write nothing, false does",
         Map{{"title", Value("")}, {"recap", Value(nullptr)}, {"user_todos", Value(Array{})},
             {"calendarContext", Value(Map{})}, {"isActive", Value(false)}, {"cloudSyncEnabled", Value(false)}},
         false, Json{{"firestore_id", "s1"}, {"cloudSyncEnabled", false}, {"is_active", false}}},
        {"empty cleaned turns", Map{{"cleanedTranscriptSegments", Value(Array{})}}, false,
         Json{{"firestore_id", "s1"}, {"cleaned_transcript_segments", "[]"}}},
        {"partial document without a topic", Map{{"suggestedTopicId", Value("t9")}}, false,
         Json{{"firestore_id", "s1"}, {"suggested_topic_id", "t9"}}},
        {"full document without a topic", Map{{"suggestedTopicId", Value("t9")}}, true,
         Json{{"firestore_id", "s1"},
              {"topic_firestore_id", nullptr},
              {"topicId", nullptr},
              {"topic_org_id", nullptr},
              {"topicOrgId", nullptr},
              {"topic_id", nullptr},
              {"suggested_topic_id", "t9"}}},
        {"team topic", Map{{"topicId", Value("t1")}, {"topicOrgId", Value("o1")}, {"suggested_topic_id", Value("t9")}}, false,
         Json{{"firestore_id", "s1"},
              {"topic_org_id", "o1"},
              {"topicOrgId", "o1"},
              {"topic_id", nullptr},
              {"topic_firestore_id", "t1"},
              {"topicId", "t1"},
              {"suggested_topic_id", nullptr}}},
        {"modern chat as a flag", Map{{"hasModernChat", Value(true)}}, false,
         Json{{"firestore_id", "s1"}, {"has_modern_chat", 1}, {"hasModernChat", true}}},
        {"modern chat as a number", Map{{"has_modern_chat", Value(0)}}, false,
         Json{{"firestore_id", "s1"}, {"has_modern_chat", 0}, {"hasModernChat", false}}},
        {"speaker map that does not decode", Map{{"speakerMap", Value("not a map")}}, false, Json{{"firestore_id", "s1"}}},
        {"start time and device", Map{{"startTime", Value(start)}, {"deviceId", Value("mac")}, {"device_id", Value("old")}}, false,
         Json{{"firestore_id", "s1"}, {"device_id", "mac"}, {"date", startText}}},
        {"context snapshot as text", Map{{"sessionContextSnapshot", Value(R"( {"type":"topic","topicId":"t1"} )")}}, false,
         Json{{"firestore_id", "s1"}, {"session_context_snapshot", R"({"type":"topic","topicId":"t1"})"}}},
        {"no context snapshot", Map{{"session_context_snapshot", Value(" none ")}}, false,
         Json{{"firestore_id", "s1"}, {"session_context_snapshot", R"({"type":"none"})"}}},
        {"context snapshot text that is not JSON", Map{{"sessionContextSnapshot", Value("{type: none")}}, false, Json{{"firestore_id", "s1"}}},
        {"to-dos with their cloud state: the state wins and only to-do maps stay",
         Map{{"user_todos", Value(Array{Value(Map{{"id", Value("a")}, {"completed", Value(false)}}), Value(3),
                                         Value(Map{{"id", Value("b")}, {"completed", Value(false)}})})},
             {"todo_state", Value(Map{{"b", Value(Map{{"completed", Value(true)}, {"dueDate", Value("2024-06-01")}})},
                                      {"a", Value(Map{{"completed", Value("yes")}})}})}},
         false,
         Json{{"firestore_id", "s1"},
              {"user_todos", R"([{"id":"a","completed":false},{"id":"b","completed":true,"dueDate":"2024-06-01"}])"}}},
        {"to-dos stored as JSON text take their cloud state too",
         Map{{"user_todos", Value(R"([{"id":"a","completed":false},{"id":"b","completed":false}])")},
             {"todo_state", Value(Map{{"b", Value(Map{{"completed", Value(true)}})}})}},
         false, Json{{"firestore_id", "s1"}, {"user_todos", R"([{"id":"a","completed":false},{"id":"b","completed":true}])"}}},
        {"to-dos with a state that is not a map", Map{{"user_todos", Value(Array{Value(Map{{"id", Value("a")}})})}, {"todo_state", Value("x")}},
         false, Json{{"firestore_id", "s1"}, {"user_todos", R"([{"id":"a"}])"}}},
        {"context snapshot nested too deeply to read", Map{{"sessionContextSnapshot", Value(deepContext)}}, false,
         Json{{"firestore_id", "s1"}}},
    };
    for (const Case &c : cases) {
        // The failure message carries the case's name, and EXPECT lets the remaining cases run
        // after one has failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapped(c.document, c.full), c.expected);
    }
}

TEST(FollowedSessionHighlights, AMalformedHighlightIsSkippedAndTheOthersKept) {
    ScopedLogCapture logs;
    const Timestamp t = Timestamp::fromMilliseconds(1'700'000'000'000LL);
    // The highlight mixes spellings on purpose, time_index beside rawQuote, and both must be read.
    // It has no main idea, which has to come out as empty text and not as an error.
    const Map good{{"timestamp", Value(t)}, {"title", Value("Decision")}, {"time_index", Value(42)}, {"rawQuote", Value("we ship")}};
    const Map noTime{{"title", Value("Broken")}};
    const Map wrongType{{"timestamp", Value(t)}, {"timeIndex", Value("soon")}};

    const Highlight h = FirestoreSyncRepository::parseHighlight("h1", good, "s1");
    EXPECT_EQ(h.firestoreId, "h1");
    EXPECT_EQ(h.sessionFirestoreId, "s1");
    EXPECT_EQ(h.timeIndex, 42);
    EXPECT_EQ(h.rawQuote, "we ship");
    EXPECT_EQ(h.mainIdea, "");
    // The timestamp alone is enough for a highlight; a missing title gets the placeholder.
    EXPECT_EQ(FirestoreSyncRepository::parseHighlight("h4", Map{{"timestamp", Value(t)}}, "s1").title, "Untitled Highlight");
    // The parser reports a bad document by throwing, here for a missing timestamp and for a
    // timeIndex that is text. Skipping it and keeping the others is left to the caller, which the
    // follow test with a malformed highlight covers.
    for (const Map &bad : {noTime, wrongType}) EXPECT_THROW(FirestoreSyncRepository::parseHighlight("x", bad, "s1"), std::invalid_argument);
}

namespace {

// The active-session monitor as the follow service sees it.
class ScriptedMonitor : public QObject {
    Q_OBJECT
public:
    // No value stands for no active session at all, which is different from an active session that
    // is not remote.
    std::optional<QString> id;
    bool remote = false;
    // Both fields are stored before the signal goes out, so a slot that reads them back sees the
    // new pair and never a new id with the old flag. The signal is sent even if nothing differs.
    void set(std::optional<QString> i, bool r) {
        id = std::move(i);
        remote = r;
        emit changed();
    }
signals:
    void changed();
};

// Holds the signed-in user and the database the service works with. Both are plain fields, so the
// fixture can fill them in after construction.
class FollowAccount final : public SessionHistoryAccount {
public:
    QString uid;
    // Not owned: it points into the fixture's FirebaseApp, which has to live as long as the
    // service uses the account.
    Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    Firestore *regionalDatabase() override { return database; }
    // Ready needs both a database and a matching user; asking for any uid but the current one
    // gives false even with the database set.
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && u == uid; }
};

// The follow's neighbours, scripted: each answer a test sets.
struct FollowNeighbours final : RealtimeSyncService::Neighbours {
    using Json = nlohmann::ordered_json;
    // Each function here must be set before the service makes the matching call, because calling
    // an empty std::function throws std::bad_function_call.
    std::function<QCoro::Task<std::optional<Json>>(QString)> hydrateFor;
    std::function<QCoro::Task<void>(QString, Json)> apply;
    std::function<void(QString, std::vector<Highlight>)> highlightsFor;
    std::function<void(QString, QString)> toast;
    std::function<std::optional<QString>()> activeId;
    std::function<bool()> remote;
    std::function<QMetaObject::Connection(QObject *, std::function<void()>)> watch;
    std::function<void(std::function<void(QString, Json)>)> setHook;

    // The id is taken by value so that it lives in the coroutine's own frame and stays valid
    // across a suspension.
    QCoro::Task<std::optional<Json>> hydrate(QString id) override { co_return co_await hydrateFor(std::move(id)); }
    QCoro::Task<void> applySnapshot(QString id, Json session) override { co_await apply(std::move(id), std::move(session)); }
    void updateRemoteHighlights(QString id, std::vector<Highlight> list) override { highlightsFor(std::move(id), std::move(list)); }
    void showWarningToast(QString title, QString description) override { toast(std::move(title), std::move(description)); }
    std::optional<QString> activeSessionId() const override { return activeId(); }
    bool isRemoteSession() const override { return remote(); }
    // The returned connection lets the caller disconnect by itself; the context object also ends
    // the connection when it is destroyed.
    QMetaObject::Connection watchActiveSession(QObject *context, std::function<void()> changed) override {
        return watch(context, std::move(changed));
    }
    void followExplicitUpdates(std::shared_ptr<session_history::ExplicitSessionUpdates> follower) override {
        // A null follower means stop mirroring: the store's hook is replaced by an empty function,
        // which a test can see as false.
        if (!follower) return setHook({});
        // The lambda holds the shared pointer, so the follower stays alive for as long as the hook
        // is stored.
        setHook([follower](QString id, Json update) { follower->explicitSessionUpdate(id, update); });
    }
};

class FollowTest : public CloudFixture {
protected:
    // The order matters: the base fixture first, then the signed-in client, then the account that
    // points at it, and the service last, since it is handed the account and the neighbours when
    // it is built.
    void SetUp() override {
        CloudFixture::SetUp();
        app_ = client("watcher");
        account_->uid = signIn(*app_, "ann@example.com");
        account_->database = &app_->firestore();
        auto n = std::make_shared<FollowNeighbours>();
        // A coroutine lambda keeps its captures in the closure and not in the coroutine frame. The
        // closure sits in the neighbours object, which is shared with the service, so `this` can
        // still be reached when the body runs.
        n->hydrateFor = [this](QString id) -> QCoro::Task<std::optional<Json>> {
            // Recorded before the answer is given, so a test can count how often the local copy
            // was asked for.
            hydrations_.push_back(id);
            auto copy = hydrated_;
            co_return copy;
        };
        n->apply = [this](QString id, Json session) -> QCoro::Task<void> {
            applied_.emplace_back(id, std::move(session));
            co_return;
        };
        // The newest list replaces the former one. A session without an entry has never been
        // delivered any, which is not the same as having received an empty list.
        n->highlightsFor = [this](QString id, std::vector<Highlight> list) { highlights_[id] = std::move(list); };
        n->toast = [this](QString title, QString description) { toasts_.emplace_back(title, description); };
        n->activeId = [this] { return monitor_.id; };
        n->remote = [this] { return monitor_.remote; };
        n->watch = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&monitor_, &ScriptedMonitor::changed, context, std::move(changed));
        };
        n->setHook = [this](std::function<void(QString, Json)> hook) { hook_ = std::move(hook); };
        service_ = std::make_unique<RealtimeSyncService>(RealtimeSyncService::Environment{account_, n});
        // Only now, with every neighbour in place, is the service started; the monitor at this
        // point reports no session.
        service_->onInit();
    }
    // The service is closed and destroyed while the monitor, the account and the recording
    // containers still exist, since its callbacks write into them.
    void TearDown() override {
        service_->onClose();
        service_.reset();
    }
    // The rest may reach into a subcollection: "s1/highlights/h1" gives
    // users/<uid>/sessions/s1/highlights/h1.
    QString path(const QString &rest) const { return "users/" + account_->uid + "/sessions/" + rest; }
    void put(const QString &rest, const Map &fields) { cloud_.putDocument("(default)", path(rest), fields); }
    // Lets the listeners poll on virtual time until `until` holds.
    void waitFor(const std::function<bool()> &until) {
        // Every 2 ms of real time moves the virtual clock on by 500 ms, so one real second covers
        // up to about 250 virtual ones. The timer is local and stops when the wait returns, which
        // leaves virtual time alone between waits.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { clock_->advance(500ms); });
        ticker.start(2);
        settle(until);
    }
    // Gives empty text when nothing is followed, when the key is missing and when its value is not
    // text. A wait can therefore poll it from the start, but an empty result does not tell which
    // of the three it was.
    QString followedText(const char *key) const {
        const auto &s = service_->fullFollowedSession();
        return s && s->contains(key) && (*s)[key].is_string() ? QString::fromStdString((*s)[key].get<std::string>()) : QString();
    }

    std::unique_ptr<FirebaseApp> app_;
    std::shared_ptr<FollowAccount> account_ = std::make_shared<FollowAccount>();
    ScriptedMonitor monitor_;
    // What the local store answers; no value means that it has no copy of the session, as in the
    // tests that leave it unset.
    std::optional<Json> hydrated_;
    std::vector<QString> hydrations_;
    std::vector<std::pair<QString, Json>> applied_;
    std::map<QString, std::vector<Highlight>> highlights_;
    std::vector<std::pair<QString, QString>> toasts_;
    std::function<void(QString, Json)> hook_;
    // Declared last and so destroyed first, before the members its callbacks refer to.
    std::unique_ptr<RealtimeSyncService> service_;
};

}  // namespace

TEST_F(FollowTest, ARemoteActiveSessionIsFollowedUntilItIsNoLongerRemote) {
    // The local copy has a title of its own, so waiting for "Standup" below proves that the cloud
    // document arrived and not just the hydrated row.
    hydrated_ = Json{{"id", 7}, {"title", "From the row"}, {"transcript", "Hello."}, {"sessionNotes", "x"}};
    put("s1", Map{{"title", Value("Standup")}, {"transcript", Value("Hello there.")}, {"isPaused", Value(true)},
                  {"totalPausedTime", Value(120)}});
    monitor_.set("s1", false);
    EXPECT_FALSE(service_->isSyncMode()) << "a session on this device is not followed";
    // Only the remote flag changes here, the id stays the same; that alone must start the follow.
    monitor_.set("s1", true);
    waitFor([&] { return followedText("title") == "Standup"; });
    EXPECT_TRUE(service_->isSessionBeingSynced("s1"));
    EXPECT_EQ(service_->followingSessionId(), QString("s1"));
    EXPECT_TRUE(service_->isListening());
    // One entry although the monitor has signalled twice: the local session did not cause a
    // hydration.
    EXPECT_EQ(hydrations_, std::vector<QString>{"s1"});
    EXPECT_EQ(followedText("transcript"), "Hello there.");
    EXPECT_FALSE(service_->fullFollowedSession()->contains("sessionNotes")) << "cloud spellings leave the hydrated copy";
    EXPECT_TRUE(service_->remoteIsPaused());
    // The document's plain number 120 is read as milliseconds.
    EXPECT_EQ(service_->remoteTotalPausedTime(), 120ms);
    // Passing the session to the store is a separate step from publishing it, so it gets its own
    // wait.
    waitFor([&] { return !applied_.empty(); });
    EXPECT_EQ(applied_.back().first, "s1");

    // A change on the other device arrives.
    put("s1", Map{{"title", Value("Standup, renamed")}, {"transcript", Value("Hello there.")}});
    waitFor([&] { return followedText("title") == "Standup, renamed"; });
    // The second document has no isPaused, and that has to read as not paused instead of keeping
    // the earlier true.
    EXPECT_FALSE(service_->remoteIsPaused());

    monitor_.set("s1", false);
    // Checked without a wait: clearing the flag ends the follow within the signal itself, and the
    // followed copy, the listening and the id all go with it.
    EXPECT_FALSE(service_->isSyncMode());
    EXPECT_FALSE(service_->isListening());
    EXPECT_FALSE(service_->fullFollowedSession());
    EXPECT_FALSE(service_->followingSessionId());
}

TEST_F(FollowTest, ADeletedSessionEndsTheFollow) {
    put("s1", Map{{"title", Value("Standup")}});
    // Started directly, without the monitor. It never signals in this test, so its empty state
    // does not stop the follow.
    run(service_->startFollowing("s1"));
    // The session has to be seen once before it is removed; otherwise the test could meet a
    // document that was missing from the start, which is a different case.
    waitFor([&] { return followedText("title") == "Standup"; });
    cloud_.removeDocument("(default)", path("s1"));
    waitFor([&] { return !service_->isSyncMode(); });
    // ASSERT, because the next lines index the first toast. Exactly one is expected, so a deletion
    // must not be announced twice.
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_EQ(toasts_[0].first, "Session Ended");
    EXPECT_EQ(toasts_[0].second, "The session you were following has been deleted");
}

// Its first read failing once leaves the cache not knowing the session: that is no deletion, and
// the follow goes on with the server's next answer.
TEST_F(FollowTest, AFirstReadThatFailsOnceDoesNotEndTheFollow) {
    put("s1", Map{{"title", Value("Standup")}});
    // The fault is set before the follow begins, so that it hits the very first read of the
    // session document.
    cloud_.addFault({firebase::fake::Fault::Kind::Status, "GET", "sessions/s1", 503, {}, 0, 1});
    run(service_->startFollowing("s1"));
    waitFor([&] { return followedText("title") == "Standup"; });
    EXPECT_TRUE(service_->isSyncMode());
    // The deletion toast is the visible sign of a follow ended by mistake, so its absence is
    // checked along with the sync mode.
    EXPECT_TRUE(toasts_.empty());
}

TEST_F(FollowTest, HighlightsWithOneMalformedDocumentStillShowTheOthers) {
    ScopedLogCapture logs;
    put("s1", Map{{"title", Value("Standup")}});
    const Timestamp t = Timestamp::fromMilliseconds(1'700'000'000'000LL);
    put("s1/highlights/h1", Map{{"timestamp", Value(t)}, {"title", Value("First")}});
    put("s1/highlights/h2", Map{{"timestamp", Value("yesterday")}, {"title", Value("No usable time")}});
    run(service_->startFollowing("s1"));
    // Uses count and not the index operator, which would insert an empty list and make the
    // condition true by itself.
    waitFor([&] { return highlights_.count("s1") != 0; });
    ASSERT_EQ(highlights_["s1"].size(), 1u);
    EXPECT_EQ(highlights_["s1"][0].title, "First");
    EXPECT_TRUE(logs->contains("h2")) << "the skipped highlight is named";

    // A snapshot of nothing but bad highlights leaves what is shown.
    cloud_.removeDocument("(default)", path("s1/highlights/h1"));
    put("s1/highlights/h3", Map{{"timestamp", Value(t)}, {"timeIndex", Value("soon")}});
    // No new list is expected, so there is no delivery to wait for; the log line naming h3 shows
    // that the snapshot has been handled.
    waitFor([&] { return logs->contains("h3"); });
    // Still the list with "First", although h1 is gone from the cloud. Had an empty list been
    // delivered, the size would now be 0.
    EXPECT_EQ(highlights_["s1"].size(), 1u);
}

TEST_F(FollowTest, EditsMadeHereAreMirroredIntoTheFollowedSessionOnly) {
    put("s1", Map{{"title", Value("Standup")}});
    run(service_->startFollowing("s1"));
    waitFor([&] { return followedText("title") == "Standup"; });
    ASSERT_TRUE(hook_) << "the store's hook is installed";
    // An update for a session that is not followed must leave the followed copy alone; the hook
    // acts at once, so the check needs no wait.
    hook_("other", Json{{"title", "Not this one"}});
    EXPECT_EQ(followedText("title"), "Standup");
    const char *names = R"({"1":{"name":"Ann","source":"user","updatedAt":"2024-05-01T10:00:00.000Z"}})";
    // The update uses the local names, with the speaker map as JSON text, the same form in which
    // the followed session keeps it.
    hook_("s1", Json{{"title", "Renamed here"}, {"speaker_map", names}});
    EXPECT_EQ(followedText("title"), "Renamed here");
    EXPECT_EQ(followedText("speaker_map"), names);
    // The store hands over the whole new map: an invalidated one replaces the names in force.
    const char *quarantined = R"({"1":{"name":"Ann","source":"user","updatedAt":"2024-05-01T10:00:00.000Z","quarantined":true}})";
    hook_("s1", Json{{"speaker_map", quarantined}});
    EXPECT_EQ(followedText("speaker_map"), quarantined);
}

TEST_F(FollowTest, FollowingAnotherSessionDropsTheFirst) {
    put("a", Map{{"title", Value("A")}});
    put("b", Map{{"title", Value("B")}});
    run(service_->startFollowing("a"));
    waitFor([&] { return followedText("title") == "A"; });
    // There is no stop in between: starting on "b" has to drop the listener on "a" by itself.
    run(service_->startFollowing("b"));
    waitFor([&] { return followedText("title") == "B"; });
    // The change to "a" is written before the one to "b", so once "B changed" is visible, a
    // listener left on "a" would have had its chance to report as well.
    put("a", Map{{"title", Value("A changed")}});
    put("b", Map{{"title", Value("B changed")}});
    waitFor([&] { return followedText("title") == "B changed"; });
    // Entries for "a" from its own follow are allowed, so only the title written after the switch
    // counts. A session without a title reads as empty text and does not match.
    EXPECT_TRUE(std::none_of(applied_.begin(), applied_.end(), [](const auto &a) { return a.first == "a" && a.second.value("title", "") == "A changed"; }));
    EXPECT_EQ(service_->syncSessionId(), "b");
}

#include "realtime_sync_service_test.moc"
