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
            co_return co_await keychain_.read(key);
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    co_return co_await session_.read(key);
}

QCoro::Task<void> SessionFallbackSecureStorage::write(QString key, QString value) {
    if (!sessionOnly_) {
        try {
            co_await keychain_.write(key, value);
            co_return;
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    co_await session_.write(key, value);
}

QCoro::Task<void> SessionFallbackSecureStorage::remove(QString key) {
    if (!sessionOnly_) {
        try {
            co_await keychain_.remove(key);
            co_return;
        } catch (const SecureStorageUnavailable &) {
            fallBack();
        }
    }
    co_await session_.remove(key);
}
