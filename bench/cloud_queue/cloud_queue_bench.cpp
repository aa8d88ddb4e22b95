// The write queue through a flaky token service: 1,000 writes queued while the server could not be
// reached, then flushed to the cloud fake on loopback while one token refresh in ten fails with
// 503 (tokens are issued for five minutes, so every request refreshes one). Anchor, in the same
// run: the same flush with no refresh failing. Each run checks that every write arrived; reports
// both medians of N runs (default 5); the target is flaky <= 1.3 x clean, back-off included.
// Usage: cloud_queue_bench [runs]
#include "runtime/secure_storage.h"

#include "bench_loop.h"
#include "fake_cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include "support/bench_result.h"

namespace {

constexpr int kWrites = 1000;


// One flush of kWrites queued writes by a fresh account on a fresh device; its wall time in ms,
// or a negative number when a write did not arrive.
double flushOnce(firebase::fake::FakeCloud &cloud, const QString &cacheDir, const QString &email, bool flakyTokens) {
    const QString password = QStringLiteral("Secret-pw-123");
    const QString uid = cloud.createUser(email, password);
    InMemorySecureStorage keychain;
    firebase::FirebaseApp app(cloud.clientOptions(cacheDir));
    app.auth().setSecureStorage(&keychain);
    if (!bench::finish(app.auth().signInWithEmailAndPassword(email, password))) return -1;
    firebase::Firestore &db = app.firestore();
    db.setPollInterval(std::chrono::hours(1));

    cloud.setUnavailable(true);
    std::vector<QCoro::Task<void>> writes;
    writes.reserve(kWrites);
    for (int i = 0; i < kWrites; ++i)
        writes.push_back(db.doc(QStringLiteral("users/%1/notes/n%2").arg(uid).arg(i))
                             .set(firebase::Map{{"n", firebase::Value(i)}, {"text", firebase::Value(QStringLiteral("note %1").arg(i))}}));
    QCoreApplication::processEvents();

    int tokenRequests = 0;
    if (flakyTokens)
        cloud.setRequestObserver([&cloud, &tokenRequests](const firebase::fake::RecordedRequest &r) {
            if (!r.path.contains(QLatin1String("/v1/token"))) return;
            // Seen before the faults: this very refresh fails.
            if (++tokenRequests % 10 == 0) cloud.addFault({firebase::fake::Fault::Kind::Status, "POST", "/v1/token", 503, {}, 0, 1});
        });
    QElapsedTimer timer;
    timer.start();
    cloud.setUnavailable(false);
    db.refreshNow();
    const bool flushed = bench::spinUntil([&] { return db.pendingWriteCount() == 0; }, 300'000);
    const double ms = timer.nsecsElapsed() / 1e6;
    cloud.setRequestObserver({});
    cloud.clearFaults();
    for (auto &w : writes) bench::finish(std::move(w));
    const int arrived = int(cloud.documentPaths(QStringLiteral("(default)"), QStringLiteral("users/%1/notes/").arg(uid)).size());
    if (!flushed || arrived != kWrites) {
        std::fprintf(stderr, "cloud_queue_bench: %d of %d writes arrived (%s tokens)\n", arrived, kWrites, flakyTokens ? "flaky" : "clean");
        return -1;
    }
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication qapp(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    if (cloud.start() == 0) return 1;
    cloud.setTokenLifetime(300);

    std::vector<double> flaky, clean;
    for (int i = 0; i <= runs; ++i) {  // run 0 warms up
        // Alternating which goes first keeps a warming cache or a growing fake from favouring either.
        auto run = [&](bool flakyTokens) {
            const QString name = QStringLiteral("%1%2").arg(flakyTokens ? "flaky" : "clean").arg(i);
            return flushOnce(cloud, dir.filePath(name), name + QStringLiteral("@example.com"), flakyTokens);
        };
        double c = 0, f = 0;
        if (i % 2 == 0) {
            c = run(false);
            f = run(true);
        } else {
            f = run(true);
            c = run(false);
        }
        if (c < 0 || f < 0) return 1;
        if (i == 0) continue;
        clean.push_back(c);
        flaky.push_back(f);
    }
    const double f = bench::median(flaky), c = bench::median(clean);
    std::printf("cloud_queue: %d writes, flaky tokens median %.1f ms, clean median %.1f ms over %d runs; ratio %.2f (target <= 1.3)\n",
                kWrites, f, c, runs, c > 0 ? f / c : 0.0);
    bench::report({"cloud_queue_flaky_tokens", f, c, "ms", 1.3});
    return 0;
}
