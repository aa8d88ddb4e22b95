// getHistory with the persistenceOnly policy over an owned session of 2,000 exchanges in a
// temporary SQLite file: 4,000 local chat rows, the same exchanges in the legacy conversation text
// (the state after a migration) and 200 web entries. The anchor of the same run reads the rows with
// one raw SQLiteCpp select into structs, splits the legacy text at "\n\nQ: " and sorts the rows
// by order with std::stable_sort.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_loop.h"
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"
#include "features/history/session_history_cloud_ports.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExchanges = 2'000;
constexpr int kWebEntries = 200;
// Milliseconds since the Unix epoch for 2024-05-01T10:00:00Z, the same instant as the date text
// stored in the session row; every message time is an offset from it.
constexpr qint64 kBase = 1'714'557'600'000;

// The uid has to equal the user_id written into both tables, since the rows are looked up by it.
// With a null database that never reports ready, the account offers no cloud side to read from.
class Account final : public SessionHistoryAccount {
public:
    QString currentUid() const override { return QStringLiteral("bench-user"); }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }
};

// The local rows, the legacy text and the web entries all take their wording from these two
// functions, so the same exchange reads identically in each source. Neither text contains a blank
// line, which the block splitting relies on.
std::string question(int i) { return "What did we decide about item " + std::to_string(i) + " of the plan?"; }
std::string answer(int i) {
    return "For item " + std::to_string(i) + " the team agreed to go ahead, " + std::string(160, 'x') + " and to review it next week.";
}

// Members are destroyed in reverse order of declaration, so the repository goes before the store
// it was given, the store before the database it points into, and the directory last, once the
// file is closed. Keep this order when adding members.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionChatStore> store;
    std::unique_ptr<ChatHistoryRepository> repository;
    Json session;

    Fixture() {
        db = std::make_unique<SQLite::Database>(dir.filePath(QStringLiteral("sessions.db")).toStdString(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, date TEXT, conversations TEXT, "
                 "web_conversations TEXT)");
        SessionChatStore::createTables(*db);
        std::string legacy;
        Json web = Json::array();
        // One transaction covers the 4,000 message rows and the session row, so SQLite commits
        // once instead of once per insert.
        SQLite::Transaction tx(*db);
        SQLite::Statement q(*db,
                            "INSERT INTO session_chat_messages (user_id, session_local_id, id, role, text, order_value, timestamp_ms, "
                            "request_id, metadata_json) VALUES ('bench-user', 1, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kExchanges; ++i) {
            const std::string request = "req-" + std::to_string(i);
            // Exchanges are 10 seconds apart and the answer comes 1 ms after its question. For i =
            // 3 the question gets 1714557630000 and the answer 1714557630001, so order values are
            // distinct and rise in insertion order.
            const qint64 at = kBase + qint64(i) * 10'000;
            for (int side = 0; side < 2; ++side) {
                const bool user = side == 0;
                // Both sides share the request id and differ in the suffix: req-3:user and
                // req-3:assistant.
                q.bind(1, request + (user ? ":user" : ":assistant"));
                q.bind(2, user ? "user" : "assistant");
                q.bind(3, user ? question(i) : answer(i));
                q.bind(4, static_cast<int64_t>(at + side));
                q.bind(5, static_cast<int64_t>(at + side));
                q.bind(6, request);
                // The JSON is joined by hand without escaping, which holds because request ids
                // consist of letters, digits and a hyphen. For i = 3 the question's metadata is
                // {"requestId":"req-3","messageType":"user_question"}.
                q.bind(7, std::string(R"({"requestId":")") + request + R"(","messageType":")" + (user ? "user_question" : "llm_response") + "\"}");
                q.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                // The old bindings survive the reset, but all seven are overwritten in the next
                // round.
                q.reset();
            }
            // The separator goes between blocks and not before the first, so 2,000 exchanges give
            // 1,999 occurrences of the split marker.
            if (!legacy.empty()) legacy += "\n\n";
            legacy += "Q: " + question(i) + "\nA: " + answer(i);
            // The first 100 exchanges give two entries each, hence 200, with the same texts and
            // times as their local rows.
            if (i < kWebEntries / 2) {
                web.push_back({{"text", question(i)}, {"isUser", true}, {"timestamp", at}});
                web.push_back({{"text", answer(i)}, {"isUser", false}, {"timestamp", at + 1}});
            }
        }
        // The values are positional, so they must follow the column order of the CREATE TABLE
        // above.
        SQLite::Statement s(*db, "INSERT INTO sessions VALUES (1, 'bench-user', 'cloud-1', '2024-05-01T10:00:00.000Z', ?, ?)");
        s.bind(1, legacy);
        s.bind(2, web.dump());
        s.exec();
        // Without the commit, the transaction's destructor would roll everything back and leave
        // both tables empty.
        tx.commit();

        SQLite::Database *raw = db.get();
        store = std::make_unique<SessionChatStore>([raw]() -> QCoro::Task<SQLite::Database *> { co_return raw; });
        ChatHistorySourcesTwin::Script env;
        env.account = std::make_shared<Account>();
        // Both readers ignore their arguments and capture this, so the fixture must stay at one
        // address for as long as the repository may call them.
        env.fullSessionData = [this](std::optional<qint64>, std::optional<QString>) { return readSession(); };
        env.session = [this](qint64) { return readRow(); };
        repository = std::make_unique<ChatHistoryRepository>(std::move(env), *store);
    }

    // The session as the history store's full read hands it over (its web list decoded).
    QCoro::Task<std::optional<Json>> readSession() {
        SQLite::Statement q(*db, "SELECT id, user_id, firestore_id, date, conversations, web_conversations FROM sessions WHERE id = 1");
        // A missing session is reported as nullopt here, while readRow answers an empty object.
        if (!q.executeStep()) co_return std::nullopt;
        Json map = Json::object();
        map["id"] = q.getColumn(0).getInt64();
        map["user_id"] = q.getColumn(1).getString();
        map["firestore_id"] = q.getColumn(2).getString();
        map["date"] = q.getColumn(3).getString();
        map["conversations"] = q.getColumn(4).getString();
        // The decoded list goes under webConversations, whereas readRow keeps the raw text under
        // web_conversations; the two shapes are not interchangeable. Malformed text would make
        // parse throw.
        map["webConversations"] = Json::parse(q.getColumn(5).getString());
        co_return map;
    }

    // The session's row as the history store's row read hands it over: its columns as stored (the
    // web list stays its text), nothing parsed.
    QCoro::Task<Json> readRow() {
        SQLite::Statement q(*db, "SELECT id, user_id, firestore_id, date, conversations, web_conversations FROM sessions WHERE id = 1");
        if (!q.executeStep()) co_return Json::object();
        Json row = Json::object();
        row["id"] = q.getColumn(0).getInt64();
        row["user_id"] = q.getColumn(1).getString();
        row["firestore_id"] = q.getColumn(2).getString();
        row["date"] = q.getColumn(3).getString();
        row["conversations"] = q.getColumn(4).getString();
        row["web_conversations"] = q.getColumn(5).getString();
        co_return row;
    }
};

Fixture &fixture() {
    // Built on first use and then shared by all benchmarks. Each one calls this before its timed
    // loop, so filling the database is not measured.
    static Fixture f;
    return f;
}

void BM_GetHistoryPersistenceOnly(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        std::vector<QuestionAnswerModel> history;
        auto reading = [](ChatHistoryRepository *repository, std::vector<QuestionAnswerModel> *out) -> QCoro::Task<void> {
            QCoro::Task<std::vector<QuestionAnswerModel>> task =
                repository->getHistory(QStringLiteral("cloud-1"), false, 1, ChatHistoryLoadPolicy::persistenceOnly);
            *out = co_await std::move(task);
        };
        if (!bench::finish(reading(f.repository.get(), &history))) state.SkipWithError("the read did not end");
        // The rows and the legacy text describe the same 2,000 exchanges, so a merge that failed
        // to match them would return more. SkipWithError does not leave the loop body by itself,
        // so this check also runs after a failed read.
        if (history.size() != std::size_t(kExchanges)) state.SkipWithError("wrong number of exchanges");
        benchmark::DoNotOptimize(history);
    }
}
// Repetitions(5) adds the /repeats:5 suffix to the reported name, and main looks the run up by
// that full name; change both together.
BENCHMARK(BM_GetHistoryPersistenceOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

QCoro::Task<void> listing(SessionChatStore *store, std::vector<SessionChatRow> *out) {
    QCoro::Task<std::vector<SessionChatRow>> reading = store->list(SessionChatScope{QStringLiteral("bench-user"), 1});
    *out = co_await std::move(reading);
}

QCoro::Task<void> sessionOf(Fixture *fixture, std::optional<Json> *out) {
    QCoro::Task<std::optional<Json>> reading = fixture->readSession();
    *out = co_await std::move(reading);
}

// Where the read's time goes: the rows paired, the legacy text read, the assembly.
void BM_PartRowsPaired(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<SessionChatRow> rows;
    // The rows are loaded once outside the loop, so only the pairing is timed.
    bench::finish(listing(f.store.get(), &rows));
    for (auto _ : state) benchmark::DoNotOptimize(ChatHistoryRepository::historyFromRows(rows));
}
BENCHMARK(BM_PartRowsPaired)->Unit(benchmark::kMillisecond);

void BM_PartLegacyRead(benchmark::State &state) {
    Fixture &f = fixture();
    std::optional<Json> session;
    bench::finish(sessionOf(&f, &session));
    // The dereference relies on the session row inserted by the fixture. Extracting and converting
    // the text happens before the loop, so neither counts towards the parsing time.
    const QString text = QString::fromStdString((*session)["conversations"].get<std::string>());
    for (auto _ : state) benchmark::DoNotOptimize(ChatHistoryRepository::convertLegacyConversations(text, QStringLiteral("2024-05-01T10:00:00.000Z")));
}
BENCHMARK(BM_PartLegacyRead)->Unit(benchmark::kMillisecond);

void BM_PartAssembly(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<SessionChatRow> rows;
    bench::finish(listing(f.store.get(), &rows));
    std::optional<Json> session;
    bench::finish(sessionOf(&f, &session));
    // The legacy text is parsed ahead of the loop and passed in as prior, which keeps its cost out
    // of the assembly figure.
    const auto prior = ChatHistoryRepository::convertLegacyConversations(QString::fromStdString((*session)["conversations"].get<std::string>()),
                                                                          QStringLiteral("2024-05-01T10:00:00.000Z"));
    for (auto _ : state) benchmark::DoNotOptimize(ChatHistoryRepository::ownedDisplayHistory(*session, rows, {}, *session, false, prior));
}
BENCHMARK(BM_PartAssembly)->Unit(benchmark::kMillisecond);

struct Row {
    std::string id, role, text, requestId, metadata;
    qint64 order = 0, timestamp = 0;
};

// The anchor: the rows in one raw select, the legacy text split into blocks, the rows sorted by order.
void BM_AnchorSelectSplitSort(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        // The select has no ORDER BY, as sorting is done by the stable_sort below. Preparing the
        // statement is part of the timed work, because it is created anew in each iteration.
        SQLite::Statement q(*f.db,
                            "SELECT id, role, text, order_value, timestamp_ms, request_id, metadata_json FROM session_chat_messages "
                            "WHERE user_id = ? AND session_local_id = ?");
        q.bind(1, "bench-user");
        q.bind(2, 1);
        std::vector<Row> rows;
        while (q.executeStep()) {
            Row r;
            r.id = q.getColumn(0).getString();
            r.role = q.getColumn(1).getString();
            r.text = q.getColumn(2).getString();
            r.order = q.getColumn(3).getInt64();
            r.timestamp = q.getColumn(4).getInt64();
            r.requestId = q.getColumn(5).getString();
            r.metadata = q.getColumn(6).getString();
            rows.push_back(std::move(r));
        }
        SQLite::Statement s(*f.db, "SELECT conversations FROM sessions WHERE id = 1");
        s.executeStep();
        // Splitting consumes the marker, so the first block keeps its leading "Q: " and the later
        // ones start directly with the question.
        const QStringList blocks = QString::fromStdString(s.getColumn(0).getString()).split(QStringLiteral("\n\nQ: "));
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.order < b.order; });
        if (rows.size() != std::size_t(2 * kExchanges) || blocks.size() != kExchanges) state.SkipWithError("wrong fixture");
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_AnchorSelectSplitSort)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Initialize removes the flags it knows from argv, so whatever remains afterwards is an
    // unknown argument and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Only these two runs are paired; the three BM_Part benchmarks are not part of the ratio.
    bench::runPaired({
        {"chat_history_get", {"BM_GetHistoryPersistenceOnly/repeats:5"}, {"BM_AnchorSelectSplitSort/repeats:5"}, 1.5},
    });
    return 0;
}
