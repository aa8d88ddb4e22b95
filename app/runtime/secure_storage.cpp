/*
 * Hands out the process-wide secret store, either the installed one or an in-memory default, and
 * implements the in-memory one over a hash.
 */
#include "secure_storage.h"

namespace {
SecureStorage *g_installed = nullptr;
}

SecureStorage::~SecureStorage() {
    if (g_installed == this) g_installed = nullptr;
}

SecureStorage &SecureStorage::instance() {
    if (g_installed) return *g_installed;
    static InMemorySecureStorage fallback;
    return fallback;
}

void SecureStorage::setInstance(SecureStorage *storage) { g_installed = storage; }

// Runs first in each operation, so a failing store changes nothing; the exception reaches the
// caller when the task is awaited.
void InMemorySecureStorage::check() const {
    if (failing_) throw SecureStorageError("secure storage unavailable");
}

QCoro::Task<std::optional<QString>> InMemorySecureStorage::read(QString key) {
    check();
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecureStorage::write(QString key, QString value) {
    check();
    values_.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemorySecureStorage::remove(QString key) {
    check();
    values_.remove(key);
    co_return;
}
