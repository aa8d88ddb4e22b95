// rankForPrompt for a chat question over 100 attachments of 100 chunks (10,000 chunks, each with a
// made 768-byte vector in the store's vector table under the active profile, and the same bytes in
// a plain table beside it) on a temporary SQLite file, the keyword index ready; the question's
// vector comes from an in-process runtime, so the ranking embeds, scans every stored vector and
// fuses both halves. Anchor in the same run: one FTS5 MATCH ... bm25() of the question's terms (LIMIT 200)
// over a plain join, plus a SQLiteCpp loop reading the 10,000 vector rows and computing their int8
// cosines with the query vector. Run with --benchmark_repetitions=10 for medians.
#include "features/assistant/llm_service.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/embedding_runtime.h"
#include "features/attachments/embedding_service.h"
#include "features/local_ai/ports.h"
#include "runtime/preferences_store.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/embedding_profile.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/ports.h"
#include "features/history/database_recovery_service_io.h"
#include "support/attachment_store_twin.h"
#include "support/context_retrieval_twin.h"
#include "support/embedding_neighbours_twin.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kAttachments = 100;
constexpr int kChunks = 100;
const QString kQuestion = QStringLiteral("What did we decide about the %1 and the %2 of the %3?");

const QStringList &vocabulary() {
    static const QStringList words = [] {
        QStringList w;
        std::mt19937 rng(7);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        for (int i = 0; i < 3000; ++i) {
            QString word;
            const int length = 3 + int(rng() % 8);
            for (int k = 0; k < length; ++k) word += letters.at(int(rng() % 26));
            w << word;
        }
        return w;
    }();
    return words;
}

QString question() { return kQuestion.arg(vocabulary().at(10), vocabulary().at(20), vocabulary().at(30)); }

template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> *v, bool *d) -> QCoro::Task<void> {
        v->emplace(co_await std::move(t));
        *d = true;
    }(std::move(task), &value, &done);
    while (!done) QCoreApplication::processEvents();
    return *value;
}

void run(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), &done);
    while (!done) QCoreApplication::processEvents();
}

// The question's vector without a model: made in process from a fixed seed.
class MadeRuntime : public EmbeddingRuntime {
public:
    QCoro::Task<void> prepare(std::function<bool()>, QString, EmbeddingProfile) override {
        prepared_ = true;
        co_return;
    }
    bool isPrepared() const override { return prepared_; }
    QCoro::Task<std::vector<float>> embed(QString, std::function<bool()>) override {
        std::mt19937 rng(5);
        std::vector<float> v(768);
        for (float &x : v) x = float(int(rng() % 255) - 127);
        co_return v;
    }
    QCoro::Task<int64_t> countTokens(QString input, std::function<bool()>) override { co_return int64_t(input.size()); }
    void cancel() override {}
    QCoro::Task<void> unload() override {
        prepared_ = false;
        co_return;
    }
    QCoro::Task<void> shutdown() override { co_return; }

private:
    bool prepared_ = false;
};

// The made runtime over the bench's preferences, with the model fetched into its folder.
class MadePlatform : public EmbeddingPlatform {
public:
    MadePlatform(PreferencesStore *preferences, QString models) : preferences_(preferences), models_(std::move(models)) {}
    PreferencesStore &preferences() override { return *preferences_; }
    ModelDownloadManager *createDownloadManager(QObject *parent) override {
        ModelDownloadManager::Options options;
        options.modelsDirectory = models_;
        return new ModelDownloadManager(options, parent);
    }
    std::shared_ptr<EmbeddingRuntime> createRuntime() override { return std::make_shared<MadeRuntime>(); }
    std::shared_ptr<assistant::EmbeddingWorkAdmission> embeddingAdmission() override { return LLMService::embeddingAdmission(); }

private:
    PreferencesStore *preferences_;
    QString models_;
};

QByteArray vectorBytes(std::mt19937 &rng) {
    QByteArray bytes(768, 0);
    for (char &b : bytes) b = char(int(rng() % 255) - 127);
    return bytes;
}

struct Setup {
    QTemporaryDir dir;
    DatabaseHandle db;
    std::unique_ptr<AttachmentStore> store;
    AttachmentRunState runState;
    LocalChunkTokenizer tokenizer;
    std::unique_ptr<ContextRetrievalService> service;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<EmbeddingService> embeddings;
    QStringList ids;

    Setup() {
        // Opened through the App's own open of its sessions database (its journal and page cache);
        // the anchor reads through this same connection.
        DatabaseOpenOptions open;
        open.singleInstance = false;
        db = openSqliteDatabaseNow(dir.filePath("rozi_sessions.db"), open);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        db->exec("INSERT INTO sessions (user_id, firestore_id) VALUES ('u1', 's1')");
        // The tables of the other stores that the store's reads join.
        db->exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, "
                 "is_shared INTEGER NOT NULL DEFAULT 0, owner_id TEXT)");
        db->exec("CREATE TABLE personalization_records (user_id TEXT, kind TEXT, record_id TEXT, deleted_at TEXT)");
        AttachmentStore::createTables(*db);
        attachments::orgContextCreateTables(*db);
        AttachmentStore::ensureVisibilityColumns(*db);
        AttachmentStore::ensureVectorTables(*db);
        db->exec("CREATE TABLE plain_vectors (attachment_id TEXT, ordinal INTEGER, vector BLOB, scale REAL)");
        AttachmentStoreTwin::Script e;
        e.database = [this]() -> SQLite::Database & { return *db; };
        e.nowMs = [] { return qint64(1000); };
        e.readPurgeFlag = [] { return false; };
        e.writePurgeFlag = [](bool) { return true; };
        store = std::make_unique<AttachmentStore>(std::move(e));
        // The catalogued model: a stand-in file whose digest names the profile.
        const QByteArray model = QByteArray("GGUF") + QByteArray(60, 'm');
        QFile modelFile(dir.filePath("model.gguf"));
        modelFile.open(QIODevice::WriteOnly);
        modelFile.write(model);
        modelFile.close();
        EmbeddingCatalogEntry entry;
        entry.url = "https://models.example/pinned/model.gguf";
        entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());
        entry.sizeBytes = model.size();
        const EmbeddingProfile profile = entry.profile();
        store->activateEmbeddingProfile(profile);
        struct Made {
            QString first;   // display name
            QString second;  // chunk text
            QByteArray third;
        };
        std::map<std::pair<QString, qint64>, Made> made;
        std::mt19937 rng(11);
        SQLite::Statement vectors(*db, "INSERT INTO plain_vectors VALUES (?, ?, ?, ?)");
        for (int a = 0; a < kAttachments; ++a) {
            ContextAttachment row;
            row.id = QStringLiteral("a%1").arg(a, 3, 10, QLatin1Char('0'));
            row.userId = "u1";
            row.parentId = "s1";
            row.displayName = row.id + ".pdf";
            row.mimeType = "application/pdf";
            row.contentSha256 = row.id;
            row.originDeviceId = "d";
            row.originDeviceName = "D";
            row.localPath = "/tmp/" + row.id;
            row.createdAt = row.updatedAt = 1 + a;
            row.dirty = true;
            run(store->insertNew(row));
            QList<AttachmentChunk> chunks;
            SQLite::Transaction tx(*db);
            for (int c = 0; c < kChunks; ++c) {
                QStringList words;
                const int n = 60 + int(rng() % 60);
                for (int k = 0; k < n; ++k) words << vocabulary().at(int(rng() % vocabulary().size()));
                chunks.push_back(AttachmentChunk{"u1", row.id, c, ChunkSource::text, QStringLiteral("p. %1").arg(c + 1), words.join(' ')});
                const QByteArray bytes = vectorBytes(rng);
                vectors.reset();
                vectors.bind(1, row.id.toStdString());
                vectors.bind(2, c);
                vectors.bind(3, bytes.constData(), int(bytes.size()));
                vectors.bind(4, 0.01);
                vectors.exec();
                made[{row.id, c}] = Made{row.displayName, chunks.back().text, bytes};
            }
            tx.commit();
            run(store->publishIndexResult("u1", row.id, chunks, std::nullopt, 2, AttachmentStatus::ready));
            ids << row.id;
        }
        // The same vectors in the store's vector table under the active profile, as the embedding
        // queue leaves them (written directly: setting up 10,000 commits one by one would dominate).
        {
            SQLite::Transaction tx(*db);
            SQLite::Statement put(*db, "INSERT OR REPLACE INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, input_hash, "
                                       "vector, scale, failure_kind, dirty) VALUES ('u1', ?, ?, ?, ?, ?, 0.01, NULL, 0)");
            for (const auto &[key, entry] : made) {
                put.reset();
                put.bind(1, key.first.toStdString());
                put.bind(2, static_cast<int64_t>(key.second));
                put.bind(3, profile.tag().toStdString());
                put.bind(4, profile.inputHash(entry.first, entry.second).toStdString());
                put.bind(5, entry.third.constData(), int(entry.third.size()));
                put.exec();
            }
            tx.commit();
        }
        run(store->ensureFtsReadyForTesting());
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        EmbeddingNeighboursTwin::Script embeddingEnv;
        embeddingEnv.store = [this] { return store.get(); };
        embeddingEnv.catalog = std::optional<EmbeddingCatalogEntry>(entry);
        embeddings = std::make_unique<EmbeddingService>(std::move(embeddingEnv), std::make_unique<MadePlatform>(prefs.get(), dir.path()));
        if (!run(embeddings->downloadModelForDevice("u1"))) qFatal("the stand-in model was not verified");
        ContextRetrievalTwin::Script env;
        env.store = [this] { return store.get(); };
        env.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        env.currentUserId = [] { return std::optional<QString>(QStringLiteral("u1")); };
        env.embeddings = [this] { return embeddings.get(); };
        service = std::make_unique<ContextRetrievalService>(&tokenizer, std::move(env));
    }

    int anchor(const QByteArray &query) {
        QStringList tokens = KeywordRanker::queryTerms(question());
        SQLite::Statement q(*db, "SELECT c.attachment_id, c.ordinal, bm25(attachment_chunks_fts) score FROM attachment_chunks_fts JOIN "
                                 "attachment_chunks c ON c.rowid = attachment_chunks_fts.rowid WHERE attachment_chunks_fts MATCH ? AND "
                                 "c.user_id = ? ORDER BY score LIMIT 200");
        q.bind(1, AttachmentStore::ftsMatchExpression(tokens).toStdString());
        q.bind(2, "u1");
        int n = 0;
        while (q.executeStep()) ++n;
        SQLite::Statement v(*db, "SELECT attachment_id, ordinal, vector, scale FROM plain_vectors");
        double best = -2;
        const auto *q8 = reinterpret_cast<const signed char *>(query.constData());
        // The same exact integer sums the store's scan uses, the query's norm summed once: a loop in
        // doubles would make the anchor's own arithmetic its largest cost (about half of it).
        const double queryNorm2 = double(int8Sums(q8, q8, 768).dot);
        while (v.executeStep()) {
            const auto *row = static_cast<const signed char *>(v.getColumn(2).getBlob());
            const Int8Sums sums = int8DotAndNorm(q8, row, 768);
            best = std::max(best, double(sums.dot) / std::sqrt(queryNorm2 * double(sums.b2)));
        }
        benchmark::DoNotOptimize(best);
        return n;
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void RankForPrompt(benchmark::State &state) {
    Setup &s = setup();
    std::vector<AttachmentOwner> owners{{"s1", AttachmentParentKind::session}};
    qsizetype passages = 0;
    qsizetype withVectors = 0;
    for (auto _ : state) {
        // "chat" remembers its query vector for 30 s; the question is changed each time so that
        // every ranking embeds and scans.
        static int round = 0;
        const QList<RetrievedPassage> out = run(s.service->rankForPrompt(owners, "chat", question() + QString::number(++round),
                                                                         RetrievalQueryMode::question, 3000));
        passages = out.size();
        withVectors = std::count_if(out.begin(), out.end(), [](const RetrievedPassage &p) { return p.evidence.has_value(); });
    }
    state.counters["passages"] = double(passages);
    state.counters["byVector"] = double(withVectors);
}

void AnchorFtsAndVectorScan(benchmark::State &state) {
    Setup &s = setup();
    std::mt19937 rng(5);
    const QByteArray query = vectorBytes(rng);
    int found = 0;
    for (auto _ : state) found = s.anchor(query);
    state.counters["candidates"] = found;
}

}  // namespace

BENCHMARK(RankForPrompt)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorFtsAndVectorScan)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setup();  // the store is filled before any measurement
    bench::runPaired({
        {"retrieval_rank", {"RankForPrompt"}, {"AnchorFtsAndVectorScan"}, 1.5},
    });
    return 0;
}
