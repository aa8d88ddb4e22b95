/*
 * Connects a screen's picker, cover and dialog to SessionAudioAttachment::run(), which decides the
 * order of the steps, and turns its result into a toast and a return value. Each step first shows
 * or hides the cover: hidden while the user has to act, shown while the file is measured or
 * stored. Exceptions from the run are logged and end as the general failure toast.
 */
#include "features/recordings/session_audio_attach_flow.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

namespace {

// Falls back to English while no localization manager exists.
AppLocalizations texts() {
    if (auto *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// Lets a screen leave its cover callbacks empty.
void call(const std::function<void()> &fn) {
    if (fn) fn();
}

}  // namespace

QCoro::Task<std::optional<QString>> pickAndAttachSessionAudio(
    AttachAudioScreen screen, std::function<QCoro::Task<std::optional<QString>>(QString path)> attach, qint64 sessionMinutes) {
    // Shared by the four operations and the code after the run, so the callbacks stay alive across
    // every wait.
    auto shared = std::make_shared<AttachAudioScreen>(std::move(screen));
    if (!shared->measure) shared->measure = [](QString path) { return playableAudioLength(std::move(path)); };

    SessionAudioAttachment::Operations operations;
    operations.pick = [shared]() -> QCoro::Task<std::optional<QString>> {
        call(shared->hideCover);
        // A screen without a picker behaves as if the user had picked nothing.
        if (!shared->pickFile) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> picking = shared->pickFile();
        std::optional<QString> picked = co_await std::move(picking);
        co_return picked;
    };
    operations.measure = [shared](QString path) -> QCoro::Task<std::optional<SessionAudioAttachment::Length>> {
        call(shared->showCover);
        QCoro::Task<std::optional<SessionAudioAttachment::Length>> measuring = shared->measure(std::move(path));
        std::optional<SessionAudioAttachment::Length> length = co_await std::move(measuring);
        co_return length;
    };
    operations.ask = [shared, sessionMinutes](SessionAudioAttachment::Length fileLength) -> QCoro::Task<AttachLengthChoice> {
        call(shared->hideCover);
        // With no dialog, or once the screen is gone, nobody can answer, so the file is not
        // attached. An empty isAlive counts as alive.
        if (!shared->askLength || (shared->isAlive && !shared->isAlive())) co_return AttachLengthChoice::cancel;
        // The dialog compares whole minutes, so the measured length is converted before it is
        // shown beside the session's.
        QCoro::Task<AttachLengthChoice> asking = shared->askLength(SessionAudioAttachment::wholeMinutes(fileLength), sessionMinutes);
        const AttachLengthChoice choice = co_await std::move(asking);
        co_return choice;
    };
    operations.attach = [shared, attach](QString path) -> QCoro::Task<std::optional<QString>> {
        call(shared->showCover);
        QCoro::Task<std::optional<QString>> storing = attach(std::move(path));
        std::optional<QString> stored = co_await std::move(storing);
        co_return stored;
    };

    // Fetched before the first wait, so the toasts use the language in force when the flow began.
    const AppLocalizations l10n = texts();
    // Stays empty only when the run threw, which sets that case apart from an outcome the run
    // reported itself.
    std::optional<AttachAudioResult> result;
    try {
        QCoro::Task<AttachAudioResult> running = SessionAudioAttachment::run(sessionMinutes, std::move(operations));
        result = co_await std::move(running);
    } catch (...) {
        logger().e(QStringLiteral("Attaching audio to a Session failed"), LogError::fromCurrentException());
    }
    // Runs after success, cancel and exception alike, so the cover cannot stay over the screen or
    // the toast.
    call(shared->hideCover);
    if (!result) {
        ToastService::showError(l10n.attachAudioFailed());
        co_return std::nullopt;
    }
    switch (result->outcome) {
    case AttachAudioOutcome::attached:
        ToastService::showSuccess(l10n.attachAudioSuccess());
        co_return result->path;
    // The user's own choice, so no toast is shown.
    case AttachAudioOutcome::cancelled: co_return std::nullopt;
    case AttachAudioOutcome::unsupportedFile: ToastService::showError(l10n.attachAudioUnsupported()); co_return std::nullopt;
    case AttachAudioOutcome::failed: ToastService::showError(l10n.attachAudioFailed()); co_return std::nullopt;
    }
    // Reached only for an outcome value outside the cases above.
    co_return std::nullopt;
}
