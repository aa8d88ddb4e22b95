#include "secure_storage.h"

#include "dbus_call.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace {

// Deletes a finished job on a later turn: it may still be inside its own signal.
struct LaterDelete {
    void operator()(QKeychain::Job *job) const {
        if (job) job->deleteLater();
    }
};

template <typename J>
using JobPtr = std::unique_ptr<J, LaterDelete>;

template <typename J>
JobPtr<J> makeJob(const QString &service, const QString &key) {
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<void> runJob(QKeychain::Job *job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

QDBusMessage busCall(const QString &method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// Whether a Secret Service runs on the session bus or can be started by it. Asked only after a
// keychain failure, with short limits and without blocking the thread that waits.
// Every task is named before it is awaited and no wait sits inside a condition: built by GCC 12,
// the earlier `!co_await secretServiceReachable()` inside `||` with unnamed awaited tasks resumed a
// dead frame and crashed every session that has a bus but no Secret Service.
QCoro::Task<bool> secretServiceReachable() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage ownerCall = busCall(QStringLiteral("NameHasOwner"));
    ownerCall << kSecretService;
    QCoro::Task<QDBusMessage> asking = callDBus(bus, ownerCall, 1000);
    const QDBusMessage owner = co_await std::move(asking);
    if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool()) co_return true;
    QCoro::Task<QDBusMessage> listing = callDBus(bus, busCall(QStringLiteral("ListActivatableNames")), 1000);
    const QDBusMessage activatable = co_await std::move(listing);
    const bool startable = activatable.type() == QDBusMessage::ReplyMessage &&
                           activatable.arguments().value(0).toStringList().contains(kSecretService);
    co_return startable;
}

// The job's error text names the failure, never the secret.
std::string failureText(const char *operation, const QKeychain::Job &job) {
    return std::string("keychain ") + operation + " failed: " + job.errorString().toStdString();
}

// Throws a failed job's error: SecureStorageUnavailable when no keychain can answer at all.
QCoro::Task<void> fail(std::string text, bool noBackend) {
    bool unavailable = noBackend;
    if (!unavailable) {
        QCoro::Task<bool> probing = secretServiceReachable();
        const bool reachable = co_await std::move(probing);
        unavailable = !reachable;
    }
    if (unavailable) throw SecureStorageUnavailable(text);
    throw SecureStorageError(text);
}

}  // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) {
        QCoro::Task<void> failing = fail(failureText("read", *job), job->error() == QKeychain::NoBackendAvailable);
        co_await std::move(failing);
    }
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError) {
        QCoro::Task<void> failing = fail(failureText("write", *job), job->error() == QKeychain::NoBackendAvailable);
        co_await std::move(failing);
    }
}

QCoro::Task<void> KeychainSecureStorage::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    QCoro::Task<void> running = runJob(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound) co_return;
    if (job->error() != QKeychain::NoError) {
        QCoro::Task<void> failing = fail(failureText("remove", *job), job->error() == QKeychain::NoBackendAvailable);
        co_await std::move(failing);
    }
}
