// Remote-configuration answers as the client reads them: a fetch answer, the real-time stream of
// update notices (followed by the fetch it triggers) and the cache file read at start-up. The
// network is a canned one that answers at once, so the client runs its own code to the end.
// The first byte picks the reader. Failures may only be RemoteConfigException; a cache file that
// was read must come back the same after the client rewrote it.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include <firebase/remote_config/remote_config.h>

#include "runtime/clock.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstring>
#include <exception>

using namespace firebase;
using namespace std::chrono_literals;

namespace {

// A reply that is finished before anyone looks at it, carrying one body.
class CannedReply final : public QNetworkReply {
public:
    CannedReply(const QNetworkRequest &request, QByteArray body, QObject *parent)
        : QNetworkReply(parent), body_(std::move(body)) {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::PostOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return body_.size() - offset_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, body_.size() - offset_);
        if (n <= 0) return -1;
        std::memcpy(data, body_.constData() + offset_, size_t(n));
        offset_ += n;
        return n;
    }

private:
    QByteArray body_;
    qint64 offset_ = 0;
};

// Answers every request with the next body of its queue, then with the last one.
class CannedNetwork final : public QNetworkAccessManager {
public:
    std::vector<QByteArray> bodies;

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override {
        QByteArray body;
        if (!bodies.empty()) {
            body = bodies.front();
            if (bodies.size() > 1) bodies.erase(bodies.begin());
        }
        return new CannedReply(request, body, this);
    }
};

RemoteConfigOptions optionsFor(CannedNetwork *network, const QString &cacheFile) {
    RemoteConfigOptions o;
    o.baseUrl = QStringLiteral("http://127.0.0.1:9");
    o.projectId = QStringLiteral("rozi-dev");
    o.apiKey = QStringLiteral("key");
    o.appId = QStringLiteral("app");
    o.cacheFile = cacheFile;
    o.network = network;
    return o;
}

// The fetch's failure is caught inside the coroutine: QCoro's waitFor keeps spinning its event
// loop for ever when the awaited task ends in an exception.
struct FetchOutcome {
    std::exception_ptr failure;
};

QCoro::Task<FetchOutcome> fetchAndActivateCaught(RemoteConfig &config) {
    FetchOutcome outcome;
    try {
        co_await config.fetchAndActivate();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

void fetchAndActivate(RemoteConfig &config) {
    const FetchOutcome outcome = QCoro::waitFor(fetchAndActivateCaught(config));
    if (!outcome.failure) return;
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const RemoteConfigException &) {
        // A refused answer: the previous values stay.
    }
}

void readEverything(const RemoteConfig &config) {
    const auto all = config.getAll();
    for (auto it = all.begin(); it != all.end(); ++it) {
        (void)config.getInt(it.key());
        (void)config.getDouble(it.key());
        (void)config.getBool(it.key());
        (void)it.value().isDouble();
    }
}

QByteArray bytesOf(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

VirtualClock &virtualClock() {
    static VirtualClock *clock = [] {
        auto *c = new VirtualClock;
        Clock::setInstance(c);
        return c;
    }();
    return *clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    VirtualClock &time = virtualClock();
    static QTemporaryDir folder;
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 3;
    CannedNetwork network;

    if (reader == 0) {
        network.bodies = {bytesOf(in.rest())};
        RemoteConfig config(optionsFor(&network, {}));
        fetchAndActivate(config);
        readEverything(config);
    } else if (reader == 1) {
        // Stream notices, then the answer of the fetch a newer template triggers.
        const QByteArray stream = bytesOf(in.until('\0'));
        network.bodies = {stream, bytesOf(in.rest())};
        RemoteConfig config(optionsFor(&network, {}));
        config.startRealtimeUpdates();
        config.stopRealtimeUpdates();
        readEverything(config);
        time.advance(24h);  // lets the stream's retry wait end
    } else {
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        const QString file = folder.filePath(QStringLiteral("remote_config.json"));
        {
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly)) return 0;
            const std::string_view bytes = in.rest();
            out.write(bytes.data(), qint64(bytes.size()));
        }
        QMap<QString, RemoteConfigValue> before;
        {
            RemoteConfig config(optionsFor(&network, file));
            readEverything(config);
            config.activate();  // rewrites the file
            before = config.getAll();
        }
        RemoteConfig again(optionsFor(&network, file));
        const auto after = again.getAll();
        if (after.keys() != before.keys()) __builtin_trap();
        for (auto it = before.begin(); it != before.end(); ++it)
            if (after.value(it.key()).asString() != it.value().asString()) __builtin_trap();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
