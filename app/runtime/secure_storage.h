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

    // The installed backend; an InMemorySecureStorage until start-up or a test installs another.
    static SecureStorage &instance();
    // Installs `storage` (not owned); nullptr restores the default.
    static void setInstance(SecureStorage *storage);
};

struct SecureStorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system keychain through QtKeychain (Secret Service on this platform). Items are stored under
// `service` with the key as the account name. Never falls back to an unencrypted file; without a
// reachable keychain every call throws SecureStorageError. Values never appear in error texts.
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
