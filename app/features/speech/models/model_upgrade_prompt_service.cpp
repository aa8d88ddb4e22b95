/*
 * Decides whether a meeting's language warrants a stronger on-device speech model, puts that offer
 * to the user, and turns a download answer into a running transfer followed by a change of
 * selection. Control goes from recommendedModel through showPrompt to handleDownloadChoice, which
 * either selects an installed model at once or opens the settings and leaves a background
 * continuation in pending_. The repair path shares the download and selection steps but reports
 * its outcome through recordRepair. Everything outside is reached through env_. The service can be
 * destroyed while a coroutine is suspended, so the coroutines hold a QPointer to it and test that
 * after a wait before touching members again.
 */
#include "model_upgrade_prompt_service.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "runtime/shared_task.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/engines/host_streaming_engine.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "l10n/speech_language_codes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QSet>

#include <stdexcept>

using namespace std::chrono_literals;

// Holds the background continuation of the latest download choice. A new choice overwrites the
// task, so pendingChoice sees only the newest one.
struct PendingChoice {
    SharedTask<void> task;
};

// One open offer, shared by the coroutine that waits for it and by answerPrompt. The result stays
// empty unless the user picked Download or Never, so a closed or superseded offer reads as no
// choice.
struct PromptAnswer {
    AsyncEvent done;
    std::optional<ModelPromptResult> result;
};

namespace {

const QString kTag = QStringLiteral("[ModelPrompt] ");

}  // namespace

QString promotedModelName(PromotedModel model) {
    return model == PromotedModel::NemotronMultilingual ? QStringLiteral("nemotronMultilingual")
                                                        : QStringLiteral("whisperLarge");
}

// Rethrows the stored exception to learn its type. Only a SpeechModelDownloadFailure with reason
// ManagerBusy shows the toast and gives true; a null pointer, another reason or another exception
// type gives false and shows nothing, which leaves the caller free to show its own message.
bool showSpeechDownloadBusyToast(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SpeechModelDownloadFailure &failure) {
        if (failure.reason != DesktopSpeechDownloadReason::ManagerBusy) return false;
        ToastService::showInfo(QStringLiteral("Another download is still running. Try again when it finishes."));
        return true;
    } catch (...) {
    }
    return false;
}

Settings *ModelUpgradePromptService::DefaultSurroundings::settings() const { return &Settings::instance(); }

// Writes only the stored copy of the choice. The selection in memory is set separately through
// setSelectedProviderId, and a failed write surfaces at the caller's co_await.
QCoro::Task<void> ModelUpgradePromptService::DefaultSurroundings::saveSelectedProvider(QString id) {
    auto writing = SecureStorage::instance().write(QStringLiteral("selected_stt_provider"), id);
    co_await std::move(writing);
}

QCoro::Task<std::optional<QString>> ModelUpgradePromptService::DefaultSurroundings::meetingLanguage() { co_return std::nullopt; }
bool ModelUpgradePromptService::DefaultSurroundings::nemotronPromotable() const { return PlatformInit::isNemotronPromotable(); }
bool ModelUpgradePromptService::DefaultSurroundings::whisperLargePromotable() const {
    return PlatformInit::isWhisperLargePromotable();
}
bool ModelUpgradePromptService::DefaultSurroundings::macOS() const { return PlatformInit::isMacOS(); }
// With no engines here, both installed checks answer false and the idle wait ends at once. The
// registered checks are false as well, so handleDownloadChoice stops before it would start a
// download.
QCoro::Task<bool> ModelUpgradePromptService::DefaultSurroundings::isWhisperLargeDownloaded() { co_return false; }
QCoro::Task<bool> ModelUpgradePromptService::DefaultSurroundings::isNemotronDownloaded(QString) { co_return false; }
QCoro::Task<void> ModelUpgradePromptService::DefaultSurroundings::nemotronIdle(QString) { co_return; }

void ModelUpgradePromptService::DefaultSurroundings::successToast(const QString &title, const QString &description) {
    ToastOptions options;
    options.description = description;
    options.duration = 3s;
    ToastService::showSuccess(title, options);
}

// Sets no duration, unlike the success toast with its 3 seconds, so the default of ToastOptions
// applies.
void ModelUpgradePromptService::DefaultSurroundings::errorToast(const QString &title, const QString &description) {
    ToastOptions options;
    options.description = description;
    ToastService::showError(title, options);
}

void ModelUpgradePromptService::DefaultSurroundings::recordRepair(const QVariantMap &data) {
    logger().d(QStringLiteral("[ModelPrompt] nemotronModelRepair ") +
               QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact)));
}

// The service alone shows its offer through QML.
struct ModelUpgradePromptService::QmlPresentation final : DefaultSurroundings {
    // Only stores the pointer, which matters because the service is still under construction when
    // its constructor creates this object. The service owns it through env_, so the pointer stays
    // valid for the object's life.
    explicit QmlPresentation(ModelUpgradePromptService *service) : service(service) {}
    QCoro::Task<std::optional<ModelPromptResult>> presentPrompt(PromotedModel model) override {
        return service->presentThroughQml(model);
    }
    ModelUpgradePromptService *service;  // owns this
};

ModelUpgradePromptService::ModelUpgradePromptService(QObject *parent)
    : QObject(parent), env_(std::make_unique<QmlPresentation>(this)), pending_(std::make_shared<PendingChoice>()) {}

ModelUpgradePromptService::ModelUpgradePromptService(std::unique_ptr<Surroundings> surroundings, QObject *parent)
    : QObject(parent), env_(std::move(surroundings)), pending_(std::make_shared<PendingChoice>()) {
    // Rejects null here because the other methods dereference env_ without a check.
    if (!env_) throw std::invalid_argument("ModelUpgradePromptService needs its surroundings");
}

ModelUpgradePromptService::~ModelUpgradePromptService() = default;

// A missing default service counts as no managed download, so offers are not held back by it.
bool ModelUpgradePromptService::managedDownloadInFlight() const {
    DesktopSpeechDefaultService *service = env_->desktopSpeechDefault();
    return service && service->downloadInFlight();
}

// Gives the model to offer, or none when a gate fails or no model suits the language. It only
// reads the settings, so asking does not use up the offer.
QCoro::Task<std::optional<PromotedModel>> ModelUpgradePromptService::recommendedModel(bool sessionHadTranscript) {
    QPointer<ModelUpgradePromptService> self(this);
    std::optional<QString> language;
    // A failed language lookup is logged and treated as an unknown language instead of failing the
    // whole recommendation.
    try {
        auto reading = env_->meetingLanguage();
        language = co_await std::move(reading);
    } catch (...) {
        logger().w(kTag + QStringLiteral("Could not resolve meeting language"));
    }
    // The language lookup may have suspended, so the service has to be checked before env_ is used
    // again.
    if (!self) co_return std::nullopt;
    Settings &settings = *env_->settings();
    const bool downloading = env_->whisperDownloading() || env_->nemotronDownloading(QStringLiteral("nemotron_multilingual"));
    // Each of these conditions alone rules the offer out: no transcript, an offer already seen or
    // dismissed, a running transfer, or a provider other than Whisper. They are read after the
    // language wait so that they reflect the state at the moment of the decision.
    if (!sessionHadTranscript || settings.hasSeenNemotronPrompt() || settings.nemotronPromptDismissed() || downloading ||
        managedDownloadInFlight() || env_->selectedProviderId() != QLatin1String("whisper"))
        co_return std::nullopt;
    // Codes are compared whole, so "pt" matches while "pt-BR" does not.
    static const QSet<QString> nemotronLanguages{"en", "ar", "nl", "fr", "de", "hi", "it", "ja",
                                                 "ko", "pt", "ru", "es", "tr", "uk", "vi"};
    const QString code = language.value_or(QString());
    std::optional<PromotedModel> model;
    // Nemotron is tried first and wins where both models would fit. With "fr" and both promotable,
    // the result is NemotronMultilingual; with "fr" and Nemotron not promotable, Whisper Large is
    // offered only if it is recommended for "fr" and is not the selected model already.
    if (env_->nemotronPromotable() && nemotronLanguages.contains(code)) {
        model = PromotedModel::NemotronMultilingual;
    } else if (env_->whisperLargePromotable() && speech_language_codes::isWhisperLargeRecommendedForLanguage(code) &&
               settings.macOsSelectedModel() != MacOsModelType::Large) {
        model = PromotedModel::WhisperLarge;
    }
    logger().d(kTag + QStringLiteral("recommendedModel=") + (model ? promotedModelName(*model) : QStringLiteral("null")) +
               QStringLiteral(" (language=") + code + QStringLiteral(")"));
    co_return model;
}

// Turns the signal and the later answerPrompt call into one awaitable result. The local shared
// pointer keeps the event and result alive after answerPrompt has taken the member away.
QCoro::Task<std::optional<ModelPromptResult>> ModelUpgradePromptService::presentThroughQml(PromotedModel model) {
    // Without a dialog listening the offer counts as closed at once.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ModelUpgradePromptService::promptRequested))) co_return std::nullopt;
    auto answer = std::make_shared<PromptAnswer>();
    if (answer_) answer_->done.set();  // an older offer still open counts as closed
    // Stored before the signal goes out, because a directly connected handler may answer while
    // emit is still running and answerPrompt would otherwise find no open offer.
    answer_ = answer;
    // QML receives the enum's number: 0 for NemotronMultilingual, 1 for WhisperLarge.
    emit promptRequested(int(model));
    co_await answer->done;
    co_return answer->result;
}

void ModelUpgradePromptService::answerPrompt(int answer) {
    if (!answer_) return;
    // Moving the pointer out empties answer_, so a second answer to the same offer is ignored by
    // the check above.
    auto pending = std::move(answer_);
    // A value other than 0 or 1, such as -1, leaves the result empty and so counts as closed.
    if (answer == 0) pending->result = ModelPromptResult::Download;
    else if (answer == 1) pending->result = ModelPromptResult::Never;
    // Must come after the result is set, since the waiting coroutine reads the result as soon as
    // it resumes.
    pending->done.set();
}

// Shows the offer and stores only a refusal. Download and a plain close leave the settings
// untouched, so the offer can come up again; for a download the seen flag is set later, once the
// model is selected or the user has moved to another provider.
QCoro::Task<std::optional<ModelPromptResult>> ModelUpgradePromptService::showPrompt(PromotedModel model) {
    // Checked again here because a managed download may have begun since recommendedModel gave its
    // answer.
    if (managedDownloadInFlight()) co_return std::nullopt;
    QPointer<ModelUpgradePromptService> self(this);
    logger().i(kTag + QStringLiteral("Showing ") + promotedModelName(model) + QStringLiteral(" upgrade prompt"));
    auto showing = env_->presentPrompt(model);
    const std::optional<ModelPromptResult> result = co_await std::move(showing);
    // The answer is still handed to the caller when the service has gone, but it can no longer be
    // written to the settings.
    if (!self) co_return result;
    if (result == ModelPromptResult::Never) {
        env_->settings()->markNemotronPromptSeen();
        env_->settings()->markNemotronPromptDismissed();
    }
    logger().i(kTag + QStringLiteral("User choice: ") +
               (!result ? QStringLiteral("null") : *result == ModelPromptResult::Download ? QStringLiteral("download")
                                                                                          : QStringLiteral("never")));
    co_return result;
}

// Makes Large the selected Whisper model, with the default service told before and after the
// change. The first call is awaited, so the setting changes only once that service has finished
// reacting; if it throws, the setting stays as it was.
QCoro::Task<void> ModelUpgradePromptService::persistWhisperLargeSelection() {
    QPointer<ModelUpgradePromptService> self(this);
    QPointer<DesktopSpeechDefaultService> defaults(env_->desktopSpeechDefault());
    if (defaults) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!self) co_return;
    env_->settings()->updateMacOsSelectedModel(MacOsModelType::Large);
    // Tested again because the default service may have been destroyed during the wait above.
    if (defaults) defaults->explicitProviderPublished();
}

// Runs for an installed model and again after a finished download. The seen flag and toast come
// last, so a failure while persisting leaves the offer unspent and announces nothing.
QCoro::Task<void> ModelUpgradePromptService::selectWhisperLarge() {
    QPointer<ModelUpgradePromptService> self(this);
    auto persisting = persistWhisperLargeSelection();
    co_await std::move(persisting);
    if (!self) co_return;
    env_->settings()->markNemotronPromptSeen();
    env_->successToast(QStringLiteral("Large model on"), QStringLiteral("Rozi will use it from your next session."));
}

// True tells the caller to stop without selecting anything. Both downloads compare against
// "whisper", since the Nemotron one also leaves that provider in place until it finishes. If the
// user switches elsewhere meanwhile, the offer is marked seen and their provider stays.
bool ModelUpgradePromptService::spendIfUserMovedOn() {
    if (env_->selectedProviderId() == QLatin1String("whisper")) return false;
    logger().i(kTag + QStringLiteral("User left Whisper mid-download; keeping their choice"));
    env_->settings()->markNemotronPromptSeen();
    return true;
}

// Maps a provider id to its transfer and completes when that is done. "whisper" means the large
// model, "nemotron" the English one, and any other id the multilingual one. It uses env_ only
// before its first suspension, so the wait itself does not depend on the service staying alive.
QCoro::Task<void> ModelUpgradePromptService::downloadTarget(QString providerId) {
    QPointer<DesktopSpeechDownloads> downloads(env_->downloads());
    // Without a download service this throws inside the coroutine, so the caller meets it at
    // co_await and handles it like a failed transfer.
    if (!downloads) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Unknown);
    const DesktopSpeechTarget target = providerId == QLatin1String("whisper")     ? DesktopSpeechTarget::WhisperLarge
                                       : providerId == QLatin1String("nemotron") ? DesktopSpeechTarget::NemotronEnglish
                                                                                 : DesktopSpeechTarget::NemotronMultilingual;
    auto downloading = downloads->download(target, DesktopSpeechTrigger::SettingsRestart);
    co_await std::move(downloading);
}

// Static, with the service passed as a QPointer, because it runs on after handleDownloadChoice has
// returned and may outlive the service. Nobody has to await it, so download errors end here as a
// log line and, for a busy manager, a toast.
QCoro::Task<void> ModelUpgradePromptService::downloadWhisperLargeAndConfirm(QPointer<ModelUpgradePromptService> self) {
    if (!self) co_return;
    if (self->env_->whisperDownloading()) {
        logger().i(kTag + QStringLiteral("Download already in progress, skipping"));
        co_return;
    }
    try {
        auto downloading = self->downloadTarget(QStringLiteral("whisper"));
        co_await std::move(downloading);
        if (!self) co_return;
        auto asking = self->env_->isWhisperLargeDownloaded();
        const bool installed = co_await std::move(asking);
        // A transfer that ended without error is not enough: the engine must also report the model
        // as installed. The moved-on check comes last because it writes to the settings.
        if (!self || !installed || self->spendIfUserMovedOn()) co_return;
        logger().i(kTag + QStringLiteral("Download complete, selecting Whisper Large"));
        auto selecting = self->selectWhisperLarge();
        co_await std::move(selecting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger().w(kTag + QStringLiteral("Download failed or was cancelled: ") + exceptionText(error));
        showSpeechDownloadBusyToast(error);
    }
}

// Makes a Nemotron provider the active one. notifyDefault covers only the announcement made before
// the change; explicitProviderPublished follows the change in either case. The repair passes false
// for both flags, so it leaves the state of the offer alone.
QCoro::Task<void> ModelUpgradePromptService::selectNemotron(bool notifyDefault, bool markPromptSeen, QString providerId) {
    QPointer<ModelUpgradePromptService> self(this);
    QPointer<DesktopSpeechDefaultService> defaults(env_->desktopSpeechDefault());
    if (notifyDefault && defaults) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!self) co_return;
    // The stored choice is written before the one in memory. If the write throws, neither the
    // active provider nor the engine type changes and no success toast appears.
    auto saving = env_->saveSelectedProvider(providerId);
    co_await std::move(saving);
    if (!self) co_return;
    env_->setSelectedProviderId(providerId);
    if (defaults) defaults->explicitProviderPublished();
    env_->settings()->updateSpeechEngineType(SpeechEngineType::Nemotron);
    if (markPromptSeen) env_->settings()->markNemotronPromptSeen();
    env_->successToast(QStringLiteral("Nemotron on"), QStringLiteral("Rozi will use it from your next session."));
}

QCoro::Task<void> ModelUpgradePromptService::startDownloadAndAutoSelect(QPointer<ModelUpgradePromptService> self) {
    try {
        if (!self) co_return;
        QPointer<DesktopSpeechDefaultService> defaults(
            self->env_->desktopSpeechDefault());
        // The default service hears of the explicit choice before the transfer is requested, and
        // selectNemotron announces it again once the model is there.
        if (defaults) {
            auto starting = defaults->explicitSelectionStarted();
            co_await std::move(starting);
        }
        if (!self) co_return;
        const QString tag = QStringLiteral("nemotron_multilingual");
        // Read after the wait above, during which a transfer may have started. In that case this
        // continuation ends, and it will not select the model when the other transfer finishes.
        if (self->env_->nemotronDownloading(tag)) {
            logger().i(kTag + QStringLiteral("Download already in progress, skipping"));
            co_return;
        }
        auto downloading = self->downloadTarget(tag);
        co_await std::move(downloading);
        if (!self) co_return;
        auto asking = self->env_->isNemotronDownloaded(tag);
        const bool installed = co_await std::move(asking);
        if (!self || !installed || self->spendIfUserMovedOn()) co_return;
        logger().i(kTag + QStringLiteral("Download complete, selecting Nemotron"));
        auto selecting = self->selectNemotron(true, true, tag);
        co_await std::move(selecting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger().w(kTag + QStringLiteral("Download failed or was cancelled: ") + exceptionText(error));
        showSpeechDownloadBusyToast(error);
    }
}

// Carries out a download answer in one of two ways: an installed model is selected before this
// returns, while a missing one is left to a continuation in pending_. An unregistered engine ends
// it with a log line and no change.
QCoro::Task<void> ModelUpgradePromptService::handleDownloadChoice(PromotedModel model) {
    QPointer<ModelUpgradePromptService> self(this);
    logger().i(kTag + QStringLiteral("User chose to download/enable ") + promotedModelName(model));
    if (model == PromotedModel::WhisperLarge) {
        if (!env_->whisperRegistered()) {
            logger().w(kTag + QStringLiteral("Whisper engine not registered; ignoring choice"));
            co_return;
        }
        auto asking = env_->isWhisperLargeDownloaded();
        const bool installed = co_await std::move(asking);
        if (!self) co_return;
        if (installed) {
            logger().i(kTag + QStringLiteral("Whisper Large already downloaded, selecting it"));
            auto selecting = selectWhisperLarge();
            co_await std::move(selecting);
            co_return;
        }
        // Large is saved as the chosen model before its files are fetched, so the choice stands
        // even if the transfer then fails or is cancelled.
        auto persisting = persistWhisperLargeSelection();
        co_await std::move(persisting);
        if (!self) co_return;
        logger().i(kTag + QStringLiteral("Navigating to settings and starting download"));
        env_->openSpeechAndAiSettings();
        // QCoro tasks start when they are created, so the download is already under way here, up
        // to its first suspension. Storing the task instead of awaiting it lets this method return
        // while the transfer goes on.
        pending_->task = SharedTask<void>(downloadWhisperLargeAndConfirm(self));
        co_return;
    }
    const QString tag = QStringLiteral("nemotron_multilingual");
    if (!env_->nemotronRegistered(tag)) {
        logger().w(kTag + QStringLiteral("Nemotron engine not registered; ignoring choice"));
        co_return;
    }
    bool installed = false;
    // A failed check counts as not installed, so the download path is taken.
    try {
        auto asking = env_->isNemotronDownloaded(tag);
        installed = co_await std::move(asking);
    } catch (...) {
        logger().w(kTag + QStringLiteral("Error checking Nemotron model status"));
    }
    if (!self) co_return;
    if (installed) {
        logger().i(kTag + QStringLiteral("Nemotron already downloaded, selecting it"));
        auto selecting = selectNemotron(true, true, tag);
        co_await std::move(selecting);
        co_return;
    }
    logger().i(kTag + QStringLiteral("Navigating to settings and starting download"));
    env_->openSpeechAndAiSettings();
    pending_->task = SharedTask<void>(startDownloadAndAutoSelect(self));
}

QCoro::Task<void> ModelUpgradePromptService::pendingChoice() {
    // Works on a copy of the handle, so a later choice that replaces the stored task does not
    // disturb this wait. Without an earlier choice it completes at once.
    SharedTask<void> task = pending_->task;
    if (task.isValid()) co_await task.get();
}

// Downloads a missing Nemotron model again and records each step: "tapped" first, then one of
// skipped, completed, failed or cancelled, unless the service is destroyed in between. Ids other
// than the two Nemotron ones are ignored without a record.
QCoro::Task<void> ModelUpgradePromptService::repairNemotronModel(QString providerId) {
    if (providerId != QLatin1String("nemotron") && providerId != QLatin1String("nemotron_multilingual")) co_return;
    QPointer<ModelUpgradePromptService> self(this);
    const qint64 startedAt = Clock::instance().monotonicMs();
    const DesktopSpeechTarget target =
        providerId == QLatin1String("nemotron") ? DesktopSpeechTarget::NemotronEnglish : DesktopSpeechTarget::NemotronMultilingual;
    // Uses the service through this, so self must be checked before a call that follows a wait.
    // Example: tapped at 10000 ms and failed at 16000 ms gives elapsedMs 6000. If the snapshot is
    // for the same target with activeMs 4500 and progress 0.42, activeMs is 4500 and percent 42;
    // if it is for another target, activeMs falls back to 6000 and percent is left out.
    auto record = [this, startedAt, target](const QString &action, std::optional<QString> reason = std::nullopt) {
        QVariantMap data;
        data[QStringLiteral("platform")] = env_->macOS() ? QStringLiteral("macos") : QStringLiteral("unknown");
        data[QStringLiteral("target")] = enumText(kDesktopSpeechTargetText, target);
        data[QStringLiteral("source")] = QStringLiteral("session_offer");
        data[QStringLiteral("action")] = action;
        if (reason) data[QStringLiteral("reason")] = *reason;
        if (action != QLatin1String("tapped")) {
            const qint64 elapsed = Clock::instance().monotonicMs() - startedAt;
            data[QStringLiteral("elapsedMs")] = elapsed;
            DesktopSpeechDownloads *downloads = env_->downloads();
            const bool same = downloads && downloads->snapshot().target == target;
            data[QStringLiteral("activeMs")] = same ? downloads->snapshot().activeMs : elapsed;
            if ((action == QLatin1String("failed") || action == QLatin1String("cancelled")) && same &&
                downloads->snapshot().progress)
                data[QStringLiteral("percent")] = *downloads->snapshot().progress * 100.0;
        }
        env_->recordRepair(data);
    };
    record(QStringLiteral("tapped"));
    if (!env_->nemotronRegistered(providerId)) {
        record(QStringLiteral("skipped"), QStringLiteral("unknown"));
        co_return;
    }
    // Remembered before the settings open, so that a provider change made there during the
    // download can be noticed afterwards.
    const QString before = env_->selectedProviderId();
    env_->openSpeechAndAiSettings();
    auto failureToast = [this] {
        env_->errorToast(QStringLiteral("Download Error"),
                        QStringLiteral("Failed to download model. Please check your network connection and try again."));
    };
    try {
        // A transfer already running for this engine is waited for instead of requesting a second
        // one. Becoming idle does not tell whether it succeeded, so the installed check below
        // decides for both branches.
        if (env_->nemotronDownloading(providerId)) {
            auto waiting = env_->nemotronIdle(providerId);
            co_await std::move(waiting);
        } else {
            auto downloading = downloadTarget(providerId);
            co_await std::move(downloading);
        }
        if (!self) co_return;
        auto asking = env_->isNemotronDownloaded(providerId);
        const bool installed = co_await std::move(asking);
        if (!self) co_return;
        if (!installed) {
            record(QStringLiteral("failed"), QStringLiteral("verify"));
            failureToast();
            co_return;
        }
        // The user picked another provider in the meantime. The repair still counts as completed,
        // but the selection is left alone and no toast is shown.
        if (env_->selectedProviderId() != before) {
            record(QStringLiteral("completed"));
            co_return;
        }
        auto selecting = selectNemotron(false, false, providerId);
        co_await std::move(selecting);
        if (!self) co_return;
        record(QStringLiteral("completed"));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Has to precede the record and toast calls below, which reach into the service.
        if (!self) co_return;
        bool cancelled = false;
        QString reason = QStringLiteral("unknown");
        // Rethrown to sort the error by type: a cancellation sets the action, a download failure
        // supplies its own reason, and anything else is recorded as failed with reason "unknown".
        try {
            std::rethrow_exception(error);
        } catch (const SpeechModelDownloadCancelled &) {
            cancelled = true;
        } catch (const SpeechModelDownloadFailure &failure) {
            reason = enumText(kDesktopSpeechDownloadReasonText, failure.reason);
        } catch (...) {
        }
        record(cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"), reason);
        logger().w(kTag + QStringLiteral("Nemotron repair download failed"), LogError(exceptionText(error)));
        // The busy toast takes the place of the general failure toast, so only one of them
        // appears.
        if (!showSpeechDownloadBusyToast(error)) failureToast();
    }
}
