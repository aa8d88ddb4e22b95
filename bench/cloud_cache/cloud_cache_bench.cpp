// The document database's persisted cache: a cache-only query ordered by a field with limit 100
// over 10,000 cached documents, and a cache-only read of one document.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <firebase/firebase_app.h>
#include <firebase/firestore.h>
#include <firebase/local_store.h>

#include <qcoro/qcorotask.h>

using namespace firebase;

namespace {

constexpr int kDocuments = 10'000;
const QString kCollection = QStringLiteral("users/bench-user/sessionList");

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<FirebaseApp> app;

    Fixture() {
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("bench"));
        options.cacheDirectory = dir.path();
        {
            // Fill the cache file the way server answers would, then open it through the client.
            const QString file = dir.path() + QStringLiteral("/bench-_default_.sqlite");
            LocalStore store(file, QStringLiteral("projects/bench/databases/(default)/documents"));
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
                changes.push_back({doc.path, std::move(doc)});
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

void BM_CacheQueryOrderedLimit100(benchmark::State &state) {
    Firestore &db = fixture().app->firestore();
    const Query query = db.collection(kCollection).orderBy(QStringLiteral("startTime"), true).limit(100);
    for (auto _ : state) {
        QuerySnapshot snap = QCoro::waitFor(query.get(Source::Cache));
        if (snap.size() != 100) state.SkipWithError("wrong result size");
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_CacheQueryOrderedLimit100)->Unit(benchmark::kMillisecond);

void BM_CacheDocumentRead(benchmark::State &state) {
    Firestore &db = fixture().app->firestore();
    const DocumentReference ref = db.doc(kCollection + QStringLiteral("/s04242"));
    for (auto _ : state) {
        DocumentSnapshot snap = QCoro::waitFor(ref.get(Source::Cache));
        if (!snap.exists()) state.SkipWithError("document missing");
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_CacheDocumentRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
