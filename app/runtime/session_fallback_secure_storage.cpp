#include "secure_storage.h"

#include "runtime/logger.h"

SecureStorage &SecureStorage::system() {
    static KeychainSecureStorage keychain;
    static SessionFallbackSecureStorage storage(keychain);
    return storage;
}

SessionFallbackSecureStorage::SessionFallbackSecureStorage(SecureStorage &keychain) : keychain_(keychain) {}

void SessionFallbackSecureStorage::fallBack() {
    if (sessionOnly_) return;
    sessionOnly_ = true;
    logger().w("[SecureStorage] No keychain service answers; secrets are kept for this session only");
}

QCoro::Task<std::optional<QString>> SessionFallbackSecureStorage::read(QString key) {
    if (!sessionOnly_) {
        try {
            QCoro::Task<std::optional<QString>> reading = keychain_.read(key);
            std::optional<QString> value = co_await std::move(reading);
            co_return value;
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    QCoro::Task<std::optional<QString>> reading = session_.read(key);
    std::optional<QString> value = co_await std::move(reading);
    co_return value;
}

QCoro::Task<void> SessionFallbackSecureStorage::write(QString key, QString value) {
    if (!sessionOnly_) {
        try {
            QCoro::Task<void> writing = keychain_.write(key, value);
            co_await std::move(writing);
            co_return;
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    QCoro::Task<void> writing = session_.write(key, value);
    co_await std::move(writing);
}

QCoro::Task<void> SessionFallbackSecureStorage::remove(QString key) {
    if (!sessionOnly_) {
        try {
            QCoro::Task<void> removing = keychain_.remove(key);
            co_await std::move(removing);
            co_return;
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    QCoro::Task<void> removing = session_.remove(key);
    co_await std::move(removing);
}
