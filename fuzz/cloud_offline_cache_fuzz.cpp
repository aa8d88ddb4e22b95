// The document database's offline cache found at start-up: the input is written as the cache
// file of the default database, the client starts with a signed-in user (opening the file,
// loading the cached documents and queued writes, indexing the writes) and then answers reads
// and queries from the cache, which apply the queued writes to the cached documents. A damaged
// or foreign file may be set aside or lose unreadable entries, but every read ends with a
// snapshot or the layer's own error.
#include "support/quiet_qt.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "runtime/secure_storage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <exception>
#include <optional>

using namespace firebase;

namespace {

// Runs a task that must finish without waiting (cache reads, the session kept in memory); a
// task left waiting would mean a cache read went to the network.
template <typename T>
std::optional<T> runNow(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    auto drive = [](QCoro::Task<T> t, std::optional<T> &out, bool &finished) -> QCoro::Task<void> {
        try {
            out.emplace(co_await std::move(t));
        } catch (const FirestoreException &) {
            // A read the cache cannot answer.
        }
        finished = true;
    };
    auto driver = drive(std::move(task), value, done);
    if (!done) std::abort();
    return value;
}

void runNow(QCoro::Task<void> task) {
    bool done = false;
    auto drive = [](QCoro::Task<void> t, bool &finished) -> QCoro::Task<void> {
        co_await std::move(t);
        finished = true;
    };
    auto driver = drive(std::move(task), done);
    if (!done) std::abort();
}

void touch(const DocumentSnapshot &doc) {
    if (!doc.exists()) return;
    (void)doc.get(QStringLiteral("title"));
    (void)doc.data().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    static InMemorySecureStorage storage;
    static const bool signedIn = [] {
        runNow(storage.write(QStringLiteral("firebase_auth_session"), QStringLiteral(R"({"uid":"u1","refreshToken":"r1"})")));
        return true;
    }();
    (void)signedIn;

    const QString cacheDir = folder.filePath(QStringLiteral("cache"));
    QDir(cacheDir).removeRecursively();  // the -wal, -shm and set-aside copies of the last input
    QDir().mkpath(cacheDir);
    {
        QFile out(cacheDir + QStringLiteral("/p-_default_.sqlite"));
        if (!out.open(QIODevice::WriteOnly)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    // Loopback addresses that are never reached: the event loop does not run here.
    FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("p"));
    options.cacheDirectory = cacheDir;
    FirebaseApp app(options);
    app.auth().setSecureStorage(&storage);
    runNow(app.auth().restoreSession());

    Firestore &db = app.firestore();
    (void)db.pendingWriteCount();
    for (const char *path : {"users/u1", "users/u1/topics/t1", "users/u1/topics/t2", "users/u1/topics/t3", "users/u1/topics/t4"})
        if (auto doc = runNow(db.doc(QString::fromLatin1(path)).get(Source::Cache))) touch(*doc);
    const Query queries[] = {db.collectionGroup(QStringLiteral("topics")),
                             db.collection(QStringLiteral("users/u1/topics")).orderBy(QStringLiteral("title")).limit(2),
                             db.collection(QStringLiteral("users"))};
    for (const Query &q : queries)
        if (auto snap = runNow(q.get(Source::Cache)))
            for (const auto &doc : snap->docs()) touch(doc);
    return 0;
}
