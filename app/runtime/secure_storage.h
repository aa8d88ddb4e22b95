#pragma once

#include <QHash>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// Secrets (tokens, API keys, OAuth state): the system keychain in the product, an in-memory
// backend in tests. Values are never logged.
class SecureStorage {
public:
    virtual ~SecureStorage();
    // The stored value, or nullopt when the key is absent. Throws SecureStorageError on a backend failure.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing an absent key is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The installed backend. Start-up installs system(); until then, and in tests, an
    // InMemorySecureStorage unless a test installs another.
    static SecureStorage &instance();
    // Installs `storage` (not owned); nullptr restores the default.
    static void setInstance(SecureStorage *storage);
    // The shipped program's backend, one for the process: the system keychain, or memory for the
    // session where no keychain service answers (SessionFallbackSecureStorage).
    static SecureStorage &system();
};

struct SecureStorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No keychain service answers at all (a session without a Secret Service), as opposed to one
// that answered with a failure.
struct SecureStorageUnavailable : SecureStorageError {
    using SecureStorageError::SecureStorageError;
};

// The system keychain through QtKeychain (Secret Service on this platform). Items are stored under
// `service` with the key as the account name. Never falls back to an unencrypted file; without a
// reachable keychain every call throws SecureStorageError (SecureStorageUnavailable when no keychain
// service answers on the session bus). Values never appear in error texts.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("com.rozi.app"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    const QString &service() const { return service_; }

private:
    QString service_;
};

class InMemorySecureStorage final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    // Makes every following call throw SecureStorageError (tests of backend failures).
    void setFailing(bool failing) { failing_ = failing; }
    int size() const { return int(values_.size()); }

private:
    void check() const;
    QHash<QString, QString> values_;
    bool failing_ = false;
};

// `keychain` while a keychain service answers. Once it is found unavailable
// (SecureStorageUnavailable), this is said once in the log and secrets live in memory for the rest
// of the session: they are never written to a plain file, and are gone at exit. Other keychain
// failures reach the caller unchanged.
class SessionFallbackSecureStorage final : public SecureStorage {
public:
    // `keychain` is not owned and must outlive this object.
    explicit SessionFallbackSecureStorage(SecureStorage &keychain);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    // True once secrets are kept for the session only.
    bool sessionOnly() const { return sessionOnly_; }

private:
    void fallBack();

    SecureStorage &keychain_;
    InMemorySecureStorage session_;
    bool sessionOnly_ = false;
};
