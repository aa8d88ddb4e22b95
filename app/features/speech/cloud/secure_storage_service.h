#pragma once

// The user's speech-to-text choices in the keychain: the selected provider, one API key and one
// configuration per provider, and the cloud session time limit. Each operation touches exactly one
// entry; failures of the keychain reach the caller unchanged. Values are never logged.
#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class SecureStorage;

class SecureStorageService : public QObject {
    Q_OBJECT
public:
    // `storage` is not owned; none means SecureStorage::instance() at each call.
    explicit SecureStorageService(QObject *parent = nullptr);
    explicit SecureStorageService(SecureStorage *storage, QObject *parent = nullptr);

    static QString apiKeyKey(const QString &providerId);
    static QString configKey(const QString &providerId);

    QCoro::Task<std::optional<QString>> getSelectedProvider();
    QCoro::Task<void> saveSelectedProvider(QString id);
    QCoro::Task<void> deleteSelectedProvider();

    QCoro::Task<std::optional<QString>> getProviderApiKey(QString id);
    // Stores the text unchanged, the empty text included.
    QCoro::Task<void> saveProviderApiKey(QString id, QString key);
    QCoro::Task<bool> hasProviderApiKey(QString id);

    QCoro::Task<std::optional<QString>> getProviderConfig(QString id);
    QCoro::Task<void> saveProviderConfig(QString id, QString jsonText);

    // Whole minutes, or none when absent or not a whole number.
    QCoro::Task<std::optional<int>> getMaxSessionDuration();
    QCoro::Task<void> saveMaxSessionDuration(int minutes);

private:
    SecureStorage &storage() const;
    SecureStorage *storage_ = nullptr;
};
