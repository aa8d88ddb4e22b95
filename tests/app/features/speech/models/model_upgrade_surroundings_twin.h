/*
 * Lets a test stand in for everything the upgrade prompt service asks of its surroundings, one
 * operation at a time. The test fills a script of functions and moves it into the surroundings
 * object; a call on that object then goes to the matching function, or gets a fixed answer when
 * none was set. Operations that return a task await the scripted task and pass its result on.
 * Nothing is counted or remembered here, so a test that wants to see a call has its function write
 * to state the test keeps.
 */
#pragma once

// The upgrade offer's surroundings as a test scripts them: each operation a test sets runs its
// function; one left unset answers as a service alone would (the App's settings, Whisper selected,
// no engines, no managed default, the offer closed, nothing shown or recorded).
#include "core/config/settings.h"
#include "features/speech/models/model_upgrade_prompt_service.h"

#include <functional>

namespace speech_twins {

// Whatever a function captures by reference must outlive the surroundings. A lambda that is itself
// a coroutine reads its captures from the closure kept in the script, not from the coroutine's
// frame, so the surroundings must also live until such a task has finished.
struct ModelUpgradeScript {
    std::function<Settings *()> settings;
    std::function<QString()> selectedProviderId;
    std::function<void(const QString &id)> setSelectedProviderId;
    // Task functions take their arguments by value: a coroutine may resume after the caller's
    // string is gone, and a by-value parameter lives in its frame.
    std::function<QCoro::Task<void>(QString id)> saveSelectedProvider;
    std::function<DesktopSpeechDefaultService *()> desktopSpeechDefault;
    std::function<DesktopSpeechDownloads *()> downloads;
    std::function<QCoro::Task<std::optional<QString>>()> meetingLanguage;
    std::function<bool()> nemotronPromotable;
    std::function<bool()> whisperLargePromotable;
    std::function<bool()> macOS;
    std::function<bool()> whisperRegistered;
    std::function<bool()> whisperDownloading;
    std::function<QCoro::Task<bool>()> isWhisperLargeDownloaded;
    std::function<bool(const QString &tag)> nemotronRegistered;
    std::function<bool(const QString &tag)> nemotronDownloading;
    std::function<QCoro::Task<bool>(QString tag)> isNemotronDownloaded;
    std::function<QCoro::Task<void>(QString tag)> nemotronIdle;
    std::function<QCoro::Task<std::optional<ModelPromptResult>>(PromotedModel model)> presentPrompt;
    std::function<void()> openSpeechAndAiSettings;
    std::function<void(const QString &title, const QString &description)> successToast;
    std::function<void(const QString &title, const QString &description)> errorToast;
    std::function<void(const QVariantMap &data)> recordRepair;
};

class ScriptedModelUpgradeSurroundings final : public ModelUpgradePromptService::Surroundings {
public:
    // The script is moved in, so answers that change during a test have to come from state the
    // functions read when called.
    explicit ScriptedModelUpgradeSurroundings(ModelUpgradeScript script) : s_(std::move(script)) {}

    // Unset falls back to the process-wide settings, which other tests in the same process share;
    // a scripted null is passed on unchanged.
    Settings *settings() const override { return s_.settings ? s_.settings() : &Settings::instance(); }
    QString selectedProviderId() const override {
        return s_.selectedProviderId ? s_.selectedProviderId() : QStringLiteral("whisper");
    }
    void setSelectedProviderId(const QString &id) override {
        if (s_.setSelectedProviderId) s_.setSelectedProviderId(id);
    }
    QCoro::Task<void> saveSelectedProvider(QString id) override {
        // Calling an empty std::function throws std::bad_function_call, so the function is tested
        // first and an unset save completes at once.
        if (!s_.saveSelectedProvider) co_return;
        // Held in a local of this coroutine, the scripted task stays alive across the suspension
        // until it is done.
        QCoro::Task<void> saving = s_.saveSelectedProvider(std::move(id));
        co_await std::move(saving);
    }
    DesktopSpeechDefaultService *desktopSpeechDefault() const override {
        return s_.desktopSpeechDefault ? s_.desktopSpeechDefault() : nullptr;
    }
    DesktopSpeechDownloads *downloads() const override { return s_.downloads ? s_.downloads() : nullptr; }
    QCoro::Task<std::optional<QString>> meetingLanguage() override {
        if (!s_.meetingLanguage) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> reading = s_.meetingLanguage();
        co_return co_await std::move(reading);
    }
    // The && tests the function before calling it, so unset means false; a scripted one is asked
    // again on every call, so its answer may change while the service runs.
    bool nemotronPromotable() const override { return s_.nemotronPromotable && s_.nemotronPromotable(); }
    bool whisperLargePromotable() const override { return s_.whisperLargePromotable && s_.whisperLargePromotable(); }
    bool macOS() const override { return s_.macOS && s_.macOS(); }
    bool whisperRegistered() const override { return s_.whisperRegistered && s_.whisperRegistered(); }
    bool whisperDownloading() const override { return s_.whisperDownloading && s_.whisperDownloading(); }
    QCoro::Task<bool> isWhisperLargeDownloaded() override {
        if (!s_.isWhisperLargeDownloaded) co_return false;
        QCoro::Task<bool> asking = s_.isWhisperLargeDownloaded();
        co_return co_await std::move(asking);
    }
    bool nemotronRegistered(const QString &tag) const override { return s_.nemotronRegistered && s_.nemotronRegistered(tag); }
    bool nemotronDownloading(const QString &tag) const override { return s_.nemotronDownloading && s_.nemotronDownloading(tag); }
    QCoro::Task<bool> isNemotronDownloaded(QString tag) override {
        if (!s_.isNemotronDownloaded) co_return false;
        QCoro::Task<bool> asking = s_.isNemotronDownloaded(std::move(tag));
        co_return co_await std::move(asking);
    }
    QCoro::Task<void> nemotronIdle(QString tag) override {
        if (!s_.nemotronIdle) co_return;
        QCoro::Task<void> waiting = s_.nemotronIdle(std::move(tag));
        co_await std::move(waiting);
    }
    QCoro::Task<std::optional<ModelPromptResult>> presentPrompt(PromotedModel model) override {
        // Unset, the offer ends at once without a result, so awaiting it cannot hang a test that
        // scripts no prompt.
        if (!s_.presentPrompt) co_return std::nullopt;
        QCoro::Task<std::optional<ModelPromptResult>> showing = s_.presentPrompt(model);
        co_return co_await std::move(showing);
    }
    void openSpeechAndAiSettings() override {
        if (s_.openSpeechAndAiSettings) s_.openSpeechAndAiSettings();
    }
    void successToast(const QString &title, const QString &description) override {
        if (s_.successToast) s_.successToast(title, description);
    }
    void errorToast(const QString &title, const QString &description) override {
        if (s_.errorToast) s_.errorToast(title, description);
    }
    void recordRepair(const QVariantMap &data) override {
        if (s_.recordRepair) s_.recordRepair(data);
    }

private:
    // The const queries can call into this because std::function's call operator is const.
    ModelUpgradeScript s_;
};

}  // namespace speech_twins
