/*
 * Connects the settings model to the running application by implementing its sources on top of one
 * shared set of services. setAppServices() replaces that set, and the accessors look it up on each
 * call, so a later installation is seen by the next call. Reads and writes of the provider choice
 * go through free coroutines that take guarded pointers and check them again after a wait. Absent
 * services lead to an empty answer when reading and to an exception when writing.
 */
#include "features/speech/models/transcription_settings_model.h"

#include "features/settings/ports.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "core/config/settings.h"
#include "runtime/json_variant.h"
#include "ui/theme/toast_service.h"

#include <QDesktopServices>

#include <stdexcept>

// The App's side of the transcription settings page: the speech services start-up installed, asked
// at each use, the toasts and the platform's URL opener.

namespace {

const QString kWhisper = QStringLiteral("whisper");

// The App's speech services, installed by start-up.
TranscriptionSettingsModel::AppServices &appServices() {
    // Created on the first call and kept for the life of the process, so the accessors work even
    // before anything is installed; they then find the default-constructed set.
    static TranscriptionSettingsModel::AppServices services;
    return services;
}

}  // namespace

void TranscriptionSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

namespace {

// The pointers are parameters, so they live in the coroutine's frame rather than in the caller's.
QCoro::Task<std::optional<QString>> selectedProviderOf(QPointer<STTProviderManager> manager) {
    if (!manager) co_return std::nullopt;
    auto loading = manager->waitUntilLoaded();
    co_await std::move(loading);
    // The manager may have been destroyed during the wait; the QPointer is then null.
    if (!manager) co_return std::nullopt;
    co_return std::optional<QString>(manager->selectedProviderId());
}

// The choice is stored before the manager learns of it. If storing throws, the manager keeps its
// former provider, so the running selection does not get ahead of the stored one.
QCoro::Task<void> commitProviderTo(QPointer<STTProviderManager> manager, QPointer<SecureStorageService> storage, QString id) {
    if (!manager || !storage) throw std::runtime_error("Speech-to-text settings are not available");
    auto saving = storage->saveSelectedProvider(id);
    co_await std::move(saving);
    // With the manager gone after the wait, the choice is still stored and there is nothing left
    // to inform.
    if (manager) manager->setSelectedProviderId(id);
}

QCoro::Task<std::optional<QString>> whisperConfigOf(QPointer<STTProviderManager> manager) {
    if (!manager) co_return std::nullopt;
    auto loading = manager->waitUntilLoaded();
    co_await std::move(loading);
    if (!manager) co_return std::nullopt;
    // The configuration travels as JSON text, the form that
    // speech_options::parseWhisperVadConfig() reads.
    co_return std::optional<QString>(QString::fromStdString(manager->getProviderConfig(kWhisper).dump()));
}

// Refuses to write unless the text is a JSON object, so a bad value cannot replace the stored
// configuration.
QCoro::Task<void> writeWhisperConfigTo(QPointer<STTProviderManager> manager, QString json) {
    if (!manager) throw std::runtime_error("Speech-to-text settings are not available");
    // Text that does not parse becomes a discarded value, which is not an object. One test
    // therefore covers both broken text and valid JSON of another kind, such as "[1]".
    const ProviderConfig config = JsonVariant::parseText<ProviderConfig>(json.toStdString()).value_or(ProviderConfig(ProviderConfig::value_t::discarded));
    if (!config.is_object()) throw std::runtime_error("Invalid configuration for whisper");
    // Stored and applied to the Whisper engine by the manager.
    auto updating = manager->updateProviderConfig(kWhisper, config);
    co_await std::move(updating);
}

QCoro::Task<bool> largeModelInstalledOn(QPointer<WhisperEngine> engine) {
    // Without an engine the model counts as not installed.
    if (!engine) co_return false;
    auto asking = engine->isLargeModelDownloaded();
    co_return co_await std::move(asking);
}

}  // namespace

TranscriptionSettingsModel::AppSources::AppSources() {
    settings_ports::UserProfile *users = appServices().users;
    // The gates are worked out once, when the sources are built, with the language the user has at
    // that moment. Without a user profile the language is English.
    gates_ = SpeechPlatformGates::fromPlatform(users ? users->currentLanguage() : QStringLiteral("en"));
}

TranscriptionSettingsModel::AppSources::~AppSources() = default;

// Points at the process-wide instance, so it is not null and the caller does not own it.
Settings *TranscriptionSettingsModel::AppSources::settings() const { return &Settings::instance(); }

// The provider choice and the Whisper configuration belong to the provider manager.
STTProviderManager *TranscriptionSettingsModel::AppSources::providerManager() const { return appServices().providers; }

QCoro::Task<std::optional<QString>> TranscriptionSettingsModel::AppSources::selectedProvider() {
    return selectedProviderOf(appServices().providers);
}

QCoro::Task<void> TranscriptionSettingsModel::AppSources::commitProvider(QString id) {
    return commitProviderTo(appServices().providers, appServices().storage, std::move(id));
}

QCoro::Task<std::optional<QString>> TranscriptionSettingsModel::AppSources::readWhisperConfig() {
    return whisperConfigOf(appServices().providers);
}

QCoro::Task<void> TranscriptionSettingsModel::AppSources::writeWhisperConfig(QString json) {
    return writeWhisperConfigTo(appServices().providers, std::move(json));
}

QCoro::Task<bool> TranscriptionSettingsModel::AppSources::isLargeModelInstalled() {
    return largeModelInstalledOn(appServices().whisper);
}

SpeechModelAssets *TranscriptionSettingsModel::AppSources::speechModels() const { return appServices().speechModels; }
DesktopSpeechDefaultService *TranscriptionSettingsModel::AppSources::defaultService() const {
    return appServices().defaultService;
}
DesktopSpeechDownloads *TranscriptionSettingsModel::AppSources::downloads() const { return appServices().downloads; }

// Hands out the language the default service has cached and starts no lookup, so it can be called
// while the cards are being built.
std::optional<QString> TranscriptionSettingsModel::AppSources::meetingLanguage() const {
    DesktopSpeechDefaultService *service = appServices().defaultService;
    return service ? service->cachedMeetingLanguage() : std::nullopt;
}

void TranscriptionSettingsModel::AppSources::successToast(const QString &title, const QString &description) {
    ToastService::showSuccess(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::errorToast(const QString &title, const QString &description) {
    ToastService::showError(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::warningToast(const QString &title, const QString &description) {
    ToastService::showWarning(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::infoToast(const QString &title, const QString &description) {
    ToastService::showInfo(title, ToastService::described(description));
}

// Prefers the installed storage. Failing that, it creates one on first use and keeps it in own_,
// so later calls share the same object; a storage installed afterwards takes over from the next
// call. The caller gets a borrowed pointer.
SecureStorageService *TranscriptionSettingsModel::AppSources::storage() {
    if (SecureStorageService *installed = appServices().storage) return installed;
    if (!own_) own_ = std::make_unique<SecureStorageService>();
    return own_.get();
}

void TranscriptionSettingsModel::AppSources::openUrl(const QUrl &url) { QDesktopServices::openUrl(url); }
