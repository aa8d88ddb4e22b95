// The upload of a session recorded while cloud sync was off, against the loopback cloud and a
// local sessions database: which sessions may go up, the session document built from the row,
// the messages and highlights written, the failures that put the upload permission back, and a
// retry after a failed transaction.
#include <QTemporaryDir>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>

#include "cloud_fixture.h"
#include "features/history/session_history_schema.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/session_record_mapping.h"
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"
#include "features/chat/session_chat_store.h"
#include "support/log_capture.h"
#include "core/session/sqlite_json.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using rozi::test::ScopedLogCapture;
using Json = nlohmann::ordered_json;

namespace {

// The signed-in account as the tests script it. `ready` false stands for a regional database that
// belongs to another account. `database` stays null except in the legacy chat test, since the
// upload itself gets its database from the neighbours.
class UploadAccount final : public SessionHistoryAccount {
public:
    QString uid;
    bool ready = true;
    Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    Firestore *regionalDatabase() override { return database; }
    bool regionalDatabaseReadyFor(const QString &u) const override { return ready && u == uid; }
};

// A chat of `count` questions, each with its local row: "r<i>" is the request of question i.
std::vector<PromotedChatMessage> chatRecords(int count, const Timestamp &base) {
    // Builds questions one second apart. For i = 2 that gives id "m2", order 2, request "r2", row
    // id "r2:user" and base + 2000 ms. The ids depend on i alone, so a retry meets the same ones
    // in the cloud.
    std::vector<PromotedChatMessage> records;
    for (int i = 0; i < count; ++i) {
        PromotedChatMessage r;
        const QString request = "r" + QString::number(i);
        r.data = Map{{"text", Value("Question " + QString::number(i))},
                     {"isUser", Value(true)},
                     {"timestamp", Value(Timestamp::fromMilliseconds(base.toMilliseconds() + i * 1000))},
                     {"order", Value(i)},
                     {"metadata", Value(Map{{"requestId", Value(request)}})}};
        // The scripted chat history is empty by default, so there is no exchange in it for these
        // records to point to.
        r.exchangeIndex = -1;
        r.id = "m" + QString::number(i);
        r.rowId = request + ":user";
        records.push_back(std::move(r));
    }
    return records;
}

// Returns the message of a std::exception, or a fixed text if nothing was thrown, so that a run
// which unexpectedly succeeds fails the comparison with a readable value. Other kinds of exception
// pass through.
QString failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no failure)");
}

// The upload's neighbours, scripted: each answer a test sets; an unset one answers as a missing
// service does.
struct UploadNeighbours final : EarlierSessionsUploadService::Neighbours {
    std::function<bool()> syncOn;
    std::function<SQLite::Database *()> db;
    std::function<firebase::Firestore *()> regional;
    std::function<bool(QString)> live;
    // This one, promoted and completeHistory are called without a check, so they have to be set
    // before an upload reaches them: an empty std::function throws std::bad_function_call. The
    // remaining answers have a fallback.
    std::function<QCoro::Task<ChatCopyHistory>(Json)> copyHistory;
    std::function<std::vector<PromotedChatMessage>(std::vector<QuestionAnswerModel>, std::vector<Json>, QString)> promoted;
    std::function<QCoro::Task<std::vector<QuestionAnswerModel>>(Json, QString)> completeHistory;
    std::function<void(QString, QString, QString)> stamp;
    std::function<std::optional<QString>()> topicUid;
    std::function<QCoro::Task<void>(qint64)> topicStats;
    std::function<QCoro::Task<void>(QString)> topicStatsByCloudId;

    bool isCloudSyncEnabled() const override { return syncOn && syncOn(); }
    SQLite::Database *database() const override { return db ? db() : nullptr; }
    firebase::Firestore *cloud() override { return regional ? regional() : nullptr; }
    bool isLive(const QString &id) const override { return live && live(id); }
    // The row is taken by value because a coroutine's frame keeps its parameters across a
    // suspension, while a reference could outlive the object it points to.
    QCoro::Task<ChatCopyHistory> loadCopyHistory(Json row) override { co_return co_await copyHistory(std::move(row)); }
    std::vector<PromotedChatMessage> buildPromoted(std::vector<QuestionAnswerModel> h, std::vector<Json> rows, QString date) override {
        return promoted(std::move(h), std::move(rows), std::move(date));
    }
    QCoro::Task<std::vector<QuestionAnswerModel>> loadCompleteHistory(Json row, QString owner) override {
        co_return co_await completeHistory(std::move(row), std::move(owner));
    }
    void stampHighlightInMemory(QString id, QString cloudId, QString session) override {
        if (stamp) stamp(std::move(id), std::move(cloudId), std::move(session));
    }
    std::optional<QString> topicStoreUid() const override { return topicUid ? topicUid() : std::nullopt; }
    QCoro::Task<void> updateTopicStats(qint64 id) override {
        if (topicStats) co_await topicStats(id);
    }
    QCoro::Task<void> updateTopicStatsByFirestoreId(QString id) override {
        if (topicStatsByCloudId) co_await topicStatsByCloudId(std::move(id));
    }
    // The co_return is what makes this a coroutine; it finishes at once and sends nothing.
    QCoro::Task<void> pushPendingAttachments(QString) override { co_return; }
};

// Runs the upload service against a real SQLite file and the loopback cloud, with the chat and
// topic sides scripted through the fields below. Tests arrange a local row, often a cloud stub,
// then call eligible() or upload() and read back both databases and the recorded requests.
class EarlierUploadTest : public CloudFixture {
protected:
    // The base class goes first because the client and the sign-in talk to its cloud. The tables
    // and the user id have to exist before a test inserts a row, since insertSession() stores that
    // id.
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(dbDir_.isValid());
        db_ = std::make_unique<SQLite::Database>((dbDir_.path() + "/rozi_sessions.db").toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        session_schema::createSessionsTable(*db_);
        session_schema::createHighlightsTable(*db_);
        app_ = client("desk");
        account_->uid = signIn(*app_, "ann@example.com");
        service_ = makeService();
    }

    // `chat`: the App's chat history reader instead of the scripted chat.
    std::unique_ptr<EarlierSessionsUploadService> makeService(std::shared_ptr<ChatHistoryRepository> chat = nullptr) {
        // The lambdas read the fixture's fields when they are called, not when they are made. A
        // test can therefore change syncOn_ or liveId_ in the middle of an upload and the
        // service's next question gets the new answer.
        auto n = std::make_shared<UploadNeighbours>();
        n->syncOn = [this] { return syncOn_; };
        n->db = [this] { return db_.get(); };
        n->regional = [this] { return &app_->firestore(); };
        n->live = [this](QString id) { return id == liveId_; };
        // A lambda coroutine finds its captures in the closure, not in its own frame. The closure
        // sits in the neighbours object held by the service, so the service has to live until the
        // task ends.
        n->copyHistory = [this](Json row) -> QCoro::Task<ChatCopyHistory> {
            ++chatLoads_;
            // Runs in the middle of an upload, after it has begun and before anything is written,
            // which is where tests change the account's state.
            if (onChatLoad_) onChatLoad_();
            ChatCopyHistory copy;
            copy.history = history_;
            Q_UNUSED(row);
            co_return copy;
        };
        n->promoted = [this](std::vector<QuestionAnswerModel>, std::vector<Json>, QString) { return records_; };
        n->completeHistory = [this](Json, QString) -> QCoro::Task<std::vector<QuestionAnswerModel>> {
            auto copy = cloudHistory_;
            co_return copy;
        };
        // Replaces the three chat answers with the App's own reader. Each lambda that needs it
        // holds a shared pointer, so the reader lives as long as the service does.
        if (chat) {
            n->copyHistory = [chat](Json row) { return chat->loadCopyHistoryOrThrow(std::move(row), true); };
            n->promoted = [](std::vector<QuestionAnswerModel> history, std::vector<Json> rows, QString date) {
                return ChatHistoryRepository::buildPromotedChatMessages(history, rows, date);
            };
            n->completeHistory = [chat](Json row, QString owner) { return chat->loadCompleteHistoryOrThrow(std::move(row), std::move(owner)); };
        }
        // Recorded as local id, "=", cloud id, "@", session, for example "1=earlier_s1_1@s1".
        n->stamp = [this](QString id, QString cloudId, QString session) { stamped_.push_back(id + "=" + cloudId + "@" + session); };
        n->topicUid = [this]() -> std::optional<QString> { return account_->uid; };
        n->topicStats = [this](qint64 id) -> QCoro::Task<void> {
            topicRefreshes_.push_back(QString::number(id));
            co_return;
        };
        // Refreshes by cloud id go into the same list as those by local id, so a test can check
        // the order and number of both together.
        n->topicStatsByCloudId = [this](QString id) -> QCoro::Task<void> {
            topicRefreshes_.push_back(id);
            co_return;
        };
        return std::make_unique<EarlierSessionsUploadService>(EarlierSessionsUploadService::Environment{account_, n});
    }

    QString uid() const { return account_->uid; }
    QString sessionPath(const QString &id = QStringLiteral("s1")) const { return "users/" + uid() + "/sessions/" + id; }

    // A local row of the signed-in user; `fields` add or replace columns.
    qint64 insertSession(const QString &firestoreId, Json fields = Json::object()) {
        // The default row is one whose upload was declined earlier: cloud_upload_allowed is 0. Yes
        // is stored as 1, and NULL means that nobody has decided yet. The eligibility rules treat
        // 0 and NULL differently.
        Json row{{"user_id", uid().toStdString()},
                 {"firestore_id", firestoreId.toStdString()},
                 {"date", "2026-03-02T09:15:30.250"},
                 {"duration", 1800},
                 {"title", "Planning"},
                 {"transcript", "We ship on Friday."},
                 {"cloud_upload_allowed", 0}};
        // A field with a null value stores SQL NULL, which is how a test makes a column undecided
        // or empty.
        for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
        std::string columns, marks;
        // Column names and placeholders are built in one pass, and the bind loop below walks the
        // same object, so the nth value meets the nth column. For two columns this gives "a, b"
        // and "?, ?".
        for (auto it = row.begin(); it != row.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
        }
        SQLite::Statement q(*db_, "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
        int i = 1;
        for (auto it = row.begin(); it != row.end(); ++it) sqlite_json::bindValue(q, i++, it.value());
        q.exec();
        return db_->getLastInsertRowid();
    }
    void insertHighlights(qint64 sessionId, int count, const QString &firestoreId = {}) {
        // One transaction spares a separate disk write for each row, which counts with 500 of
        // them. Without the commit() at the end, its destructor would roll the inserts back.
        SQLite::Transaction tx(*db_);
        for (int i = 0; i < count; ++i) {
            SQLite::Statement q(*db_,
                                "INSERT INTO highlights (user_id, session_id, firestore_id, timestamp, time_index, raw_quote, cleaned_quote, "
                                "title, main_idea, ai_insight, created_at) VALUES (?, ?, ?, '2026-03-02T09:20:00.000Z', ?, 'we ship', "
                                "'We ship.', 'Decision', 'Ship', 'Soon', '2026-03-02T09:20:01.000')");
            q.bind(1, uid().toStdString());
            q.bind(2, static_cast<int64_t>(sessionId));
            // bind() with an index alone stores NULL. The highlight then has no cloud id, and the
            // upload has to give it one.
            if (firestoreId.isEmpty()) q.bind(3); else q.bind(3, firestoreId.toStdString());
            q.bind(4, i * 1000);
            q.exec();
        }
        tx.commit();
    }
    // Gives no value both for a missing row and for a NULL decision; a test that needs to tell
    // them apart has to look at the row itself.
    std::optional<int> uploadAllowed(qint64 localId) {
        SQLite::Statement q(*db_, "SELECT cloud_upload_allowed FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(localId));
        if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getInt();
    }
    // Writes the cloud document of a session recorded with sync off: it has the owner and a title,
    // and cloudSyncEnabled is false. `extra` is applied last, so it can replace these fields, for
    // instance to name another owner.
    void putStub(const QString &id = QStringLiteral("s1"), Map extra = {}) {
        Map stub{{"userId", Value(uid())}, {"cloudSyncEnabled", Value(false)}, {"title", Value("Planning")}};
        for (const auto &[k, v] : extra) stub.set(k, v);
        cloud_.putDocument("(default)", sessionPath(id), stub);
    }
    std::optional<Map> cloudSession(const QString &id = QStringLiteral("s1")) { return cloud_.document("(default)", sessionPath(id)); }
    QStringList messageIds(const QString &id = QStringLiteral("s1")) {
        QStringList ids;
        for (const QString &p : cloud_.documentPaths("(default)", sessionPath(id) + "/messages/")) ids << p.section('/', -1);
        return ids;
    }
    // Counts commits of one kind. A transaction's commit carries its id in the body and a plain
    // batch has none, so the word "transaction" separates the final write from the message
    // batches.
    int commits(bool transactional) {
        int n = 0;
        for (const auto &r : cloud_.requestsTo(":commit")) {
            if (r.body.contains("\"transaction\"") == transactional) ++n;
        }
        return n;
    }
    bool eligible(qint64 localId, const QString &id = QStringLiteral("s1")) { return run(service_->isEligible(localId, id)); }
    void upload(qint64 localId, const QString &id = QStringLiteral("s1")) { run(service_->upload(localId, id)); }
    QString uploadFailure(qint64 localId, const QString &id = QStringLiteral("s1")) {
        return failureOf([&] { upload(localId, id); });
    }
    // The next transaction's commit is refused once.
    void refuseNextTransaction() {
        // The fault is added when the transaction's commit arrives, not in advance. Set up
        // earlier, it would match the first message batch, which goes to the same ":commit" path.
        // refused_ keeps the observer from adding it a second time, so a retry gets through.
        cloud_.setRequestObserver([this](const fake::RecordedRequest &r) {
            if (!r.path.contains(":commit") || !r.body.contains("\"transaction\"") || refused_) return;
            refused_ = true;
            cloud_.addFault({fake::Fault::Kind::Status, "POST", ":commit", 403,
                             R"({"error":{"code":403,"message":"Injected","status":"PERMISSION_DENIED"}})", 0, 1});
        });
    }

    // The directory is declared before the database, so the file is closed before its folder is
    // removed. service_ comes last and is destroyed first, while the database, the client and the
    // account it uses still exist.
    QTemporaryDir dbDir_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<FirebaseApp> app_;
    std::shared_ptr<UploadAccount> account_ = std::make_shared<UploadAccount>();
    bool syncOn_ = true;
    QString liveId_;
    std::vector<QuestionAnswerModel> history_;
    std::vector<QuestionAnswerModel> cloudHistory_;
    std::vector<PromotedChatMessage> records_;
    std::function<void()> onChatLoad_;
    int chatLoads_ = 0;
    // Is not set back, so refuseNextTransaction() works once per test.
    bool refused_ = false;
    std::vector<QString> stamped_;
    std::vector<QString> topicRefreshes_;
    std::unique_ptr<EarlierSessionsUploadService> service_;
};

}  // namespace

TEST_F(EarlierUploadTest, EligibilityFollowsTheCloudDocumentTheDecisionAndTheLiveSession) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool expected;
    };
    // The cases come in two kinds. With a cloud document, its owner, sync flag and share mark
    // decide. Without one, the local decision and a deletion marker do. The last cases start from
    // an acceptable stub and spoil one other condition each, so a false answer has a single cause.
    const std::vector<Case> cases{
        {"sync-off stub of the same user", [this] { putStub(); }, true},
        {"stub shared by hand", [this] { putStub("s1", Map{{"manuallySyncedForShare", Value(true)}}); }, false},
        {"document without the sync flag",
         [this] { cloud_.putDocument("(default)", sessionPath(), Map{{"userId", Value(uid())}}); }, false},
        {"synced document", [this] { putStub("s1", Map{{"cloudSyncEnabled", Value(true)}}); }, false},
        {"stub of another user", [this] { putStub("s1", Map{{"userId", Value("someone-else")}}); }, false},
        {"no document, upload declined earlier", [] {}, true},
        {"no document, a deletion marker",
         [this] { cloud_.putDocument("(default)", "users/" + uid() + "/sessionDeletions/s1", Map{{"deleted", Value(true)}}); },
         false},
        {"no document, never decided",
         [this] {
             // NULL instead of the 0 that insertSession() stores: a session that was declined may
             // be offered again, while one that was never decided may not.
             SQLite::Statement q(*db_, "UPDATE sessions SET cloud_upload_allowed = NULL");
             q.exec();
         },
         false},
        {"the user's active session",
         [this] {
             // The stub alone would be accepted, so the refusal comes from the user document that
             // names s1 as active.
             putStub();
             cloud_.putDocument("(default)", "users/" + uid(), Map{{"activeSessionId", Value("s1")}});
         },
         false},
        {"recorded on this device", [this] { putStub(), liveId_ = "s1"; }, false},
        {"cloud sync off", [this] { putStub(), syncOn_ = false; }, false},
        {"regional database of another account", [this] { putStub(), account_->ready = false; }, false},
        {"two local rows share the cloud id", [this] { putStub(), insertSession("s1"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            SQLite::Statement clear(*db_, "DELETE FROM sessions");
            clear.exec();
        }
        // Clears the user document, sessions and deletion markers alike, since they share this
        // prefix. Left in place, the marker of one case would make the later ones fail for the
        // wrong reason.
        for (const QString &p : cloud_.documentPaths("(default)", "users/")) cloud_.removeDocument("(default)", p);
        syncOn_ = true;
        liveId_.clear();
        account_->ready = true;
        // The row comes before arrange(), because some cases update it or add a second one with
        // the same cloud id.
        const qint64 id = insertSession("s1");
        c.arrange();
        EXPECT_EQ(eligible(id), c.expected);
        // No row has this id. The check shows that the local id and the cloud id must belong to
        // the same session, and that a matching cloud id alone is not enough.
        if (c.expected) EXPECT_FALSE(eligible(id + 100)) << "another local id is not the session";
    }
    EXPECT_FALSE(eligible(1, QStringLiteral("  "))) << "a blank cloud id";
}

TEST_F(EarlierUploadTest, AStubSessionWritesItsMessagesInBatchesThenOneTransaction) {
    const Timestamp base = Timestamp::fromMilliseconds(1'772'000'000'000LL);
    // 450 messages are more than one batch takes: they go up as 400 and 50, and the transaction
    // makes the third commit.
    records_ = chatRecords(450, base);
    // speaker_map and transcript_segments are stored as JSON text and come out as a map and a
    // list. They are given together because turns without a usable speaker map are not uploaded.
    const qint64 id = insertSession("s1", Json{{"topic_id", 12}, {"speaker_map", R"({"1":{"name":"Ann","source":"inferred"}})"},
                                               {"transcript_segments", R"([{"speakerId":0,"text":"Hi","startTime":0,"endTime":1}])"},
                                               {"meeting_minutes", nullptr}});
    insertHighlights(id, 2);
    // The stub already counts three messages, so the final count is 3 + 450 = 453. tempTranscript
    // is there to check that the upload removes it.
    putStub("s1", Map{{"messageCount", Value(3)}, {"tempTranscript", Value("so far")}});
    cloud_.clearRequests();

    upload(id);

    const std::vector<fake::RecordedRequest> all = cloud_.requestsTo(":commit");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(Json::parse(all[0].body.toStdString())["writes"].size(), 400u);
    EXPECT_EQ(Json::parse(all[1].body.toStdString())["writes"].size(), 50u);
    EXPECT_TRUE(all[2].body.contains("\"transaction\"")) << "the session document and highlights go last, together";
    EXPECT_EQ(messageIds().size(), 450);

    const auto doc = cloudSession();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->value(u"cloudSyncEnabled").toBool());
    EXPECT_EQ(doc->value(u"messageCount"), Value(qint64(453))) << "the new messages and the stub's own count";
    EXPECT_TRUE(doc->value(u"hasModernChat").toBool());
    // The last of the 450 records has index 449, so its time is the base plus 449 seconds.
    EXPECT_EQ(doc->value(u"lastMessageTime").toTimestamp(), Timestamp::fromMilliseconds(base.toMilliseconds() + 449 * 1000));
    EXPECT_FALSE(doc->contains(u"tempTranscript"));
    EXPECT_FALSE(doc->contains(u"meeting_minutes")) << "null columns are left out";
    EXPECT_EQ(doc->value(u"transcript").toString(), "We ship on Friday.");
    EXPECT_EQ(doc->value(u"duration"), Value(qint64(1800)));
    EXPECT_EQ(doc->value(u"speakerMap").map().value(u"1").map().value(u"name").toString(), "Ann");
    EXPECT_EQ(doc->value(u"transcriptSegments").array().size(), 1u);
    EXPECT_EQ(uploadAllowed(id), 1);

    const QStringList highlights = cloud_.documentPaths("(default)", "users/" + uid() + "/highlights/");
    ASSERT_EQ(highlights.size(), 2);
    const auto h = cloud_.document("(default)", highlights.front());
    EXPECT_EQ(h->value(u"sessionFirestoreId").toString(), "s1");
    EXPECT_EQ(h->value(u"timestamp").toString(), "2026-03-02T09:20:00.000Z");
    EXPECT_EQ(stamped_.size(), 2u);
    // The cloud id is made from the session's cloud id and the highlight's local row number, here
    // 1. The same row therefore gets the same id on each attempt, and a retry overwrites its
    // document instead of adding one.
    EXPECT_TRUE(stamped_.front().startsWith("1=earlier_s1_1@s1")) << stamped_.front().toStdString();
    // The topic's numbers may still be on their way when upload() returns, so the test waits for
    // them before it compares.
    settle([&] { return !topicRefreshes_.empty(); });
    EXPECT_EQ(topicRefreshes_, std::vector<QString>{"12"});
}

TEST_F(EarlierUploadTest, ALegacyChatGoesUpAsTwoMessagesThatTheCompleteReadConfirms) {
    SessionChatStore::createTables(*db_);
    SQLite::Database *database = db_.get();
    // The store asks for its database through a coroutine. The pointer is copied into the lambda,
    // and db_ keeps the database alive for the whole test.
    SessionChatStore store([database]() -> QCoro::Task<SQLite::Database *> { co_return database; });
    // The chat reader is given this account, whose database is null in the other tests. With it
    // set, the reader can see the messages that the upload has just written.
    account_->database = &app_->firestore();
    ChatHistorySourcesTwin::Script chat;
    chat.account = account_;
    service_ = makeService(std::make_shared<ChatHistoryRepository>(std::move(chat), store));
    // The old column holds the chat as plain text. One question and one answer make the two
    // messages counted below, with no local message rows behind them.
    const qint64 id = insertSession("s1", Json{{"conversations", "Q: a\nA: b"}});
    putStub("s1");

    upload(id);

    EXPECT_EQ(messageIds().size(), 2);
    const auto doc = cloudSession();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->value(u"hasModernChat").toBool());
    EXPECT_EQ(uploadAllowed(id), 1);
}

TEST_F(EarlierUploadTest, AFailedTransactionRestoresThePermissionAndTheRetryWritesNoSecondCopy) {
    records_ = chatRecords(3, Timestamp::fromMilliseconds(1'772'000'000'000LL));
    const qint64 id = insertSession("s1");
    insertHighlights(id, 1);
    putStub();
    // Three messages fit in one plain batch, which is let through; the refusal hits the
    // transaction that follows, with the session document and the highlight.
    refuseNextTransaction();

    EXPECT_NE(uploadFailure(id), "(no failure)");
    // The permission is put back to its earlier value, 0. Left at 1, the row would claim an upload
    // that the cloud document does not show.
    EXPECT_EQ(uploadAllowed(id), 0) << "the earlier decision is back";
    EXPECT_EQ(messageIds().size(), 3) << "committed batches stay";
    EXPECT_FALSE(cloudSession()->value(u"cloudSyncEnabled").toBool()) << "the stub is unchanged";
    {
        SQLite::Statement q(*db_, "SELECT firestore_id FROM highlights");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), "earlier_s1_1") << "the stamped id stays for the retry";
    }

    // Emptying the record here makes the commit counts below speak for the retry alone.
    cloud_.clearRequests();
    upload(id);
    EXPECT_EQ(commits(false), 0) << "every message is already in the cloud";
    EXPECT_EQ(commits(true), 1);
    EXPECT_EQ(messageIds().size(), 3);
    // Still 3 and not 6: messages found in the cloud from the first attempt are counted once.
    EXPECT_EQ(cloudSession()->value(u"messageCount"), Value(qint64(3)));
    EXPECT_EQ(cloud_.documentPaths("(default)", "users/" + uid() + "/highlights/"),
              QStringList{"users/" + uid() + "/highlights/earlier_s1_1"});
    EXPECT_EQ(uploadAllowed(id), 1);
}

TEST_F(EarlierUploadTest, FailuresBeforeTheWritesLeaveThePermissionAsItWas) {
    struct Case {
        const char *name;
        std::function<void(qint64)> arrange;
        QString error;
    };
    // The session document shares a transaction with the highlights, so 500 of them would make 501
    // writes, and the upload refuses before writing. The two cases that use onChatLoad_ pass the
    // first check and are stopped by later ones, which is why their messages differ. The others
    // spoil one stored column each.
    const std::vector<Case> cases{
        {"500 highlights", [this](qint64 id) { insertHighlights(id, 500); }, "Session upload is unavailable"},
        {"sync turned off while the chat loads", [this](qint64) { onChatLoad_ = [this] { syncOn_ = false; }; },
         "Account or Cloud Sync changed"},
        {"recording starts before the writes", [this](qint64) { onChatLoad_ = [this] { liveId_ = "s1"; }; },
         "Account, Cloud Sync or live Session changed"},
        {"a date that does not parse",
         [this](qint64) {
             SQLite::Statement q(*db_, "UPDATE sessions SET date = 'yesterday'");
             q.exec();
         },
         "Session date is missing"},
        {"a calendar context that is not a map",
         [this](qint64) {
             SQLite::Statement q(*db_, "UPDATE sessions SET calendar_context_json = '[1]'");
             q.exec();
         },
         "Invalid Session map field"},
        {"to-dos that are not a list",
         [this](qint64) {
             // The text is valid JSON of the wrong kind. It is refused, and not stored as an empty
             // list, so the user's entries are not silently lost in the cloud copy.
             SQLite::Statement q(*db_, "UPDATE sessions SET user_todos = '{\"a\":1}'");
             q.exec();
         },
         "Invalid Session list field"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            SQLite::Statement clear(*db_, "DELETE FROM sessions");
            clear.exec();
            SQLite::Statement clearHighlights(*db_, "DELETE FROM highlights");
            clearHighlights.exec();
        }
        // Cases change these fields in the middle of an upload, so they are put back before the
        // next one; a leftover onChatLoad_ would otherwise switch sync off again.
        syncOn_ = true;
        liveId_.clear();
        onChatLoad_ = nullptr;
        putStub();
        const qint64 id = insertSession("s1");
        c.arrange(id);
        cloud_.clearRequests();
        EXPECT_EQ(uploadFailure(id), c.error);
        EXPECT_EQ(uploadAllowed(id), 0);
        // Neither kind of commit was sent, so the failure left the cloud as it was, including the
        // messages.
        EXPECT_EQ(commits(true) + commits(false), 0);
    }
    {
        SQLite::Statement clear(*db_, "DELETE FROM sessions");
        clear.exec();
    }
    // With the stub gone, the local decision alone counts, and the NULL stored below is no
    // decision.
    cloud_.removeDocument("(default)", sessionPath());
    const qint64 id = insertSession("s1", Json{{"cloud_upload_allowed", nullptr}});
    EXPECT_EQ(uploadFailure(id), "Session is not eligible for upload") << "an undecided session without a cloud document";
}

TEST_F(EarlierUploadTest, ConcurrentUploadsOfOneSessionAreOneUpload) {
    const qint64 id = insertSession("s1");
    putStub();
    cloud_.clearRequests();
    // A second service object over the same account. The joining of uploads therefore cannot rest
    // on state kept inside one instance.
    auto other = makeService();
    // A QCoro task starts running when it is called, so both uploads are under way before either
    // is waited for. One chat load and one transaction show that the second call joined the first.
    auto first = service_->upload(id, "s1");
    auto second = other->upload(id, "s1");
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(chatLoads_, 1);
    EXPECT_EQ(commits(true), 1);
    EXPECT_TRUE(cloudSession()->value(u"cloudSyncEnabled").toBool());
}

TEST_F(EarlierUploadTest, ANewCloudDocumentTakesItsStartAndTopicAndNoChat) {
    struct Case {
        const char *name;
        const char *topic;
        const char *org;
        // No value means that the document must not have the field at all; an empty string would
        // not do.
        std::optional<QString> topicId;
    };
    const std::vector<Case> cases{
        {"a local topic", "local_7", nullptr, std::nullopt},
        {"a cloud topic", "t1", nullptr, QString("t1")},
        {"a team topic", "t2", "org1", std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new cloud id for each case, n1 to n3, keeps one case's document from being found by
        // the next. No stub is put up: the earlier decision of 0 is what makes these sessions
        // eligible.
        const QString cloudId = "n" + QString::number(++n);
        // Both branches are made Json so that the conditional has one type; without an
        // organisation the column becomes NULL.
        const qint64 id = insertSession(cloudId, Json{{"topic_firestore_id", c.topic}, {"topic_org_id", c.org ? Json(c.org) : Json(nullptr)}});
        upload(id, cloudId);
        const auto doc = cloudSession(cloudId);
        ASSERT_TRUE(doc);
        // A new document takes its creation time from the recording and not from the moment of the
        // upload, so an old session keeps its place by date.
        EXPECT_EQ(doc->value(u"createdAt"), doc->value(u"startTime"));
        // The stored date has no zone, so Qt reads it as local time. The expected value is parsed
        // the same way, which lets the test hold in any time zone.
        EXPECT_EQ(doc->value(u"startTime").toTimestamp(), Timestamp::fromDateTime(QDateTime::fromString("2026-03-02T09:15:30.250", Qt::ISODateWithMs)));
        EXPECT_EQ(doc->value(u"firestoreId").toString(), cloudId);
        EXPECT_EQ(doc->value(u"messageCount"), Value(qint64(0)));
        EXPECT_FALSE(doc->value(u"hasModernChat").toBool());
        EXPECT_FALSE(doc->contains(u"lastMessageTime"));
        EXPECT_FALSE(doc->contains(u"tempTranscript"));
        // A topic that exists only on this device, or one owned by a team, is not written to the
        // user's session document.
        if (c.topicId) EXPECT_EQ(doc->value(u"topicId").toString(), *c.topicId);
        else EXPECT_FALSE(doc->contains(u"topicId"));
    }
}

TEST(EarlierUploadPayload, StoredColumnsBecomeTheSessionDocument) {
    ScopedLogCapture logs;
    // Each column tries one conversion. 61.9 seconds are cut to 61, a null title and an absent
    // recap become empty text, and 1 becomes true. The segments are valid, but the speaker map is
    // not, and the two go up as a pair or not at all.
    const Json row{{"id", 4},
                   {"date", "2026-03-02T09:15:30.250"},
                   {"duration", 61.9},
                   {"title", nullptr},
                   {"transcript", Json::array({"Hello", "world."})},
                   {"calendar_context_json", R"({"eventId":"e1"})"},
                   {"has_modern_chat", 1},
                   {"cleaned_at", "2026-03-02T10:00:00.000Z"},
                   {"user_todos", "[]"},
                   {"transcript_segments", R"([{"speakerId":0,"text":"Hi","startTime":0,"endTime":1}])"},
                   {"speaker_map", "not a map"},
                   {"session_context_snapshot", "{broken"}};
    const Map doc = session_record::cloudDocumentOfRow("u1", row);
    EXPECT_EQ(doc.keys().front(), "userId");
    EXPECT_EQ(doc.value(u"duration"), Value(qint64(61)));
    EXPECT_EQ(doc.value(u"title").toString(), "");
    EXPECT_EQ(doc.value(u"recap").toString(), "");
    EXPECT_EQ(doc.value(u"calendarContext").map().value(u"eventId").toString(), "e1");
    EXPECT_TRUE(doc.value(u"hasModernChat").toBool());
    EXPECT_TRUE(doc.value(u"cleanedAt").toTimestamp());
    EXPECT_TRUE(doc.value(u"user_todos").isArray());
    EXPECT_FALSE(doc.contains(u"transcriptSegments")) << "turns without a speaker map stay local";
    EXPECT_FALSE(doc.contains(u"speakerMap"));
    EXPECT_FALSE(doc.contains(u"sessionContextSnapshot")) << "an unreadable snapshot is left out";
    // The dropped turns leave a trace in the log, since the document itself does not show that
    // anything was left out.
    EXPECT_TRUE(logs->contains("Skipping unpaired transcript segments in earlier Session upload"));

    // A stored duration too large for an integer is held to the integer range.
    for (const double huge : {5.6e27, -5.6e27}) {
        Json hugeDuration = row;
        hugeDuration["duration"] = huge;
        EXPECT_EQ(session_record::cloudDocumentOfRow("u1", hugeDuration).value(u"duration"),
                  Value(huge > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min()));
    }
    Json textDuration = row;
    // Text in a number column stops the conversion, unlike the null title above, which has a
    // natural empty form.
    textDuration["duration"] = "long";
    EXPECT_THROW(session_record::cloudDocumentOfRow("u1", textDuration), std::invalid_argument);
    Json badCleanedAt = row;
    badCleanedAt["cleaned_at"] = "soon";
    EXPECT_THROW(session_record::cloudDocumentOfRow("u1", badCleanedAt), std::invalid_argument);
    Json badSegments = row;
    // "{}" parses but is not a list, so it throws. The broken snapshot above does not parse and is
    // merely left out: the two columns are held to different rules.
    badSegments["transcript_segments"] = "{}";
    EXPECT_EQ(failureOf([&] { session_record::cloudDocumentOfRow("u1", badSegments); }), "Invalid Session list field");
}

namespace {

// One record as the chat builder would give it. A row id such as "a:user" marks a message with a
// local row; a residue record has none and can be recognised by its own id alone.
PromotedChatMessage record(const QString &id, const char *text, bool isUser, int exchange, bool residue, std::optional<QString> rowId) {
    PromotedChatMessage r;
    r.data = Map{{"text", Value(text)}, {"isUser", Value(isUser)}};
    r.id = id;
    r.exchangeIndex = exchange;
    r.isResidue = residue;
    r.rowId = std::move(rowId);
    return r;
}

// One message as read from the cloud. A null requestId leaves the metadata out, as for residue of
// the old chat, which belongs to no request.
EarlierSessionsUploadService::CloudMessage cloudMessage(const QString &id, const char *text, bool isUser, const char *requestId) {
    Map data{{"text", Value(text)}, {"isUser", Value(isUser)}};
    if (requestId) data.set("metadata", Map{{"requestId", Value(requestId)}});
    return {id, data};
}

}  // namespace

TEST(EarlierUploadMessages, CloudMessagesAreRecognisedInsteadOfWrittenTwice) {
    // The position in this list is the exchange number that the records below refer to: 0 for
    // "What next?" and 1 for "When?".
    const std::vector<QuestionAnswerModel> history{{QString("What next?"), "Ship it."}, {QString("When?"), "Friday."}};
    // Exchange 0 has local rows, exchange 1 is residue of the legacy chat.
    std::vector<PromotedChatMessage> records{
        record("q0", "What next?", true, 0, false, QString("a:user")),
        record("a0", "Ship it.", false, 0, false, QString("a:assistant")),
        record("earlier-q1", "When?", true, 1, true, std::nullopt),
        record("earlier-a1", "Friday.", false, 1, true, std::nullopt),
    };
    // The cloud's own chat holds exchange 0 under other ids, and exchange 1 from an earlier attempt.
    std::vector<EarlierSessionsUploadService::CloudMessage> cloud{
        cloudMessage("c0", "What next?", true, "a"),
        cloudMessage("c1", "Ship it.", false, "a"),
        cloudMessage("earlier-q1", "When?", true, nullptr),
        cloudMessage("earlier-a1", "Friday.", false, nullptr),
    };
    // Counts the calls to cloudHistory. Reading the cloud's chat is left to reconcileMessages(),
    // which should do it once at most and skip it when there is nothing to compare.
    int asked = 0;
    std::function<QCoro::Task<std::vector<QuestionAnswerModel>>()> cloudHistory = [&asked, history]() -> QCoro::Task<std::vector<QuestionAnswerModel>> {
        ++asked;
        auto copy = history;
        co_return copy;
    };
    const auto plan = rozi::test::runTask(EarlierSessionsUploadService::reconcileMessages(records, history, cloud, cloudHistory));
    EXPECT_EQ(asked, 1);
    // The row id "a:user" is matched with the cloud message that has request "a" and isUser true,
    // which is c0. Taking over its id means that a later write would land on the existing message
    // and not beside it.
    EXPECT_EQ(plan.records[0].id, "c0") << "a local row takes the id of its cloud twin";
    EXPECT_EQ(plan.records[1].id, "c1");
    EXPECT_EQ(plan.presentIds, (std::vector<QString>{"c0", "c1"}));
    EXPECT_EQ(plan.coveredExchanges, (std::vector<int>{0})) << "exchange 1's count went to the earlier attempt's residue";
    // Of the four records, c0 and c1 are the existing ones. The two residue records are counted as
    // new although the cloud holds them under the same ids, so the total comes to 2 + 2 = 4.
    EXPECT_EQ(plan.existingCount, 2);
    EXPECT_EQ(plan.newCount, 2) << "residue records count as new";

    // Without a chat of its own in the cloud, the cloud's chat is not asked for.
    asked = 0;
    // With an empty cloud there is nothing to match, so all four records count as new and keep
    // their own ids.
    const auto fresh = rozi::test::runTask(EarlierSessionsUploadService::reconcileMessages(records, history, {}, cloudHistory));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(fresh.coveredExchanges.empty());
    EXPECT_EQ(fresh.newCount, 4);
    EXPECT_TRUE(fresh.presentIds.empty());

    // A cloud twin with shorter text is written again.
    cloud[1] = cloudMessage("c1", "Ship", false, "a");
    const auto shorter = rozi::test::runTask(EarlierSessionsUploadService::reconcileMessages(records, {}, cloud, cloudHistory));
    EXPECT_EQ(shorter.presentIds, std::vector<QString>{"c0"});
}
