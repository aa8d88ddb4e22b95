// The webhook events on the loopback cloud: which events are queued (cloud sync, subscriptions with
// their 10-second answer, the session upload check), the queue document's keys and order, the
// session's camelCase cloud highlights, the export's targets, the to-do event's answers, and a
// session's to-do export over the queue.
#include "features/notifications/webhook_event_service.h"
#include "features/meeting_ai/todo_export_service.h"

#include "fake_cloud.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/todo_export_neighbours_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/webhook_event_sources_twin.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

// The error body shared by the two injected 403 answers in these tests, one for a refused
// subscription lookup (":runQuery") and one for a refused queue write (":commit").
const QByteArray kRefused = R"({"error":{"code":403,"message":"Injected","status":"PERMISSION_DENIED"}})";

// Fixture with a real FirebaseApp signed in against the fake cloud, and a service whose sources
// are scripted. The sources read the fixture's fields when they are called, not when the service
// is built, so a test can flip a flag or change the account between two events and keep the same
// service. GoogleTest builds a new fixture for each test, so no subscription or queued event
// carries over.
class WebhookQueue : public ::testing::Test {
protected:
    // The order matters: the cloud has to be listening before its client options are taken, and
    // the app has to exist and be signed in before the service uses its Firestore. A failed ASSERT
    // here ends the setup, and GoogleTest then skips the test body, so no test runs against a
    // half-built cloud.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cloud-cache")));
        // Set before the sign-in, so that the sign-in already runs with the fixture's own storage.
        app_->auth().setSecureStorage(&storage_);
        uid_ = cloud_.createUser("ada@example.com", "secret-pw");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        service_ = std::make_unique<WebhookEventService>(environment());
    }

    // Builds the service's sources from the fixture's fields. The lambdas capture the fixture
    // itself, so they see uid_, signedIn_ and the other switches as they stand at the moment of
    // each call.
    WebhookEventSourcesTwin::Script environment() {
        WebhookEventSourcesTwin::Script env;
        // An empty string means nobody is signed in. This answer comes from signedIn_ and uid_,
        // not from the app's auth, so a test can sign out in the middle of a call without touching
        // the real session, and a test that switches accounts must also change uid_.
        env.currentUid = [this] { return signedIn_ ? uid_ : QString(); };
        env.database = [this] { return &app_->firestore(); };
        env.cloudSyncEnabled = [this] { return syncOn_; };
        // Each question is logged as "uid|local id|cloud id", with "-" for an absent local id. A
        // session known by both ids ends in "|7|cloud-7", one known only from the cloud in
        // "|-|cloud-9". The log shows both how often the service asked and which ids it passed on.
        env.mayUpload = [this](QString uid, std::optional<qint64> localId, QString cloudId) -> QCoro::Task<bool> {
            uploadAsks_.push_back(uid + "|" + (localId ? QString::number(*localId) : QString("-")) + "|" + cloudId);
            co_return mayUpload_;
        };
        // The same single exchange for every session, whatever ids are asked for. The payload
        // tests expect exactly this entry under structured_conversations and its text form under
        // conversations.
        env.structuredHistory = [](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<Json> {
            co_return Json::parse(R"([{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}])");
        };
        env.historyAsQa = [](std::optional<QString>, std::optional<qint64>) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("Q: Who?\nA: Ana.");
        };
        // Counts the reads so that the first and later ones can differ, as when a session is moved
        // to another topic during an export. The count goes up before it is compared, so the
        // default signOutAtTupleRead_ of 0 matches no read. A sign-out takes effect before the
        // answer is returned, so the service receives a tuple for an account that has already
        // gone.
        env.exportTopicTuple = [this](Json, Json, QString) -> QCoro::Task<std::optional<WebhookEventService::TopicTuple>> {
            ++tupleReads_;
            if (tupleReads_ == signOutAtTupleRead_) signedIn_ = false;
            std::optional<WebhookEventService::TopicTuple> answer = tupleReads_ > 1 && laterTuple_ ? *laterTuple_ : tuple_;
            co_return answer;
        };
        // Logs the topic id and answers with the policy the test chose. As with the tuple, the
        // sign-out happens before the answer, so even a "yes" can arrive after the account has
        // gone.
        env.mayAttachTopicInsights = [this](Json, QString topicId, WebhookEventService::TopicTuple, QString) -> QCoro::Task<bool> {
            insightAsks_ << topicId;
            if (signOutAtInsightAsk_) signedIn_ = false;
            co_return insightsAllowed_;
        };
        return env;
    }

    // Writes the subscription straight into the signed-in user's webhooks, and a second call with
    // the same id replaces the first. The service may still hold an earlier lookup's answer, which
    // is why some tests drop it with invalidateCache() afterwards.
    void subscribe(const QString &id, QStringList events) {
        cloud_.putDocument("(default)", "users/" + uid_ + "/webhooks/" + id,
                           Map{{"url", Value("https://hooks.test/webhook")}, {"events", Value(events)}});
    }
    // Copies of the documents now in the queue. They come in the order documentPaths() lists them,
    // which need not be the order of queueing, so tests with several documents look at each one or
    // use equal events.
    std::vector<Map> queued() const {
        std::vector<Map> out;
        for (const QString &path : cloud_.documentPaths("(default)", "webhook-events/"))
            if (auto d = cloud_.document("(default)", path)) out.push_back(*d);
        return out;
    }
    // Counts the subscription lookups among the recorded requests. Other queries can go to the
    // same ":runQuery" endpoint, so the body has to mention webhooks as well. The test must have
    // called recordRequests() first, and the count runs from the last clearRequests().
    int webhookLookups() const {
        int n = 0;
        for (const auto &r : cloud_.requests())
            if (r.path.endsWith(":runQuery") && r.body.contains("webhooks")) ++n;
        return n;
    }

    // Stands at 2023-11-14T22:13:20.000Z, which is 1,700,000,000 seconds after 1970, until a test
    // advances it. That is why this instant appears as the expected "now" throughout. It is
    // declared first so that it is in place before the other members are built.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    // Declared after the storage, the cloud and the directory, so it is destroyed before them. The
    // app was handed the storage's address and works against the other two, so they have to
    // outlive it.
    std::unique_ptr<firebase::FirebaseApp> app_;
    std::unique_ptr<WebhookEventService> service_;
    QString uid_;
    bool signedIn_ = true;
    bool syncOn_ = true;
    bool mayUpload_ = true;
    QStringList uploadAsks_;
    // The topics' answers: the tuple (a later read may differ) and the overview's policy.
    std::optional<WebhookEventService::TopicTuple> tuple_ = WebhookEventService::TopicTuple{};
    // Two levels of optional, because "no topic" is an answer too. With the outer one empty, later
    // reads repeat tuple_; with the outer set and the inner empty, later reads would say that the
    // session has no topic any more.
    std::optional<std::optional<WebhookEventService::TopicTuple>> laterTuple_;
    int tupleReads_ = 0;
    bool insightsAllowed_ = true;
    QStringList insightAsks_;
    // A sign-out while the topics answer: during the n-th tuple read, or during the policy's.
    int signOutAtTupleRead_ = 0;
    bool signOutAtInsightAsk_ = false;
};

// The usual local row: snake_case keys and both a local and a cloud id. Each call parses a new
// object, so a test may change or erase keys freely. The date has no offset and is read as local
// time, so its UTC form depends on the machine's zone unless the test sets one.
Json sessionMap() {
    return Json::parse(R"({"id": 7, "firestore_id": "cloud-7", "title": "Weekly sync", "date": "2024-03-04T09:15:30.123",
        "duration": 1800, "session_type": "meeting", "transcript": "A: hello", "meeting_minutes": "## Minutes",
        "recap": "Recap", "session_notes": "Notes"})");
}

// A null source pointer is refused in the constructor, so a wiring mistake shows up at once and
// not at the first event.
TEST(WebhookEventService, IsRefusedWithoutItsSources) {
    EXPECT_THROW(WebhookEventService{std::shared_ptr<WebhookEventService::Sources>()}, std::invalid_argument);
}

TEST_F(WebhookQueue, ASessionEndQueuesOneDocumentWithItsCamelCaseHighlightsOldestFirst) {
    subscribe("w1", {"session.ended"});
    // h2 is stored first but has the later time, 09:20 against 09:16 for h1, so the payload must
    // list h1 before it.
    cloud_.putDocument("(default)", "users/" + uid_ + "/highlights/h2",
                       Map{{"sessionId", Value(7)}, {"sessionFirestoreId", Value("cloud-7")}, {"timestamp", Value("2024-03-04T09:20:00.000Z")},
                           {"timeIndex", Value(300)}, {"title", Value("Later")}, {"rawQuote", Value("raw 2")}, {"mainIdea", Value("idea 2")}});
    // This highlight lacks timeIndex, rawQuote and mainIdea. The payload must still carry those
    // keys, as 0 and empty text, so that receivers find the same keys in each highlight.
    cloud_.putDocument("(default)", "users/" + uid_ + "/highlights/h1",
                       Map{{"sessionId", Value(7)}, {"sessionFirestoreId", Value("cloud-7")}, {"timestamp", Value("2024-03-04T09:16:00.000Z")},
                           {"title", Value("Earlier")}, {"cleanedQuote", Value("clean 1")}, {"aiInsight", Value("insight 1")}});
    // Belongs to session 8. If the highlights were not filtered by session, the count of two below
    // would become three.
    cloud_.putDocument("(default)", "users/" + uid_ + "/highlights/other",
                       Map{{"sessionId", Value(8)}, {"sessionFirestoreId", Value("cloud-8")}, {"title", Value("Elsewhere")}});
    const Json topic = Json::parse(R"({"topicId": "t1", "topicName": "Roadmap"})");
    // The caller supplies the topic here, and its two keys go at the very end of the data, after
    // the highlights. In an export they follow sessionType instead.
    rozi::test::runTask(service_->createSessionEndedEvent(sessionMap(), topic));

    const std::vector<Map> docs = queued();
    ASSERT_EQ(docs.size(), 1u);
    // The keys are compared as a list, so a changed order fails the test just as a changed name
    // does.
    EXPECT_EQ(docs[0].keys(), (QStringList{"event", "data", "userId", "timestamp", "status", "attempts"}));
    EXPECT_EQ(docs[0].value(u"event").toString(), "session.ended");
    EXPECT_EQ(docs[0].value(u"userId").toString(), uid_);
    EXPECT_EQ(docs[0].value(u"status").toString(), "pending");
    // The type is checked apart from the value, because a counter stored as the fraction 0.0 would
    // otherwise be easy to take for the integer 0.
    EXPECT_TRUE(docs[0].value(u"attempts").isInteger());
    EXPECT_EQ(docs[0].value(u"attempts").toInteger(), 0);
    EXPECT_EQ(docs[0].value(u"timestamp").toString(), "2023-11-14T22:13:20.000Z");
    const Map data = docs[0].value(u"data").map();
    // The mix of camelCase and snake_case names is what receivers get, so making the names uniform
    // would change the payload for them.
    EXPECT_EQ(data.keys(), (QStringList{"sessionId", "title", "startTime", "endTime", "duration", "sessionType", "transcript",
                                        "conversations", "structured_conversations", "meeting_minutes", "recap", "session_notes",
                                        "highlights", "topicId", "topicName"}));
    // The ended event names the session by its cloud id, although the row also has the local id 7.
    EXPECT_EQ(data.value(u"sessionId").toString(), "cloud-7");
    EXPECT_EQ(data.value(u"conversations").toString(), "Q: Who?\nA: Ana.");
    const firebase::Array highlights = data.value(u"highlights").array();
    ASSERT_EQ(highlights.size(), 2u);
    const Map first = highlights[0].map();
    EXPECT_EQ(first.keys(), (QStringList{"highlightId", "timestamp", "timeIndex", "title", "rawQuote", "mainIdea", "cleanedQuote", "aiInsight"}));
    EXPECT_EQ(first.value(u"highlightId").toString(), "h1");
    EXPECT_EQ(first.value(u"timestamp").toString(), "2024-03-04T09:16:00.000Z");
    EXPECT_EQ(first.value(u"timeIndex").toInteger(), 0);
    EXPECT_EQ(first.value(u"rawQuote").toString(), "");
    EXPECT_EQ(first.value(u"aiInsight").toString(), "insight 1");
    EXPECT_EQ(highlights[1].map().value(u"title").toString(), "Later");
    EXPECT_EQ(highlights[1].map().value(u"timeIndex").toInteger(), 300);
    // One question for the whole event, carrying both ids.
    EXPECT_EQ(uploadAsks_, (QStringList{uid_ + "|7|cloud-7"}));
}

// Each case closes one gate and leaves the other three open, so an empty queue can be put down to
// that gate alone. The log lines then show which reason the service gave.
TEST_F(WebhookQueue, GatesQueueNothing) {
    struct Case {
        const char *name;
        bool sync;
        bool subscribed;
        bool mayUpload;
        const char *title;
    } cases[] = {
        {"sync_off", false, true, true, "T"},
        {"not_subscribed", true, false, true, "T"},
        {"session_may_not_upload", true, true, false, "T"},
        {"empty_title", true, true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous case's subscription; without this, "not_subscribed" would
        // inherit the one from "sync_off".
        cloud_.removeDocument("(default)", "users/" + uid_ + "/webhooks/w1");
        if (c.subscribed) subscribe("w1", {"session.ended", "session.created"});
        syncOn_ = c.sync;
        mayUpload_ = c.mayUpload;
        cloud_.recordRequests();
        // Starts the request count at zero for each case, so the lookup check does not see
        // requests from an earlier one.
        cloud_.clearRequests();
        Json session = sessionMap();
        session["title"] = c.title;
        rozi::test::ScopedLogCapture logs;
        rozi::test::runTask(service_->createSessionEndedEvent(session, std::nullopt));
        EXPECT_TRUE(queued().empty());
        // With sync off the service must stop before it asks the cloud anything, not merely drop
        // the event after a lookup.
        if (!c.sync) EXPECT_EQ(webhookLookups(), 0);
        if (!c.mayUpload) EXPECT_TRUE(logs->contains("Webhook deferred user_id=" + uid_ + " session_local_id=7 session_id=cloud-7"));
        if (QString(c.title).isEmpty()) EXPECT_TRUE(logs->contains("Session title is required to create session.ended event"));
    }
    // A title of blanks only is a title.
    syncOn_ = true;
    mayUpload_ = true;
    // The last case left its subscription in place, so this event has a receiver and the title
    // alone decides.
    Json session = sessionMap();
    session["title"] = "  ";
    rozi::test::runTask(service_->createSessionEndedEvent(session, std::nullopt));
    EXPECT_EQ(queued().size(), 1u);
}

// With the first event at 0 ms, the steps are: 9,999 ms is answered from memory; a suggestion at
// 9,999 ms looks up again; a highlight at 14,999 ms is still answered from memory, 5,000 ms after
// the renewal; a suggestion at 24,999 ms has to ask again, and that lookup fails. The queue grows
// to 2, 3 and then 4 documents.
TEST_F(WebhookQueue, SubscriptionAnswersLastTenSecondsAndAFailedLookupLetsTheEventThrough) {
    subscribe("w1", {"highlight.created"});
    cloud_.recordRequests();
    // The unreadable timestamp must not cost the event: the service logs it and uses the current
    // time. The null ai_insight has to arrive as null, not as empty text.
    const Json highlight = Json::parse(R"({"firestore_id": "h1", "session_id": 7, "session_firestore_id": "cloud-7",
        "timestamp": "not a time", "time_index": 12, "title": "T", "raw_quote": "r", "cleaned_quote": "c", "main_idea": "m", "ai_insight": null})");
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(service_->createHighlightEvent(highlight));
    // One millisecond short of the ten seconds, so the second event must reuse the first answer
    // and the lookup count stays at 1.
    clock_->advance(std::chrono::milliseconds(9'999));
    rozi::test::runTask(service_->createHighlightEvent(highlight));
    EXPECT_EQ(webhookLookups(), 1);
    ASSERT_EQ(queued().size(), 2u);
    const Map data = queued()[0].value(u"data").map();
    EXPECT_EQ(data.keys(), (QStringList{"highlightId", "sessionId", "timestamp", "timeIndex", "title", "rawQuote", "mainIdea",
                                        "cleanedQuote", "aiInsight"}));
    EXPECT_TRUE(data.value(u"aiInsight").isNull());
    EXPECT_TRUE(logs->contains("Failed to parse highlight timestamp, using current time"));

    // Another event within the window asks afresh and renews the first answer.
    rozi::test::runTask(service_->createSuggestionEvent(7, "Ask about the budget", "cloud-7", "meeting", "m1"));
    EXPECT_EQ(webhookLookups(), 2);
    EXPECT_EQ(queued().size(), 2u);  // nobody subscribes to suggestions
    // By now 14,999 ms have passed since the first lookup, but only 5,000 since the suggestion's.
    // No third lookup means that the later answer also covers highlight.created.
    clock_->advance(std::chrono::milliseconds(5'000));
    rozi::test::runTask(service_->createHighlightEvent(highlight));
    EXPECT_EQ(webhookLookups(), 2);
    clock_->advance(std::chrono::milliseconds(10'000));
    // A refused lookup does not show that nobody subscribes, so the service queues the suggestion
    // although no webhook asks for it. The next count rises from 3 to 4 for this reason.
    cloud_.addFault({firebase::fake::Fault::Kind::Status, "POST", ":runQuery", 403, kRefused, 0, 1});
    rozi::test::runTask(service_->createSuggestionEvent(7, "Ask about the budget", "cloud-7", "meeting", "m1"));
    EXPECT_TRUE(logs->contains("Error checking webhooks for suggestion.created, defaulting to send"));
    ASSERT_EQ(queued().size(), 4u);

    // Without a local id and with a blank cloud id there is no session to name.
    service_->invalidateCache();
    rozi::test::runTask(service_->createSuggestionEvent(std::nullopt, "x", "  ", "meeting", "m2"));
    EXPECT_EQ(queued().size(), 4u);
}

// A sign-out while a subscription lookup is on its way: the late answer is the old account's, so
// it neither queues the old account's event under the new sign-in nor answers for the new account.
TEST_F(WebhookQueue, ALookupAnsweredAfterAnAccountSwitchQueuesNothingForEitherAccount) {
    subscribe("w1", {"highlight.created"});
    const QString bob = cloud_.createUser("bob@example.com", "other-pw");
    const Json highlight = Json::parse(R"({"firestore_id": "h1", "session_id": 7, "session_firestore_id": "cloud-7",
        "timestamp": "2024-03-04T09:16:00.000Z", "title": "T"})");
    // Holds the lookup back for 500 ms, long enough for the account to be switched while it is
    // under way.
    cloud_.addFault({firebase::fake::Fault::Kind::Delay, "POST", ":runQuery", 0, {}, 500, 1});
    // A QCoro task starts running as soon as it is called and returns at its first wait, so Ada's
    // lookup is already out when the next lines sign her out. Running the task later only waits
    // for its end.
    QCoro::Task<void> adas = service_->createHighlightEvent(highlight);  // waits on the delayed lookup

    // The service's user data is reset first, while Ada's lookup is still open. What that lookup
    // brings back afterwards must not fill the state that was just cleared.
    rozi::test::runTask(service_->resetUserData());
    rozi::test::runTask(app_->auth().signOut());
    rozi::test::runTask(app_->auth().signInWithEmailAndPassword("bob@example.com", "other-pw"));
    // The service learns the current account from uid_, so this assignment is what makes it see
    // Bob. From here on, the helpers also work on Bob's documents.
    uid_ = bob;
    rozi::test::runTask(std::move(adas));
    const std::size_t afterAda = queued().size();
    EXPECT_EQ(afterAda, 0u);

    // Had Ada's late answer been kept, this event would find her highlight.created subscription
    // and be queued for Bob.
    rozi::test::runTask(service_->createHighlightEvent(highlight));  // Bob subscribes to nothing
    EXPECT_EQ(queued().size(), afterAda);
}

// Walks through the export's outcomes by opening one condition after another. Unlike the other
// events, an export tells its caller why nothing was sent.
TEST_F(WebhookQueue, TheExportAnswersItsOutcomeAndNamesItsTargetsOnlyWhenGiven) {
    syncOn_ = false;
    cloud_.recordRequests();
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {})),
              WebhookEventService::ExportResult::cloudSyncDisabled);
    EXPECT_EQ(webhookLookups(), 0);
    syncOn_ = true;
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {})),
              WebhookEventService::ExportResult::noWebhooksConfigured);
    // Nobody subscribes yet, and the answer is still missingFirestoreId, so the cloud id is
    // checked before the subscribers are.
    Json noCloudId = sessionMap();
    noCloudId.erase("firestore_id");
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(noCloudId, {})),
              WebhookEventService::ExportResult::missingFirestoreId);

    // The lookup above found no webhook, and the test neither clears the cache nor moves the
    // clock. The export must still see the new subscription straight away.
    subscribe("w1", {"session.exported"});
    // The cloud document wins over the local row: the duration becomes 2400 instead of 1800 and
    // the type "interview" instead of "meeting". The duration is stored as text here and has to
    // leave as an integer.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-7",
                       Map{{"duration", Value("2400")}, {"sessionType", Value("interview")}, {"topicId", Value("t9")}});
    mayUpload_ = false;  // the export has gates of its own
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {})), WebhookEventService::ExportResult::success);
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {"w1", "w2"})),
              WebhookEventService::ExportResult::success);
    const std::vector<Map> docs = queued();
    ASSERT_EQ(docs.size(), 2u);
    // Counted over both documents, because the queue's listing does not say which export came
    // first.
    int withTargets = 0;
    for (const Map &d : docs) {
        EXPECT_EQ(d.value(u"event").toString(), "session.exported");
        const Map data = d.value(u"data").map();
        EXPECT_EQ(data.value(u"duration").toInteger(), 2400);
        EXPECT_EQ(data.value(u"sessionType").toString(), "interview");
        EXPECT_EQ(data.value(u"topicId").toString(), "t9");
        // An export says nothing about when the session ended; its own time goes under exportedAt.
        EXPECT_FALSE(data.contains(u"endTime"));
        // Only the closing "Z" is checked, because the row's date is local time and its hour in
        // UTC depends on the machine's zone.
        EXPECT_EQ(data.value(u"startTime").toString().right(1), "Z");
        if (d.contains(u"targetWebhookIds")) {
            ++withTargets;
            // The targets sit beside the data, as the document's last key, and are left out when
            // none were given. "w2" has no subscription here, yet both ids are passed on.
            EXPECT_EQ(d.keys().last(), "targetWebhookIds");
            ASSERT_EQ(d.value(u"targetWebhookIds").array().size(), 2u);
        }
    }
    EXPECT_EQ(withTargets, 1);
    signedIn_ = false;
    EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {})), WebhookEventService::ExportResult::error);
}

// The topic's name and its overview follow different rules. The name needs only a readable topic
// document, while the overview also needs the policy's consent and a tuple that reads the same
// after the topic was fetched. The name can therefore go out without the overview.
TEST_F(WebhookQueue, TheExportCarriesItsTopicsNameAndOverviewOnlyWhenTheTopicStillAllowsIt) {
    using T = WebhookEventService::TopicTuple;
    subscribe("w1", {"session.exported"});
    // Holds no topicId, so the topic keys below can only come from the tuple, the topic's document
    // and the session map.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-7", Map{{"duration", Value(60)}});
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/own-t",
                       Map{{"name", Value("Roadmap")}, {"cachedOverview", Value("Where the roadmap stands")}});
    // An empty expected topicId, topicName or topicInsights means that the key must be absent from
    // the data, not present with empty text.
    struct Case {
        const char *name;
        std::optional<T> tuple;
        std::optional<std::optional<T>> later;  // what the second read answers, when it differs
        bool allowed;
        Json local;  // added to the session map
        const char *topicId;
        const char *topicName;
        const char *insights;
    };
    // In the moved case the first number goes from 5 to 6 between the reads, and the overview is
    // dropped although the topic's id is the same. The team tuple, marked by its second place,
    // gives way to the map's "team-local", not its own "team-t". With no tuple at all, the map's
    // topic id is ignored.
    const Case cases[] = {
        {"own topic, allowed", T{5, std::nullopt, QString("own-t")}, std::nullopt, true, Json::object(), "own-t", "Roadmap", "Where the roadmap stands"},
        {"own topic, the policy refuses", T{5, std::nullopt, QString("own-t")}, std::nullopt, false, Json::object(), "own-t", "Roadmap", ""},
        {"the session moved while the topic was read", T{5, std::nullopt, QString("own-t")}, std::optional<T>(T{6, std::nullopt, QString("own-t")}),
         true, Json::object(), "own-t", "Roadmap", ""},
        {"own topic without a cloud document", T{5, std::nullopt, QString("gone-t")}, std::nullopt, true, Json::object(), "gone-t", "", ""},
        {"a team topic: its id from the local map, nothing read", T{std::nullopt, QString("org-1"), QString("team-t")}, std::nullopt, true,
         {{"topic_firestore_id", "team-local"}}, "team-local", "", ""},
        {"no topic", std::nullopt, std::nullopt, true, {{"topic_firestore_id", "ignored"}}, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the queue, so that the single document expected below is this case's own.
        for (const QString &path : cloud_.documentPaths("(default)", "webhook-events/")) cloud_.removeDocument("(default)", path);
        tuple_ = c.tuple;
        laterTuple_ = c.later;
        // The second read of each case is the one that may differ, so the count has to start again
        // here.
        tupleReads_ = 0;
        insightsAllowed_ = c.allowed;
        Json session = sessionMap();
        for (const auto &[key, value] : c.local.items()) session[key] = value;
        ASSERT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(session, {})), WebhookEventService::ExportResult::success);
        const std::vector<Map> docs = queued();
        ASSERT_EQ(docs.size(), 1u);
        const Map data = docs[0].value(u"data").map();
        // Turns an absent key into empty text, so one comparison serves both kinds of case. It
        // cannot tell an absent key from an empty one, which the loop further down checks
        // separately.
        auto optional = [&data](const char16_t *key) { return data.contains(key) ? data.value(key).toString() : QString(); };
        EXPECT_EQ(optional(u"topicId"), c.topicId);
        EXPECT_EQ(optional(u"topicName"), c.topicName);
        EXPECT_EQ(optional(u"topicInsights"), c.insights);
        for (const char *key : {"topicId", "topicName", "topicInsights"})
            if (data.contains(QString::fromLatin1(key))) EXPECT_FALSE(data.value(QString::fromLatin1(key)).toString().isEmpty()) << key;
        const QStringList keys = data.keys();
        // indexOf() gives -1 for a key that is not there, so a name without an id would be
        // expected at place 0 and fail. This therefore checks that the two keys come together as
        // well as in order.
        if (data.contains(u"topicName")) EXPECT_EQ(keys.indexOf("topicName"), keys.indexOf("topicId") + 1);
        if (data.contains(u"topicId")) EXPECT_EQ(keys.indexOf("topicId"), keys.indexOf("sessionType") + 1);
    }
}

// An export reads the tuple, the topic's document, the tuple again, and then asks the policy. Each
// case signs out at one of these waits, and the counts show that no later step was taken. The
// result is an error and nothing is queued, even when only the policy's answer was outstanding.
TEST_F(WebhookQueue, ASignOutWhileTheTopicIsReadEndsTheExportBeforeAnythingMoreIsRead) {
    cloud_.recordRequests();
    subscribe("w1", {"session.exported"});
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/own-t",
                       Map{{"name", Value("Roadmap")}, {"cachedOverview", Value("Where the roadmap stands")}});
    tuple_ = WebhookEventService::TopicTuple{5, std::nullopt, QString("own-t")};
    // Counts the recorded requests that name the topic's document. Requests pile up over the
    // cases, so each case compares the count before and after its export.
    auto topicReads = [this] {
        int n = 0;
        for (const auto &r : cloud_.requests())
            if (r.path.contains("topics/own-t")) ++n;
        return n;
    };
    struct Case {
        const char *name;
        // 0 leaves the tuple reads undisturbed, because the first read already counts as 1.
        int signOutAtTupleRead;
        bool signOutAtInsightAsk;
        int topicReads;  // what was still read for the signed-out account
        int tupleReads;
        int insightAsks;
    };
    const Case cases[] = {
        {"during the first topic read", 1, false, 0, 1, 0},
        {"during the second topic read", 2, false, 1, 2, 0},
        {"during the policy's answer", 0, true, 1, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended signed out. Without this the export would fail at its start and
        // the expected reads would not happen.
        signedIn_ = true;
        signOutAtTupleRead_ = c.signOutAtTupleRead;
        signOutAtInsightAsk_ = c.signOutAtInsightAsk;
        tupleReads_ = 0;
        insightAsks_.clear();
        const int readsBefore = topicReads();
        EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(sessionMap(), {})), WebhookEventService::ExportResult::error);
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(topicReads() - readsBefore, c.topicReads);
        EXPECT_EQ(tupleReads_, c.tupleReads);
        EXPECT_EQ(insightAsks_.size(), c.insightAsks);
    }
}

// The answer tells the exporter whether it may mark the to-do as sent. True also covers the case
// where nobody listens, false means the session's upload check held it back, and a failed write
// comes out as an exception.
TEST_F(WebhookQueue, TheTodoEventAnswersTrueWithoutASubscriberAndFalseForASessionThatMayNotUpload) {
    EXPECT_TRUE(rozi::test::runTask(service_->createTodoExportedEvent(true, "", "cloud-7", "td1", "Send the deck", uid_)));
    EXPECT_TRUE(queued().empty());
    subscribe("w1", {"todo.exported"});
    // The first call may have left behind the answer that nobody subscribes, so it is dropped to
    // make the next call look again.
    service_->invalidateCache();
    mayUpload_ = false;
    EXPECT_FALSE(rozi::test::runTask(service_->createTodoExportedEvent(true, "", "cloud-7", "td1", "Send the deck", uid_)));
    EXPECT_TRUE(queued().empty());
    // mayUpload_ is still false, but the first argument now tells the service not to ask. The
    // event is queued, which lets a caller that has already checked the session skip a second
    // check.
    EXPECT_TRUE(rozi::test::runTask(service_->createTodoExportedEvent(false, "2024-05-01", "cloud-7", "td1", "Send the deck", uid_)));
    ASSERT_EQ(queued().size(), 1u);
    const Map data = queued()[0].value(u"data").map();
    EXPECT_EQ(data.keys(), (QStringList{"sessionId", "text", "id", "dueDate"}));
    EXPECT_EQ(data.value(u"dueDate").toString(), "2024-05-01");
    // A queue that refuses the write fails the export.
    cloud_.addFault({firebase::fake::Fault::Kind::Status, "POST", ":commit", 403, kRefused, 0, -1});
    EXPECT_ANY_THROW(rozi::test::runTask(service_->createTodoExportedEvent(false, "", "cloud-7", "td2", "x", uid_)));
}

// A session's export over this queue: of [exported, open with id, open without id] only the open
// to-do with an id goes out, as one queued document, and the stored list marks it alone.
TEST_F(WebhookQueue, ASessionsToDoExportQueuesOneDocumentForItsOpenToDoWithAnId) {
    subscribe("w1", {"todo.exported"});
    // Keeps each list the exporter stores, so the test can check both the marks and the number of
    // writes.
    std::vector<Json> writes;
    rozi::test::TodoExportNeighboursTwin::Script e;
    e.getSession = [](qint64) -> QCoro::Task<Json> { co_return Json::object(); };
    e.updateUserTodos = [&writes](QVariant, Json todos, std::optional<QString>) -> QCoro::Task<void> {
        writes.push_back(std::move(todos));
        co_return;
    };
    // Joins the exporter to the real service of this fixture, so the event passes the real
    // subscription and upload checks and ends in the fake cloud's queue.
    e.createTodoExportedEvent = [this](bool check, QString due, QString session, QString id, QString text, QString uid) {
        return service_->createTodoExportedEvent(check, std::move(due), std::move(session), std::move(id), std::move(text), std::move(uid));
    };
    TodoExportService exporter(std::move(e));
    const Json list = Json::parse(R"([{"id":"a","text":"Already sent","is_exported":true},
        {"id":"b","text":"Send the budget","dueDate":"tomorrow","completed":false},{"text":"No id"}])");
    const TodoExportService::Result result = rozi::test::runTask(exporter.exportSelectedTodos(list, 7, "cloud-7", uid_));
    // The results hold places in the list, not ids: 1 is the to-do "b" and 2 the one without an
    // id. Place 0 was exported earlier and appears in neither result.
    EXPECT_EQ(result.success, std::vector<int>{1});
    EXPECT_EQ(result.failure, std::vector<int>{2});
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].value(u"event").toString(), "todo.exported");
    const Map data = queued()[0].value(u"data").map();
    EXPECT_EQ(data.value(u"sessionId").toString(), "cloud-7");
    EXPECT_EQ(data.value(u"id").toString(), "b");
    EXPECT_EQ(data.value(u"text").toString(), "Send the budget");
    // The local id shows as "-" although the exporter was given 7, because the to-do event takes
    // only the cloud id.
    EXPECT_EQ(uploadAsks_, QStringList{uid_ + "|-|cloud-7"}) << "the session's upload check, once";
    // The whole list is stored once, after the export. Place 0 keeps its earlier mark, place 1
    // gains one, and place 2 must not get the key at all.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][0]["is_exported"], true);
    EXPECT_EQ(writes[0][1]["is_exported"], true);
    EXPECT_FALSE(writes[0][2].contains("is_exported"));
}

// The queued payload as its receivers read it: integers and fractions apart, null apart from text.
Json wire(const firebase::Value &v) {
    // Rebuilds the value with its types and key order unchanged, so that dump() gives text that
    // can be compared byte for byte. The integer 12 prints as 12 and the fraction 12.5 as 12.5,
    // and because ordered_json keeps insertion order, a moved key changes the text.
    switch (v.type()) {
    case firebase::ValueType::Null: return nullptr;
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return v.toInteger();
    case firebase::ValueType::Double: return v.toDouble();
    case firebase::ValueType::String: return v.toString().toStdString();
    case firebase::ValueType::Array: {
        Json out = Json::array();
        for (const Value &e : v.array()) out.push_back(wire(e));
        return out;
    }
    case firebase::ValueType::Map: {
        Json out = Json::object();
        for (const auto &[key, e] : v.map()) out[key.toStdString()] = wire(e);
        return out;
    }
    // A type that a payload should not contain becomes a text that no expected payload holds, so
    // the comparison fails and shows where it sits.
    default: return "<unexpected value>";
    }
}

// The session events' payloads byte for byte, for a local row, a session known only from the
// cloud and values of odd types: which spelling wins, what is echoed in its stored type, what
// reads as text only.
TEST_F(WebhookQueue, SessionPayloadsKeepTheirBytes) {
    // Berlin is one hour ahead of UTC in early March. A row's 09:15:30 therefore becomes
    // 08:15:30Z, and the bare date 2024-03-04 becomes 23:00Z on the day before. A date that
    // carries its own "Z" is not moved.
    const rozi::test::ScopedTimeZone zone("Europe/Berlin");  // a row's date is local time
    subscribe("w1", {"session.created", "session.ended", "session.exported"});
    // Text and blanks that the export has to sort out: "2400.7" is cut to 2400, and the blank
    // sessionType gives way to session_type, "review". The row's own notes are blank, so these
    // cloud notes are used, with their outer spaces removed.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-20",
                       Map{{"duration", Value("2400.7")}, {"sessionType", Value("  ")}, {"session_type", Value("review")},
                           {"sessionNotes", Value(" cloud notes ")}, {"topicId", Value("t9")},
                           {"customSessionTypeId", Value("ct-cloud")},
                           {"customSessionTypeSnapshot", Value(Map{{"customSessionTypeId", Value("ct-cloud")}, {"name", Value("Review")},
                                                                   {"snapshottedAt", Value("2024-02-01T00:00:00.000Z")}})}});
    // 9.9 is cut to 9, not rounded, and beats the row's duration of 7. The notes go the other way:
    // the row has "n", so these cloud notes are not used.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-22", Map{{"duration", Value(9.9)}, {"sessionNotes", Value("cloud notes")}});
    // Names a custom type but has no snapshot of it. The export keeps this id and takes the name
    // and snapshot from the row, so "ct-cloud-only" stands beside a snapshot whose own id is
    // "ct-row".
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/cloud-23", Map{{"duration", Value(5)}, {"customSessionTypeId", Value("ct-cloud-only")}});
    enum class Event { started, ended, exported };
    struct Case {
        const char *name;
        Event event;
        const char *session;
        const char *asked;  // the upload check's local and cloud id; empty: not asked
        // Written without spaces between the elements, as dump() prints them, because the texts
        // are compared exactly.
        const char *want;   // the data map; empty: nothing queued
        bool teamTopic = false;  // filed under a team topic (else under none)
    };
    // A started event repeats id and date as stored, so "7" stays text and 1700000000 a number,
    // while a title that is not text becomes empty. An ended event sends the cloud id and a UTC
    // start, and repeats the duration as stored: "45" stays text, null becomes 0. Its type comes
    // from session_type, or from a trimmed sessionType when that is blank. Its notes and minutes
    // are read from the snake_case keys only, but a camelCase snapshot beats the snake_case one.
    const Case cases[] = {
        {"a local row starts", Event::started, R"({"id": 7, "firestore_id": "cloud-7", "title": "Weekly sync", "date": "2024-03-04T09:15:30.123"})", "7|cloud-7",
         R"({"sessionId":7,"title":"Weekly sync","startTime":"2024-03-04T09:15:30.123"})"},
        {"odd types start", Event::started, R"({"id": "7", "title": 12, "date": 1700000000})", "7|",
         R"({"sessionId":"7","title":"","startTime":1700000000})"},
        {"a session without id or date starts", Event::started, R"({"firestore_id": "cloud-8"})", "-|cloud-8",
         R"({"sessionId":null,"title":"","startTime":null})"},
        {"a local row ends", Event::ended,
         R"({"id": 7, "firestore_id": "cloud-7", "title": "Weekly sync", "date": "2024-03-04T09:15:30.123456", "duration": 30,
             "session_type": "meeting", "sessionType": "ignored", "transcript": "A: hello", "meeting_minutes": "## Minutes",
             "recap": "Recap", "session_notes": "Notes", "custom_session_type_id": "ct1",
             "custom_session_type_snapshot": "{\"customSessionTypeId\":\"ct1\",\"name\":\"Standup\",\"snapshottedAt\":\"2024-01-01T00:00:00.000Z\"}"})", "7|cloud-7",
         R"({"sessionId":"cloud-7","title":"Weekly sync","startTime":"2024-03-04T08:15:30.123456Z","endTime":"2023-11-14T22:13:20.000Z","duration":30,"sessionType":"meeting","customSessionTypeId":"ct1","customSessionTypeName":"Standup","customSessionTypeSnapshot":{"customSessionTypeId":"ct1","name":"Standup","conversationDescription":"","notesRequest":"","notesOutline":[],"quickPrompts":[],"snapshottedAt":"2024-01-01T00:00:00.000Z"},"transcript":"A: hello","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"## Minutes","recap":"Recap","session_notes":"Notes","highlights":[]})"},
        {"a cloud-only session ends", Event::ended,
         R"({"firestore_id": "cloud-9", "title": "Cloud only", "date": "2024-03-04T09:15:30Z", "duration": null,
             "sessionType": " interview ", "sessionNotes": "camel notes", "meetingMinutes": "camel minutes",
             "customSessionTypeSnapshot": {"name": "Panel", "snapshottedAt": "2024-01-02T03:04:05.678Z"},
             "custom_session_type_snapshot": "{\"customSessionTypeId\":\"snake\",\"name\":\"Snake\",\"snapshottedAt\":\"2024-01-01T00:00:00.000Z\"}"})", "-|cloud-9",
         R"({"sessionId":"cloud-9","title":"Cloud only","startTime":"2024-03-04T09:15:30.000Z","endTime":"2023-11-14T22:13:20.000Z","duration":0,"sessionType":"interview","customSessionTypeId":"","customSessionTypeName":"Panel","customSessionTypeSnapshot":{"customSessionTypeId":"","name":"Panel","conversationDescription":"","notesRequest":"","notesOutline":[],"quickPrompts":[],"snapshottedAt":"2024-01-02T03:04:05.678Z"},"transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"","highlights":[]})"},
        {"odd types end", Event::ended,
         R"({"id": "12", "firestore_id": 99, "title": 2024, "date": 1700000000, "duration": "45", "session_type": "  ",
             "sessionType": " panel ", "transcript": ["A: one", "B: two"], "recap": 5, "meeting_minutes": null,
             "session_notes": 7, "customSessionTypeId": "", "custom_session_type_id": "ct-snake"})", "12|99",
         R"({"sessionId":99,"title":"","startTime":"2023-11-14T22:13:20.000Z","endTime":"2023-11-14T22:13:20.000Z","duration":"45","sessionType":"panel","transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"","highlights":[]})"},
        {"a fraction of a minute ends", Event::ended,
         R"({"id": 3.0, "firestore_id": "cloud-3", "title": " ", "date": "2024-03-04", "duration": 12.5})", "3|cloud-3", R"({"sessionId":"cloud-3","title":" ","startTime":"2024-03-03T23:00:00.000Z","endTime":"2023-11-14T22:13:20.000Z","duration":12.5,"sessionType":"","transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"","highlights":[]})"},
        {"a list as the title ends nothing", Event::ended, R"({"id": 4, "firestore_id": "cloud-4", "title": ["x"]})", "4|cloud-4", ""},
        {"a session without a title ends nothing", Event::ended, R"({"id": 5, "firestore_id": "cloud-5", "duration": 12.5})", "5|cloud-5", ""},
        {"an export over its cloud document", Event::exported,
         R"({"id": 20, "firestore_id": "cloud-20", "title": "Review", "date": "2024-03-04T09:15:30.123", "duration": 30,
             "session_type": "meeting", "session_notes": "  ", "transcript": "A: hello", "meeting_minutes": "## Minutes",
             "recap": "Recap", "custom_session_type_id": "ct-local"})", "",
         R"({"sessionId":"cloud-20","title":"Review","startTime":"2024-03-04T08:15:30.123Z","exportedAt":"2023-11-14T22:13:20.000Z","duration":2400,"sessionType":"review","customSessionTypeId":"ct-cloud","customSessionTypeName":"Review","customSessionTypeSnapshot":{"customSessionTypeId":"ct-cloud","name":"Review","conversationDescription":"","notesRequest":"","notesOutline":[],"quickPrompts":[],"snapshottedAt":"2024-02-01T00:00:00.000Z"},"topicId":"t9","transcript":"A: hello","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"## Minutes","recap":"Recap","session_notes":"cloud notes","highlights":[]})"},
        {"an export without a cloud document", Event::exported,
         R"({"id": "21", "firestore_id": "cloud-21", "title": "Local", "date": "2024-03-04T09:15:30", "duration": " 12.9 ",
             "session_type": 5, "sessionType": "interview", "session_notes": " local notes ", "transcript": ["x"],
             "recap": null, "topicId": "t-local"})", "",
         R"({"sessionId":"cloud-21","title":"Local","startTime":"2024-03-04T08:15:30.000Z","exportedAt":"2023-11-14T22:13:20.000Z","duration":12,"sessionType":"interview","transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"local notes","highlights":[]})"},
        {"an export takes the row's snapshot when its cloud document names only the type's id", Event::exported,
         R"({"id": 23, "firestore_id": "cloud-23", "title": "Row type", "date": "2024-03-04T09:15:30Z",
             "custom_session_type_snapshot": "{\"customSessionTypeId\":\"ct-row\",\"name\":\"Row\",\"snapshottedAt\":\"2024-01-01T00:00:00.000Z\"}"})", "",
         R"({"sessionId":"cloud-23","title":"Row type","startTime":"2024-03-04T09:15:30.000Z","exportedAt":"2023-11-14T22:13:20.000Z","duration":5,"sessionType":"","customSessionTypeId":"ct-cloud-only","customSessionTypeName":"Row","customSessionTypeSnapshot":{"customSessionTypeId":"ct-row","name":"Row","conversationDescription":"","notesRequest":"","notesOutline":[],"quickPrompts":[],"snapshottedAt":"2024-01-01T00:00:00.000Z"},"transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"","highlights":[]})"},
        {"a team topic's export", Event::exported,
         R"({"id": 22, "firestore_id": "cloud-22", "title": "Team", "date": "2024-03-04T09:15:30Z", "duration": 7,
             "topicId": " camel-t ", "topic_firestore_id": "snake-t", "session_notes": "n"})", "",
         R"({"sessionId":"cloud-22","title":"Team","startTime":"2024-03-04T09:15:30.000Z","exportedAt":"2023-11-14T22:13:20.000Z","duration":9,"sessionType":"","topicId":"camel-t","transcript":"","conversations":"Q: Who?\nA: Ana.","structured_conversations":[{"type":"qa","question":"Who?","answer":"Ana.","timestamp":1700000000000}],"meeting_minutes":"","recap":"","session_notes":"n","highlights":[]})",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &path : cloud_.documentPaths("(default)", "webhook-events/")) cloud_.removeDocument("(default)", path);
        // An empty tuple files the session under no topic, so the row's "t-local" is not sent.
        // With the team tuple the row's topicId counts, trimmed from " camel-t " to "camel-t",
        // ahead of topic_firestore_id.
        tuple_ = c.teamTopic ? std::optional(WebhookEventService::TopicTuple{std::nullopt, QString("org-1"), QString("team-t")}) : WebhookEventService::TopicTuple{};
        uploadAsks_.clear();
        const Json session = Json::parse(c.session);
        switch (c.event) {
        case Event::started: rozi::test::runTask(service_->createSessionStartedEvent(session)); break;
        case Event::ended: rozi::test::runTask(service_->createSessionEndedEvent(session, std::nullopt)); break;
        case Event::exported:
            EXPECT_EQ(rozi::test::runTask(service_->createSessionExportedEvent(session, {})), WebhookEventService::ExportResult::success);
            break;
        }
        // The ids reach the check as text whatever their stored type: "12" and 99 are asked as
        // "12|99", and 3.0 as "3". An export must not ask at all.
        EXPECT_EQ(uploadAsks_, QString(c.asked).isEmpty() ? QStringList() : QStringList{uid_ + "|" + c.asked});
        const std::vector<Map> docs = queued();
        if (QString(c.want).isEmpty()) {
            // GoogleTest evaluates the streamed message only when the check fails, so front() is
            // reached only when there is a document to show.
            EXPECT_TRUE(docs.empty()) << wire(docs.front().value(u"data")).dump();
            continue;
        }
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(wire(docs[0].value(u"data")).dump(), c.want);
    }
}

// An offset is converted, so 10:15:30+01:00 becomes 09:15:30.000Z, and the fraction has three
// digits unless microseconds are set, as in .123456. Whatever is not a readable date text falls
// back to the current time. The number 42 shows that a number is not taken as seconds since 1970.
TEST(WebhookTimestamps, AreUtcWithMillisecondsAndMicrosecondsOnlyWhenSet) {
    // formatTimestamp() is called without a service, so no cloud is needed, but the fallback reads
    // the clock, which has to be fixed for the expected text to hold.
    ScopedVirtualClock clock;
    struct Case {
        Json value;
        const char *want;
    } cases[] = {
        {"2025-03-04T09:15:30.123456Z", "2025-03-04T09:15:30.123456Z"},
        {"2025-03-04T10:15:30+01:00", "2025-03-04T09:15:30.000Z"},
        {"garbage", "2023-11-14T22:13:20.000Z"},
        {42, "2023-11-14T22:13:20.000Z"},
        {nullptr, "2023-11-14T22:13:20.000Z"},
    };
    for (const Case &c : cases) EXPECT_EQ(WebhookEventService::formatTimestamp(c.value), c.want) << c.value.dump();
}

}  // namespace
