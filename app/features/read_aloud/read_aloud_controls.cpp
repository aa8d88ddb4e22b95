/*
 * Passes the QML buttons' calls on to the shared speech service and folds its change signals into
 * the one stateChanged that makes the bindings read again. The service is held weakly: toggle and
 * the availability check look it up through service(), while the getters use only what is already
 * held, so a binding never causes the service to be made. When the watch fires, the pointer is
 * dropped and the next call looks the service up again. Speaking and stopping run as coroutines
 * nobody waits for, so they hold weak pointers to the service and the button.
 */
#include "features/read_aloud/read_aloud_controls.h"

#include "core/config/platform_init.h"
#include "features/read_aloud/answer_speech_service.h"
#include "features/read_aloud/answer_speech_text.h"
#include "features/read_aloud/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/controls/first_frame.h"
#include "ui/theme/toast_service.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

// The longest a check waits for the frame of a window that draws none (one not on screen).
constexpr std::chrono::milliseconds kCheckAfterFrameWait{100};

// Everything is taken by value because the coroutine outlives the call that started it. `active`
// is the state at the press and is not read again here.
QCoro::Task<void> toggleItem(QPointer<AnswerSpeechService> service, QPointer<QObject> button, bool active, QString text,
                             QString itemId, QString failureTitle) {
    try {
        if (!service) co_return;
        if (active) {
            QCoro::Task<void> stopping = service->stop();
            co_await std::move(stopping);
        } else {
            QCoro::Task<void> speaking = service->speak(text, itemId);
            co_await std::move(speaking);
        }
    } catch (const std::exception &) {
        if (!button) co_return;  // the button has left the screen: no toast
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(failureTitle.isEmpty() ? t.answerSpeechFailed() : failureTitle,
                                      ToastService::described(t.answerSpeechRetry()));
    }
}

QCoro::Task<void> stopQuietly(QPointer<AnswerSpeechService> service) {
    if (!service) co_return;
    try {
        QCoro::Task<void> stopping = service->stop();
        co_await std::move(stopping);
    } catch (const std::exception &error) {
        // Only the type of the error is logged, not its message.
        logger().w(QStringLiteral("[AnswerSpeech] Stop failed: ") + LogError::typeNameOf(error));
    }
}

}  // namespace

ReadAloudControls::ReadAloudControls(QObject *parent) : QObject(parent) {
    // Dropped before the signal, so the bindings that now read again find no service and show the
    // idle state.
    read_aloud::watchService(this, [this] {
        followed_.clear();
        emit stateChanged();
    });
}

AnswerSpeechService *ReadAloudControls::service() {
    if (!followed_) {
        followed_ = read_aloud::answerSpeechService();
        follow();
    }
    return followed_;
}

// After the watch has cleared the pointer this can run again for a service already connected; the
// unique connections keep its signals from arriving twice.
void ReadAloudControls::follow() {
    if (!followed_) return;
    connect(followed_, &AnswerSpeechService::activeItemIdChanged, this, &ReadAloudControls::stateChanged, Qt::UniqueConnection);
    connect(followed_, &AnswerSpeechService::isPreparingChanged, this, &ReadAloudControls::stateChanged, Qt::UniqueConnection);
    connect(followed_, &AnswerSpeechService::availabilityChanged, this, &ReadAloudControls::stateChanged, Qt::UniqueConnection);
}

QString ReadAloudControls::activeItemId() const { return followed_ ? followed_->activeItemIdText() : QString(); }
bool ReadAloudControls::isPreparing() const { return followed_ && followed_->isPreparing(); }
bool ReadAloudControls::showReadAloudControl() const { return followed_ && followed_->showReadAloudControl(); }
bool ReadAloudControls::supported() const { return PlatformInit::isAnswerSpeechSupported(); }

void ReadAloudControls::checkAvailability(QQuickItem *shown) {
    // On other platforms nothing is checked, so no service is made from here.
    if (!PlatformInit::isMacOS()) return;
    if (QQuickWindow *window = shown ? shown->window() : nullptr) {
        if (checkWaiting_) return;
        checkWaiting_ = true;
        afterFirstFrame(window, this, kCheckAfterFrameWait, [this] {
            // Cleared first, so a button shown later can wait for a frame of its own.
            checkWaiting_ = false;
            startCheck();
        });
        return;
    }
    startCheck();
}

void ReadAloudControls::startCheck() {
    AnswerSpeechService *speech = service();
    if (!speech) return;
    // service() may have just taken hold of the service, and its present state has not been
    // signalled to the bindings yet.
    emit stateChanged();
    fireAndForget(speech->checkAvailability(), QStringLiteral("[AnswerSpeech] Availability check failed: "), FailureLogLevel::Warning);
}

void ReadAloudControls::toggle(QObject *button, const QString &text, const QString &itemId, const QString &failureTitle) {
    AnswerSpeechService *speech = service();
    if (!speech) return;
    // With no active item the optional is empty and differs from any id, even an empty string.
    const bool active = speech->activeItemId() == std::optional<QString>(itemId);
    fireAndForget(toggleItem(speech, button, active, text, itemId, failureTitle), QStringLiteral("[AnswerSpeech] Toggle failed: "),
                  FailureLogLevel::Warning);
}

void ReadAloudControls::stopIfActiveLater(const QString &itemId) {
    // Uses the held pointer rather than service(): a button going away must not make a service
    // just to stop it.
    if (!PlatformInit::isMacOS() || !followed_ || followed_->activeItemId() != std::optional<QString>(itemId)) return;
    QPointer<AnswerSpeechService> speech(followed_);
    QTimer::singleShot(0, this, [speech, itemId] {
        // Asked again because another item may have started, or the service gone, before the timer
        // ran.
        if (!speech || speech->activeItemId() != std::optional<QString>(itemId)) return;
        fireAndForget(stopQuietly(speech), QStringLiteral("[AnswerSpeech] Stop failed: "), FailureLogLevel::Warning);
    });
}

QString ReadAloudControls::speakableTodos(const QVariantList &todos) const { return answer_speech::speakableTodos(todos); }
