/*
 * Stands in for the services around the transcription settings page, so that a test decides what
 * each of them answers. A test fills a script with functions and hands it to the sources object,
 * which the page then calls through its Sources interface. Each call is forwarded to the matching
 * function, and one left unset gets a fixed answer instead. Reads then report nothing and notices
 * are dropped, but the two writes throw, so a save that cannot be stored is not mistaken for a
 * success.
 */
#pragma once

// The transcription page's surroundings as a test scripts them: each operation a test sets runs
// its function; one left unset answers as a page without that service would (no provider, no
// stored configuration, nothing installed, no managed default, no store, nothing shown).
#include "features/speech/models/transcription_settings_model.h"

#include <functional>
#include <stdexcept>

namespace speech_twins {

// The functions are called anew on each request, so one that reads a test's variable gives its
// current value. Whatever they capture has to outlive the page and its unfinished work. The gates
// are a plain value, fixed once the script is handed over.
struct TranscriptionScript {
    std::function<Settings *()> settings;
    std::function<QCoro::Task<std::optional<QString>>()> selectedProvider;
    std::function<QCoro::Task<void>(QString id)> commitProvider;
    std::function<STTProviderManager *()> providerManager;
    std::function<QCoro::Task<std::optional<QString>>()> readWhisperConfig;
    std::function<QCoro::Task<void>(QString json)> writeWhisperConfig;
    std::function<QCoro::Task<bool>()> isLargeModelInstalled;
    std::function<SpeechModelAssets *()> speechModels;
    std::function<DesktopSpeechDefaultService *()> defaultService;
    std::function<DesktopSpeechDownloads *()> downloads;
    std::function<std::optional<QString>()> meetingLanguage;
    std::function<void(const QString &title, const QString &description)> successToast;
    std::function<void(const QString &title, const QString &description)> errorToast;
    std::function<void(const QString &title, const QString &description)> warningToast;
    std::function<void(const QString &title, const QString &description)> infoToast;
    std::function<SecureStorageService *()> storage;
    std::function<void(const QUrl &)> openUrl;
    SpeechPlatformGates gates;
};

class ScriptedTranscriptionSources final : public TranscriptionSettingsModel::Sources {
public:
    // Takes the script by value, so changes a test makes to its own copy afterwards have no effect
    // here.
    explicit ScriptedTranscriptionSources(TranscriptionScript script) : s_(std::move(script)) {}

    // This and the other pointer getters pass on a plain pointer without taking ownership, and
    // null means the service is absent.
    Settings *settings() const override { return s_.settings ? s_.settings() : nullptr; }
    QCoro::Task<std::optional<QString>> selectedProvider() override {
        if (!s_.selectedProvider) co_return std::nullopt;
        // The task is kept in a local of this coroutine, so it stays alive while the caller's wait
        // is suspended on it.
        QCoro::Task<std::optional<QString>> reading = s_.selectedProvider();
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> commitProvider(QString id) override {
        // Thrown inside a coroutine, so the error reaches the caller when it awaits the task and
        // not at the call itself.
        if (!s_.commitProvider) throw std::runtime_error("Speech-to-text settings are not available");
        QCoro::Task<void> committing = s_.commitProvider(std::move(id));
        co_await std::move(committing);
    }
    STTProviderManager *providerManager() const override { return s_.providerManager ? s_.providerManager() : nullptr; }
    QCoro::Task<std::optional<QString>> readWhisperConfig() override {
        if (!s_.readWhisperConfig) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> reading = s_.readWhisperConfig();
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> writeWhisperConfig(QString json) override {
        // Fails like an unset commit, whereas an unset read of the same configuration simply
        // answers that nothing is stored.
        if (!s_.writeWhisperConfig) throw std::runtime_error("Speech-to-text settings are not available");
        QCoro::Task<void> writing = s_.writeWhisperConfig(std::move(json));
        co_await std::move(writing);
    }
    QCoro::Task<bool> isLargeModelInstalled() override {
        if (!s_.isLargeModelInstalled) co_return false;
        QCoro::Task<bool> asking = s_.isLargeModelInstalled();
        co_return co_await std::move(asking);
    }
    SpeechModelAssets *speechModels() const override { return s_.speechModels ? s_.speechModels() : nullptr; }
    DesktopSpeechDefaultService *defaultService() const override { return s_.defaultService ? s_.defaultService() : nullptr; }
    DesktopSpeechDownloads *downloads() const override { return s_.downloads ? s_.downloads() : nullptr; }
    std::optional<QString> meetingLanguage() const override { return s_.meetingLanguage ? s_.meetingLanguage() : std::nullopt; }
    void successToast(const QString &title, const QString &description) override {
        // An unset toast is ignored, so a test that has to prove silence must set the function and
        // check that it was not called.
        if (s_.successToast) s_.successToast(title, description);
    }
    void errorToast(const QString &title, const QString &description) override {
        if (s_.errorToast) s_.errorToast(title, description);
    }
    void warningToast(const QString &title, const QString &description) override {
        if (s_.warningToast) s_.warningToast(title, description);
    }
    void infoToast(const QString &title, const QString &description) override {
        if (s_.infoToast) s_.infoToast(title, description);
    }
    SecureStorageService *storage() override { return s_.storage ? s_.storage() : nullptr; }
    void openUrl(const QUrl &url) override {
        if (s_.openUrl) s_.openUrl(url);
    }
    SpeechPlatformGates gates() const override { return s_.gates; }

private:
    TranscriptionScript s_;
};

}  // namespace speech_twins
