#include "secure_storage.h"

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
// keychain failure, with short limits.
bool secretServiceReachable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage owner = bus.call(busCall(QStringLiteral("NameHasOwner")) << kSecretService, QDBus::Block, 2000);
    if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool()) return true;
    const QDBusMessage activatable = bus.call(busCall(QStringLiteral("ListActivatableNames")), QDBus::Block, 2000);
    return activatable.type() == QDBusMessage::ReplyMessage &&
           activatable.arguments().value(0).toStringList().contains(kSecretService);
}

[[noreturn]] void fail(const char *operation, const QKeychain::Job &job) {
    // The job's error text names the failure, never the secret.
    const std::string text = std::string("keychain ") + operation + " failed: " + job.errorString().toStdString();
    if (job.error() == QKeychain::NoBackendAvailable || !secretServiceReachable()) throw SecureStorageUnavailable(text);
    throw SecureStorageError(text);
}

}  // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail("read", *job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) fail("write", *job);
}

QCoro::Task<void> KeychainSecureStorage::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return;
    if (job->error() != QKeychain::NoError) fail("remove", *job);
}
