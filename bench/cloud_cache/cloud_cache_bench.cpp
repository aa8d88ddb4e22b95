// The document database's persisted cache: a cache-only query ordered by a field with limit 100
// over 10,000 cached documents, and a cache-only read of one document. Each is paired with plain
// SQLite statements on the same cache file doing the same read: the query sorts the collection's
// rows by the field inside their stored fields and decodes the first 100, the read looks one row
// up by its path and decodes it.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>
#include <vector>

#include <firebase/firebase_app.h>
#include <firebase/firestore.h>
#include <firebase/local_store.h>
#include <firebase/rest_codec.h>

#include <qcoro/qcorotask.h>

using namespace firebase;

namespace {

constexpr int kDocuments = 10'000;
const QString kCollection = QStringLiteral("users/bench-user/sessionList");
const QString kDocumentsRoot = QStringLiteral("projects/bench/databases/(default)/documents");
const QString kReadPath = kCollection + QStringLiteral("/s04242");

struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<FirebaseApp> app;

    Fixture() {
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("bench"));
        options.cacheDirectory = dir.path();
        {
            // Fill the cache file the way server answers would, then open it through the client.
            file = dir.path() + QStringLiteral("/bench-_default_.sqlite");
            LocalStore store(file, kDocumentsRoot);
            std::vector<LocalStore::RemoteChange> changes;
            changes.reserve(kDocuments);
            for (int i = 0; i < kDocuments; ++i) {
                rest::RemoteDocument doc;
                doc.path = kCollection + QStringLiteral("/s%1").arg(i, 5, 10, QLatin1Char('0'));
                doc.fields = Map{{"title", Value(QStringLiteral("Weekly sync %1").arg(i))},
                                 {"startTime", Value(Timestamp::fromMilliseconds(1'700'000'000'000LL + qint64((i * 7919) % kDocuments) * 60'000))},
                                 {"durationSeconds", Value(1800 + i % 600)},
                                 {"topicId", Value(QStringLiteral("topic-%1").arg(i % 40))},
                                 {"speakers", Value(QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")})},
                                 {"processed", Value(i % 3 != 0)}};
                doc.createTime = doc.updateTime = Timestamp{1'700'000'000, 0};
                changes.push_back({doc.path, std::move(doc), std::nullopt});
            }
            store.applyRemote(changes);
        }
        app = std::make_unique<FirebaseApp>(options);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The ids the client's query answers, in order: the anchor must answer the same.
QStringList &queryIds() {
    static QStringList ids;
    return ids;
}

void BM_CacheQueryOrderedLimit100(benchmark::State &state) {
    Firestore &db = fixture().app->firestore();
    const Query query = db.collection(kCollection).orderBy(QStringLiteral("startTime"), true).limit(100);
    for (auto _ : state) {
        QuerySnapshot snap = QCoro::waitFor(query.get(Source::Cache));
        if (snap.size() != 100) state.SkipWithError("wrong result size");
        benchmark::DoNotOptimize(snap);
        if (queryIds().isEmpty())
            for (const DocumentSnapshot &d : snap.docs()) queryIds() << d.id();
    }
}
BENCHMARK(BM_CacheQueryOrderedLimit100)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same file through SQLite alone: the collection's rows ordered by the stored timestamp text
// (all written alike, so text order is time order), newest first, the first 100 decoded.
void BM_AnchorQueryOrderedLimit100(benchmark::State &state) {
    SQLite::Database db(fixture().file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT path, fields, create_time, update_time FROM remote_documents "
                            "WHERE collection = ? AND exists_flag = 1 "
                            "ORDER BY json_extract(fields, '$.startTime.timestampValue') DESC LIMIT 100");
    const std::string collection = kCollection.toStdString();
    for (auto _ : state) {
        query.reset();
        query.bind(1, collection);
        std::vector<std::pair<QString, Map>> docs;
        docs.reserve(100);
        while (query.executeStep()) {
            const auto fields = query.getColumn(1);
            const auto json = rest::parse(QByteArray::fromRawData(static_cast<const char *>(fields.getBlob()), fields.getBytes()));
            if (!json) {
                state.SkipWithError("unreadable fields");
                return;
            }
            const std::string path = query.getColumn(0).getString();
            benchmark::DoNotOptimize(Timestamp::parseRfc3339(QString::fromUtf8(query.getColumn(2).getText())));
            benchmark::DoNotOptimize(Timestamp::parseRfc3339(QString::fromUtf8(query.getColumn(3).getText())));
            docs.emplace_back(splitDocumentPath(QString::fromStdString(path)).second, rest::decodeFields(*json, kDocumentsRoot));
        }
        if (docs.size() != 100) {
            state.SkipWithError("wrong result size");
            return;
        }
        if (!queryIds().isEmpty()) {
            QStringList ids;
            for (const auto &[id, fields] : docs) ids << id;
            if (ids != queryIds()) {
                state.SkipWithError("the anchor answers other documents than the client");
                return;
            }
        }
        benchmark::DoNotOptimize(docs);
    }
}
BENCHMARK(BM_AnchorQueryOrderedLimit100)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_CacheDocumentRead(benchmark::State &state) {
    Firestore &db = fixture().app->firestore();
    const DocumentReference ref = db.doc(kReadPath);
    for (auto _ : state) {
        DocumentSnapshot snap = QCoro::waitFor(ref.get(Source::Cache));
        if (!snap.exists()) state.SkipWithError("document missing");
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_CacheDocumentRead)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One row by its path, decoded.
void BM_AnchorDocumentRead(benchmark::State &state) {
    SQLite::Database db(fixture().file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement read(db, "SELECT exists_flag, fields, create_time, update_time FROM remote_documents WHERE path = ?");
    const std::string path = kReadPath.toStdString();
    for (auto _ : state) {
        read.reset();
        read.bind(1, path);
        if (!read.executeStep() || read.getColumn(0).getInt() != 1) {
            state.SkipWithError("document missing");
            return;
        }
        const auto fields = read.getColumn(1);
        const auto json = rest::parse(QByteArray::fromRawData(static_cast<const char *>(fields.getBlob()), fields.getBytes()));
        if (!json) {
            state.SkipWithError("unreadable fields");
            return;
        }
        benchmark::DoNotOptimize(Timestamp::parseRfc3339(QString::fromUtf8(read.getColumn(2).getText())));
        benchmark::DoNotOptimize(Timestamp::parseRfc3339(QString::fromUtf8(read.getColumn(3).getText())));
        Map map = rest::decodeFields(*json, kDocumentsRoot);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_AnchorDocumentRead)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (!bench::initializeInterleaved(argc, argv)) return 1;
    // No figure is set for either read: the ratios are reported alone.
    return bench::runPaired({
        {"cloud_cache_query_limit100", {"BM_CacheQueryOrderedLimit100/repeats:5"}, {"BM_AnchorQueryOrderedLimit100/repeats:5"}, bench::kNoTarget},
        {"cloud_cache_document_read", {"BM_CacheDocumentRead/repeats:5"}, {"BM_AnchorDocumentRead/repeats:5"}, bench::kNoTarget},
    });
}
