#include "shell/window_network_access.h"

#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Distinct refused origins logged by name; past them one line says that more are not named, so a
// text with thousands of image hosts cannot flood the log.
constexpr qsizetype kLoggedOrigins = 32;
constexpr qsizetype kOriginLogLength = 120;

// An answer made without any connection: finished, with an access error, on the next turn of the
// event loop (after the caller has connected to it).
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("The window does not fetch this address"));
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                emit errorOccurred(ContentAccessDenied);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

}  // namespace

struct WindowNetworkAccessFactory::Policy {
    QStringList roots;
    QMutex mutex;
    QSet<QString> loggedOrigins;
    bool moreNoted = false;

    // Reads of qrc: resources and of existing files inside a root (links resolved); nothing else.
    bool allows(QNetworkAccessManager::Operation operation, const QUrl &url) const {
        if (operation != QNetworkAccessManager::GetOperation && operation != QNetworkAccessManager::HeadOperation)
            return false;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("qrc")) return true;
        if (scheme != QLatin1String("file") || !url.host().isEmpty()) return false;
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        if (path.isEmpty()) return false;
        for (const QString &root : roots)
            if (path.startsWith(root + QLatin1Char('/'))) return true;
        return false;
    }

    void noteRefusal(const QUrl &url) {
        const QString host = url.host(QUrl::FullyEncoded);
        QString origin = host.isEmpty() ? url.scheme() + QLatin1Char(':') : url.scheme() + QStringLiteral("://") + host;
        if (origin.size() > kOriginLogLength) origin = origin.left(kOriginLogLength) + QStringLiteral("…");
        {
            QMutexLocker lock(&mutex);
            if (loggedOrigins.contains(origin)) return;
            if (loggedOrigins.size() >= kLoggedOrigins) {
                if (moreNoted) return;
                moreNoted = true;
                lock.unlock();
                logger().w(QStringLiteral("[WindowNetwork] Refused requests of the window to more places; they are not named"));
                return;
            }
            loggedOrigins.insert(origin);
        }
        logger().w(QStringLiteral("[WindowNetwork] Refused a request of the window to %1; the window fetches nothing from the network").arg(origin));
    }
};

namespace {

class WindowNetworkAccessManager final : public QNetworkAccessManager {
public:
    WindowNetworkAccessManager(std::shared_ptr<WindowNetworkAccessFactory::Policy> policy, QObject *parent)
        : QNetworkAccessManager(parent), policy_(std::move(policy)) {}

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override {
        if (policy_->allows(operation, request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        policy_->noteRefusal(request.url());
        return new RefusedReply(operation, request, this);
    }

private:
    std::shared_ptr<WindowNetworkAccessFactory::Policy> policy_;
};

}  // namespace

WindowNetworkAccessFactory::WindowNetworkAccessFactory(const QStringList &localRoots) : policy_(std::make_shared<Policy>()) {
    for (const QString &root : localRoots) {
        if (root.isEmpty()) continue;
        // A folder that does not exist yet is kept as written; files are compared once resolved.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        QString kept = canonical.isEmpty() ? QDir::cleanPath(QDir(root).absolutePath()) : canonical;
        while (kept.endsWith(QLatin1Char('/'))) kept.chop(1);
        if (!kept.isEmpty() && !policy_->roots.contains(kept)) policy_->roots << kept;
    }
}

WindowNetworkAccessFactory::~WindowNetworkAccessFactory() = default;

QNetworkAccessManager *WindowNetworkAccessFactory::create(QObject *parent) {
    return new WindowNetworkAccessManager(policy_, parent);
}

QStringList windowLocalRoots() {
    QStringList roots;
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation, QStandardPaths::CacheLocation})
        roots << QStandardPaths::writableLocation(location);
    roots << QCoreApplication::applicationDirPath();
    return roots;
}

namespace {

// Holds the factory of one engine for as long as the engine's threads may ask it for a manager.
class FactoryHolder final : public QObject {
public:
    explicit FactoryHolder(QObject *parent) : QObject(parent), factory(windowLocalRoots()) {}
    WindowNetworkAccessFactory factory;
};

}  // namespace

void installWindowNetworkAccess(QQmlEngine &engine) {
    // The engine's image and loader threads are its children, destroyed after `destroyed` is
    // emitted, so the factory goes a turn of the event loop later; held by the application, it is
    // freed with it when no turn comes.
    auto *holder = new FactoryHolder(QCoreApplication::instance());
    engine.setNetworkAccessManagerFactory(&holder->factory);
    QObject::connect(&engine, &QObject::destroyed, holder, &QObject::deleteLater);
}
