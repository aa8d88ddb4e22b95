// The copy of a session's chat (ordering and filling its times, the refusals when it cannot be
// proved complete), the export read, the merge's copy source, and the promotion of an earlier
// session's chat to cloud message records.
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"

#include "features/history/session_history_cloud_ports.h"
#include "runtime/clock.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using Repo = ChatHistoryRepository;

namespace {

// An account without a cloud: it hands out no regional database and reports none ready for any
// user. The uid is a plain field, so a test can change the user while a copy is running.
class Account final : public SessionHistoryAccount {
public:
    QString uid = QStringLiteral("u1");
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }
};

// The same instant as the date text in Copier's stored session, which comes to 1714557600000 ms.
// Expected times are written relative to it, and kDateMs has to follow kDate because it is
// computed from it at start-up.
const QDateTime kDate = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs);
const qint64 kDateMs = kDate.toMSecsSinceEpoch();

// The answer is fixed, so a legacy block matches such an exchange when it reads "A: answer" under
// the same question. Time and order stay absent unless given.
QuestionAnswerModel exchange(const char *question, std::optional<qint64> time, std::optional<qint64> order = std::nullopt) {
    QuestionAnswerModel qa(QString::fromUtf8(question), QStringLiteral("answer"));
    qa.timestamp = time;
    qa.order = order;
    return qa;
}

// A time that was left unfilled shows as -1, which no expected list contains.
std::vector<qint64> times(const std::vector<QuestionAnswerModel> &list) {
    std::vector<qint64> out;
    for (const QuestionAnswerModel &qa : list) out.push_back(qa.timestamp.value_or(-1));
    return out;
}

// Holds a repository over a real database in a temporary directory, with the session's stored body
// and the account under the test's control. Members are destroyed in reverse order: repository,
// store, database, directory. Each goes before what it refers to, so the declarations must keep
// this sequence. The session callback captures this, so a Copier must stay where it was built.
struct Copier {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionChatStore> store;
    std::shared_ptr<Account> account = std::make_shared<Account>();
    // The body that the repository gets when it reads the stored session. A test usually passes a
    // changed copy of it as the session to be copied, so the two versions can be made to differ on
    // purpose.
    Json stored = Json{{"id", 7}, {"user_id", "u1"}, {"date", "2024-05-01T10:00:00.000Z"}, {"conversations", ""}};
    // Runs at the start of each stored read. A test uses it to let that read fail or to change the
    // account in the middle of a copy; left empty, it does nothing.
    std::function<void()> duringStoredRead;
    std::shared_ptr<ChatHistoryRepository> repository;

    Copier() {
        db = std::make_unique<SQLite::Database>(dir.filePath("chat.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A cut-down sessions table with the columns the tests need. Row 7 belongs to u1, matching
        // the id and user in the stored body.
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        db->exec("INSERT INTO sessions (id, user_id) VALUES (7, 'u1'), (8, 'u1')");
        SessionChatStore::createTables(*db);
        SQLite::Database *raw = db.get();
        // The store gets a bare pointer through a coroutine and does not own the database; db must
        // outlive it.
        store = std::make_unique<SessionChatStore>([raw]() -> QCoro::Task<SQLite::Database *> { co_return raw; });
        ChatHistorySourcesTwin::Script env;
        env.account = account;
        // The requested id is ignored: whatever session is asked for, the reply is the stored body
        // as it stands at that moment.
        env.session = [this](qint64) { return storedSession(); };
        repository = std::make_shared<ChatHistoryRepository>(std::move(env), *store);
    }
    QCoro::Task<Json> storedSession() {
        // Comes before the copy is taken, so changes the hook makes to the stored body would be
        // part of the reply, and an exception from it makes the read itself fail.
        if (duringStoredRead) duringStoredRead();
        Json copy = stored;  // co_return of a member would move it out
        co_return copy;
    }
    // Takes one or more SQL value tuples in the column order of the statement: user, session, id,
    // role, text, order, time, request id, metadata. The text is inserted into the statement as it
    // is, so quotes in it must already be SQL quotes.
    void insertRows(const std::string &values) {
        db->exec("INSERT INTO session_chat_messages (user_id, session_local_id, id, role, text, order_value, timestamp_ms, "
                 "request_id, metadata_json) VALUES " + values);
    }
    // The reason of the copy's refusal; empty when it copied.
    QString refusal(Json session, bool localOnly = false) {
        try {
            runTask(repository->loadCopyHistoryOrThrow(std::move(session), localOnly));
            return QString();
        } catch (const ChatHistoryUnavailableException &e) {
            return e.reason;
        }
    }
};

}  // namespace

TEST(ChatCopyHistory, UnknownTimesAreFilledFromTheKnownOnesAround) {
    // Unknown times between two known ones are spread evenly: (4000 - 1000) / 3 gives steps of
    // 1000 for two gaps, and (4000 - 1000) / 2 gives 2500 for one. At the ends they go by 1 ms:
    // 1001, 1002 after 1000, and 4998, 4999 before 5000. A time of 0 counts as unknown.
    struct Case {
        const char *name;
        std::vector<QuestionAnswerModel> history;
        QString legacy;
        std::vector<qint64> expected;
    } cases[] = {
        {"two unknown between 1000 and 4000",
         {exchange("a", 1000, 1), exchange("b", std::nullopt, 2), exchange("c", std::nullopt, 3), exchange("d", 4000, 4)},
         QString(),
         {1000, 2000, 3000, 4000}},
        {"one unknown between 1000 and 4000", {exchange("a", 1000, 1), exchange("b", std::nullopt, 2), exchange("c", 4000, 3)}, QString(),
         {1000, 2500, 4000}},
        {"unknown after the last known time count up", {exchange("a", 1000, 1), exchange("b", std::nullopt, 2), exchange("c", 0, 3)},
         QString(),
         {1000, 1001, 1002}},
        {"unknown before the first known time count down to it",
         {exchange("a", std::nullopt, 1), exchange("b", std::nullopt, 2), exchange("c", 5000, 3)},
         QString(),
         {4998, 4999, 5000}},
        {"no times and no orders: the date plus the position",
         {exchange("a", std::nullopt), exchange("b", std::nullopt), exchange("c", std::nullopt)},
         QString(),
         {kDateMs, kDateMs + 1, kDateMs + 2}},
        {"a small order counter falls back to the date plus the position",
         {exchange("a", std::nullopt, 5), exchange("b", std::nullopt, 6)},
         QString(),
         {kDateMs, kDateMs + 1}},
        {"an order that is a time is the fallback", {exchange("a", std::nullopt, kDateMs + 777)}, QString(), {kDateMs + 777}},
        {"the legacy block's time is the fallback", {exchange("x", std::nullopt), exchange("b", std::nullopt)},
         QStringLiteral("Q: b\r\nA: answer"), {kDateMs, kDateMs + 1}},
    };
    // With no known time at all, an order serves as a time if it is one, as kDateMs + 777 does. A
    // counter such as 5 does not, and the session date plus the position is used.
    for (const Case &c : cases) EXPECT_EQ(times(Repo::orderedCopyHistory(c.history, c.legacy, kDate)), c.expected) << c.name;
}

TEST(ChatCopyHistory, SortedByOrderElseTime) {
    // The sort key is the order where there is one, else the time. The keys here are 30, 20 and
    // 100, so "early" comes last although its time, 100, is far below the 9000 of "late".
    const std::vector<QuestionAnswerModel> sorted =
        Repo::orderedCopyHistory({exchange("late", 9000, 30), exchange("untimed", std::nullopt, 20), exchange("early", 100)}, QString(), kDate);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].question, QStringLiteral("untimed"));
    EXPECT_EQ(sorted[1].question, QStringLiteral("late"));
    EXPECT_EQ(sorted[2].question, QStringLiteral("early"));
    // An exchange without an order receives its sort key as one, here its time.
    EXPECT_EQ(sorted[2].order, 100);
}

TEST(ChatCopyHistory, RefusesWhatCannotBeCopiedWhole) {
    struct Case {
        const char *name;
        // Gets the fixture and the session about to be copied, which is a separate copy of the
        // stored body. A case can thus change either side alone or both.
        std::function<void(Copier &, Json &)> arrange;
        bool localOnly;
        const char *reason;
    } cases[] = {
        {"no date, even without chat",
         [](Copier &c, Json &s) {
             // The date is taken from both versions, so neither can supply it. Without a date
             // there is nothing to base legacy times on, and the copy is refused even though the
             // chat is empty.
             s.erase("date");
             c.stored.erase("date");
         },
         false, "legacy chat cannot be copied without losing content"},
        {"the two legacy texts differ and one cannot be read",
         [](Copier &c, Json &s) {
             // The passed text is readable while the stored one opens with "notes" and has two
             // answer lines. Merging them could drop something, so the copy refuses where
             // legacyStringInput alone would return a residue.
             s["conversations"] = "Q: a\nA: b";
             c.stored["conversations"] = "notes\nA: 1\nA: 2";
         },
         false, "legacy chat cannot be copied without losing content"},
        {"a shared session copied locally", [](Copier &, Json &s) { s["share_meta"] = Json::object(); }, true,
         "local chat ownership could not be confirmed"},
        {"a modern session without cloud id", [](Copier &, Json &s) { s["has_modern_chat"] = true; }, false,
         "modern chat store cannot be addressed"},
        {"a modern session whose server chat cannot be read",
         [](Copier &, Json &s) {
             // With a cloud id the modern session gets past the address check of the case before
             // it and fails at the next step, the read of the server's chat. A modern session may
             // not fall back to local data, unlike the legacy one in the next test.
             s["has_modern_chat"] = true;
             s["firestore_id"] = "c7";
         },
         false, "complete server chat could not be confirmed"},
        {"the stored session cannot be read",
         [](Copier &c, Json &) { c.duringStoredRead = [] { throw std::runtime_error("gone"); }; }, false,
         "local Session body could not be read completely"},
        {"a sign-out during the copy", [](Copier &c, Json &) { c.duringStoredRead = [&c] { c.account->uid = QStringLiteral("u2"); }; },
         false, "chat ownership changed"},
    };
    for (const Case &c : cases) {
        // A new fixture for each case, because the cases change the account, the stored body and
        // the read hook.
        Copier copier;
        Json session = copier.stored;
        c.arrange(copier, session);
        // A copy that goes through gives an empty string, which equals none of the reasons, so a
        // missing refusal fails here too.
        EXPECT_EQ(copier.refusal(session, c.localOnly), QString::fromUtf8(c.reason)) << c.name;
    }
}

// The session has a cloud id but no has_modern_chat mark. For such a session a failed cloud read
// is no reason to refuse, since its text and rows are held locally.
TEST(ChatCopyHistory, ALegacySessionWhoseCloudReadFailsIsCopiedFromItsTextAndRows) {
    Copier c;
    // Neither row has a time. The exchange is placed by its order of 10, far below any legacy time
    // in milliseconds, and so lands first.
    c.insertRows("('u1', 7, 'R:user', 'user', 'row q', 10, NULL, 'R', NULL), ('u1', 7, 'R:assistant', 'assistant', 'row a', 11, NULL, 'R', NULL)");
    Json session = c.stored;
    session["firestore_id"] = "c7";
    session["conversations"] = "Q: old\nA: one";
    // The stored text has one block more than the session passed in. The copy must contain it, and
    // as the second block it gets the date plus 1000 ms.
    c.stored["conversations"] = "Q: old\nA: one\n\nQ: later\nA: two";
    const ChatCopyHistory copy = runTask(c.repository->loadCopyHistoryOrThrow(session));
    std::vector<std::string> got;
    for (const QuestionAnswerModel &qa : copy.history) got.push_back(qa.question->toStdString() + "|" + std::to_string(*qa.timestamp));
    // The legacy exchanges keep their block times; the row exchange (order 10) comes first and
    // counts down to the first known time.
    EXPECT_EQ(got, (std::vector<std::string>{"row q|" + std::to_string(kDateMs - 1), "old|" + std::to_string(kDateMs),
                                             "later|" + std::to_string(kDateMs + 1000)}));
    // The raw rows are returned next to the exchanges, two rows for one pair. Promotion needs both
    // lists.
    EXPECT_EQ(copy.rows.size(), 2u);
}

TEST(ChatCopyHistory, TheMergeCopySourceHandsOverBothHalvesOfEveryExchange) {
    Copier c;
    // Three rows make two exchanges. All of them have times, so nothing has to be filled in, and
    // the expected values can be read straight from the rows.
    c.insertRows("('u1', 7, 'R:user', 'user', 'q', 10, 1714557600000, 'R', NULL),"
                 "('u1', 7, 'R:assistant', 'assistant', 'a', 11, 1714557601000, 'R', NULL),"
                 "('u1', 7, 'S:system', 'system', 'tip', 12, 1714557602000, 'S', NULL)");
    const auto source = session_chat::appMergeChatCopySource(c.repository);
    const std::vector<session_chat::CopiedExchange> copied = runTask(source->loadCopyHistoryOrThrow(c.stored));
    ASSERT_EQ(copied.size(), 2u);
    // The pair carries the answer's time, ending in 601000, not the question's 600000.
    EXPECT_EQ(copied[0], (session_chat::CopiedExchange{QStringLiteral("q"), QStringLiteral("a"), 1714557601000, false}));
    // A system row has no question half; the missing question and the flag say so together.
    EXPECT_EQ(copied[1], (session_chat::CopiedExchange{std::nullopt, QStringLiteral("tip"), 1714557602000, true}));
}

TEST(ChatCopyHistory, ExportReadsRowsAndLegacyText) {
    Copier c;
    c.insertRows("('u1', 7, 'R:user', 'user', 'q', 10, 5, 'R', NULL), ('u1', 7, 'R:assistant', 'assistant', 'a', 11, 6, 'R', NULL)");
    Json session = c.stored;
    session["firestore_id"] = "c7";
    // The first block equals the exchange in the rows and must not be exported twice. The second
    // exists in the text alone and goes ahead of the rows' exchange, as in the display history.
    session["conversations"] = "Q: q\nA: a\n\nQ: old\nA: one";
    // The session has a cloud id while the account offers no database, and the export still
    // returns the local chat.
    const ChatCopyHistory exported = runTask(c.repository->getExportHistory(session));
    EXPECT_EQ(Repo::formatQa(exported.history), QStringLiteral("Q: old\nA: one\n\nQ: q\nA: a"));
    EXPECT_EQ(exported.rows.size(), 2u);
}

TEST(PromotedChat, RowsAndExchangesWithoutRowsBecomeRecords) {
    Copier c;
    constexpr qint64 kQuestionTime = 1714557600000;
    // The answer row is out of step on purpose: its order, 4, is below the question's 10 and it
    // has no time. The system row has an id starting with "doc:" and no request id.
    c.insertRows("('u1', 7, 'R:user', 'user', 'q', 10, 1714557600000, 'R', NULL),"
                 "('u1', 7, 'R:assistant', 'assistant', 'a', 4, NULL, 'R', '{\"deviceId\":\"d\"}'),"
                 "('u1', 7, 'doc:s9', 'system', 'tip', 20, NULL, NULL, NULL)");
    Json session = c.stored;
    session["conversations"] = "Q: legacy\nA: text";
    // A local-only copy, which is allowed here because the session is not shared. It gives three
    // exchanges: the pair, the tip and the legacy one. The legacy exchange has no order and sorts
    // by its time in milliseconds, behind the row orders 10 and 20.
    const ChatCopyHistory copy = runTask(c.repository->loadCopyHistoryOrThrow(session, true));
    const std::vector<PromotedChatMessage> records =
        Repo::buildPromotedChatMessages(copy.history, copy.rows, QStringLiteral("2024-05-01T10:00:00.000Z"));
    struct Want {
        const char *id;
        // True for records made from an exchange that has no stored row, such as one from the
        // legacy text.
        bool residue;
        bool isUser;
        // The exchange's position in the copied history; question and answer of one exchange share
        // it.
        int exchange;
    } want[] = {{"R:user", false, true, 0}, {"R:assistant", false, false, 0}, {"s9", false, false, 1},
                {"earlier-mrg-0-0-q", true, true, 2}, {"earlier-mrg-0-0-a", true, false, 2}};
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(records.size(), std::size(want));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, want[i].id);
        EXPECT_EQ(records[i].isResidue, want[i].residue) << want[i].id;
        EXPECT_EQ(records[i].exchangeIndex, want[i].exchange) << want[i].id;
        EXPECT_EQ(records[i].data.value(u"isUser").toBool(), want[i].isUser) << want[i].id;
    }
    // The record id drops the "doc:" prefix and becomes "s9", while rowId keeps the full row id,
    // so the record can still be traced to its row.
    EXPECT_EQ(records[2].rowId, QStringLiteral("doc:s9"));
    // This record comes from the legacy text. It has a made-up id ending in "q" or "a" for its
    // half and no row to point back to.
    EXPECT_FALSE(records[3].rowId);
    // The answer row's order was below its question's: it takes the question's order and a time
    // 1 ms after it; its metadata keeps what it had and gains the request id.
    EXPECT_EQ(records[1].data.value(u"order").toInteger(), 10);
    EXPECT_EQ(records[0].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kQuestionTime);
    EXPECT_EQ(records[1].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kQuestionTime + 1);
    EXPECT_EQ(records[1].data.value(u"metadata").map().value(u"deviceId").toString(), QStringLiteral("d"));
    EXPECT_EQ(records[1].data.value(u"metadata").map().value(u"requestId").toString(), QStringLiteral("R"));
    EXPECT_TRUE(records[2].data.value(u"metadata").map().value(u"isSystemMessage").toBool());
    // The row after the question counts up from it.
    EXPECT_EQ(records[2].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kQuestionTime + 1);
}

TEST(PromotedChat, ALegacyOnlyChatBecomesTwoMessages) {
    Copier c;
    Json session = c.stored;
    session["conversations"] = "Q: a\nA: b";
    // The text's one block has a single time, the session date. The question takes it and the
    // answer gets 1 ms more, which keeps the two in order once they are separate messages.
    const ChatCopyHistory copy = runTask(c.repository->loadCopyHistoryOrThrow(session, true));
    const std::vector<PromotedChatMessage> records =
        Repo::buildPromotedChatMessages(copy.history, copy.rows, QStringLiteral("2024-05-01T10:00:00.000Z"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data.value(u"text").toString(), QStringLiteral("a"));
    EXPECT_EQ(records[1].data.value(u"text").toString(), QStringLiteral("b"));
    EXPECT_EQ(records[0].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kDateMs);
    EXPECT_EQ(records[1].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kDateMs + 1);
}

TEST(PromotedChat, RowTimesAndRefusals) {
    // Builds a row as JSON under the database column names, the form in which a copy hands its
    // rows over. Metadata is passed as the column's text, so "[1]" below is a string still to be
    // parsed.
    const auto rowJson = [](const char *id, const char *role, const char *text, qint64 order, Json time, Json metadata) {
        return Json{{"id", id}, {"role", role}, {"text", text}, {"order_value", order}, {"timestamp_ms", time}, {"request_id", nullptr},
                    {"metadata_json", metadata}};
    };
    // Rows without times and with small orders get the session date plus their position.
    const std::vector<Json> rows{rowJson("doc:s1", "system", "one", 1, nullptr, nullptr), rowJson("doc:s2", "system", "two", 2, nullptr, nullptr)};
    // An empty history, kept for the refusal below in which rows exist but no exchange accounts
    // for them.
    const std::vector<QuestionAnswerModel> history = Repo::historyFromRows({});
    std::vector<QuestionAnswerModel> fromRows;
    for (const char *text : {"one", "two"}) {
        QuestionAnswerModel qa(std::nullopt, QString::fromUtf8(text));
        qa.isSystemMessage = true;
        // Gives "one" order 1 and "two" order 2, equal to the order_value of their rows, so text
        // and order agree on both sides.
        qa.order = text[0] == 'o' ? 1 : 2;
        fromRows.push_back(qa);
    }
    const std::vector<PromotedChatMessage> records = Repo::buildPromotedChatMessages(fromRows, rows, QStringLiteral("2024-05-01T10:00:00.000Z"));
    ASSERT_EQ(records.size(), 2u);
    // Orders 1 and 2 are counters rather than times, so position decides: the date plus 0 and the
    // date plus 1 ms.
    EXPECT_EQ(records[0].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kDateMs);
    EXPECT_EQ(records[1].data.value(u"timestamp").toTimestamp()->toMilliseconds(), kDateMs + 1);
    EXPECT_TRUE(records[0].data.value(u"metadata").map().value(u"isSystemMessage").toBool());

    // Returns the reason of a refusal, or an empty string when the records were built; other
    // exceptions pass through and fail the test.
    const auto reason = [&](const std::vector<QuestionAnswerModel> &h, const std::vector<Json> &r) {
        try {
            Repo::buildPromotedChatMessages(h, r, QStringLiteral("2024-05-01T10:00:00.000Z"));
            return QString();
        } catch (const ChatHistoryUnavailableException &e) {
            return e.reason;
        }
    };
    // Two rows and no exchanges: rows that cannot be matched stop the promotion, as going on would
    // leave their messages out.
    EXPECT_EQ(reason(history, rows), QStringLiteral("local chat rows could not be mapped to the copy"));
    // "[1]" is valid JSON but not an object, so request id and flags cannot be added to it without
    // losing what it holds. Promotion refuses, whereas historyFromRows treats such metadata as
    // empty because it merely displays the row.
    EXPECT_EQ(reason(fromRows, {rowJson("doc:s1", "system", "one", 1, nullptr, "[1]"), rows[1]}),
              QStringLiteral("local chat metadata cannot be copied safely"));
}
