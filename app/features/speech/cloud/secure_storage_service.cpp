/*
 * Maps speech-to-text settings onto named text entries of a keychain store, awaiting the store
 * directly with no cache in between. Entries that belong to a provider take their name from
 * apiKeyKey or configKey, so a save and a later read with the same id meet at the same entry; the
 * selection and the time limit use fixed names. Text passes through uninterpreted except in two
 * places: the key check looks for emptiness, and the time limit is parsed back into a number.
 */
#include "features/speech/cloud/secure_storage_service.h"

#include "runtime/secure_storage.h"

#include <QRegularExpression>

namespace {
// These names address data already saved on users' machines; changing one makes the stored value
// unreachable.
const QString kSelected = QStringLiteral("selected_stt_provider");
const QString kMaxDuration = QStringLiteral("stt_max_session_duration");
}  // namespace

SecureStorageService::SecureStorageService(QObject *parent) : QObject(parent) {}
SecureStorageService::SecureStorageService(SecureStorage *storage, QObject *parent)
    : QObject(parent), storage_(storage) {}

SecureStorage &SecureStorageService::storage() const { return storage_ ? *storage_ : SecureStorage::instance(); }

// The id goes in as given, so "abc" yields "stt_provider_abc_api_key" and "ABC" names a different
// entry.
QString SecureStorageService::apiKeyKey(const QString &providerId) {
    return QStringLiteral("stt_provider_%1_api_key").arg(providerId);
}

QString SecureStorageService::configKey(const QString &providerId) {
    return QStringLiteral("stt_provider_%1_config").arg(providerId);
}

QCoro::Task<std::optional<QString>> SecureStorageService::getSelectedProvider() {
    co_return co_await storage().read(kSelected);
}

QCoro::Task<void> SecureStorageService::saveSelectedProvider(QString id) { co_await storage().write(kSelected, id); }

QCoro::Task<void> SecureStorageService::deleteSelectedProvider() { co_await storage().remove(kSelected); }

QCoro::Task<std::optional<QString>> SecureStorageService::getProviderApiKey(QString id) {
    const QString key = apiKeyKey(id);
    co_return co_await storage().read(key);
}

QCoro::Task<void> SecureStorageService::saveProviderApiKey(QString id, QString key) {
    const QString entry = apiKeyKey(id);
    co_await storage().write(entry, key);
}

QCoro::Task<bool> SecureStorageService::hasProviderApiKey(QString id) {
    const QString key = apiKeyKey(id);
    const auto value = co_await storage().read(key);
    // A stored empty text counts as no key, although getProviderApiKey would still return it.
    co_return value && !value->isEmpty();
}

QCoro::Task<std::optional<QString>> SecureStorageService::getProviderConfig(QString id) {
    const QString key = configKey(id);
    co_return co_await storage().read(key);
}

QCoro::Task<void> SecureStorageService::saveProviderConfig(QString id, QString jsonText) {
    const QString key = configKey(id);
    co_await storage().write(key, jsonText);
}

QCoro::Task<std::optional<int>> SecureStorageService::getMaxSessionDuration() {
    const auto value = co_await storage().read(kMaxDuration);
    if (!value) co_return std::nullopt;
    // \A and \z make the pattern cover the whole text, so "90 min", "1.5" and "" give none, while
    // " 90 " passes once trimmed.
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString text = value->trimmed();
    if (!whole.match(text).hasMatch()) co_return std::nullopt;
    bool ok = false;
    const int minutes = text.toInt(&ok);
    // Digits alone do not guarantee a fit: "3000000000" matches the pattern but overflows int and
    // gives none. Zero and negative numbers are returned as they are.
    if (!ok) co_return std::nullopt;
    co_return minutes;
}

QCoro::Task<void> SecureStorageService::saveMaxSessionDuration(int minutes) {
    co_await storage().write(kMaxDuration, QString::number(minutes));
}
