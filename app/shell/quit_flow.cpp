/*
 * Takes the application from a close request to its exit, in a coroutine that returns to the event
 * loop while it waits. request() starts run(), which asks over the app-state channel, may show a
 * dialog, asks for clean-up and then calls the quit callback. running_ and quitCalled_ keep a
 * second sequence out, and a QPointer is checked after the waits and the dialog, since the object
 * may be deleted during them.
 */
#include "shell/quit_flow.h"

#include "shell/shell_services.h"
#include "core/config/startup_texts.h"
#include "runtime/method_channel.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/reference_answer_service.h"
#include "features/assistant/llm_service.h"
#include "runtime/logger.h"

#include <QPointer>

namespace {

QCoro::Task<void> noop() { co_return; }

// A task starts when it is called, so the reference-answer stop is already under way while the
// attachments stop; noop() gives the later co_await something to wait for when that service is
// absent. A step that throws skips the ones after it.
QCoro::Task<void> stopBackgroundAi() {
    const ShellServices &named = ShellServicesHost::app().services();
    QCoro::Task<void> referenceStop = noop();
    if (ReferenceAnswerService *reference = named.referenceAnswers) referenceStop = reference->stop();
    if (AttachmentService *attachments = named.attachments) co_await attachments->stop();
    co_await std::move(referenceStop);
    if (ReferenceAnswerService *reference = named.referenceAnswers) co_await reference->drain();
    if (EmbeddingService *embedding = named.embedding) co_await embedding->shutdown();
}

const QString kAppStateChannel = QStringLiteral("com.example.dize_dedare/app_state");

// Being a coroutine, it keeps the channel in its frame until the reply arrives.
QCoro::Task<QVariant> askApp(QString method) {
    const MethodChannel channel(kAppStateChannel);
    QCoro::Task<QVariant> call = channel.invokeMethod(std::move(method));
    co_return co_await std::move(call);
}

}  // namespace

QCoro::Task<void> stopLocalAiForQuit() {
    LLMService::instance().cancelLocalGeneration();
    // A catch block cannot co_await, so the failure is kept here and rethrown after the runtime
    // shutdown.
    std::exception_ptr cleanupFailure;
    try {
        co_await stopBackgroundAi();
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    co_await LLMService::instance().shutdownWholeLocalRuntime();
    if (cleanupFailure) std::rethrow_exception(cleanupFailure);
}

QuitFlow::QuitFlow(Confirm confirm, Quit quit, QObject *parent)
    : QObject(parent), confirm_(std::move(confirm)), quit_(std::move(quit)) {}

bool QuitFlow::request() {
    if (running_ || quitCalled_) return false;
    // run() executes up to its first wait within this statement, so running_ is normally set
    // before another close can arrive.
    fireAndForget(run(), QStringLiteral("[Quit] The quit sequence failed"));
    return true;
}

QCoro::Task<void> QuitFlow::run() {
    if (running_ || quitCalled_) co_return;
    QPointer<QuitFlow> self(this);
    running_ = true;

    // A timeout or error leaves this at "none", which skips the dialog; any other reply, even an
    // empty one, leads to the question.
    QString state = QStringLiteral("none");
    try {
        QCoro::Task<QVariant> ask = withTimeout(askApp(QStringLiteral("quitState")), kQuitStateLimit);
        state = (co_await std::move(ask)).toString();
    } catch (const TimeoutError &) {
        logger().w("[Quit] The application did not tell its quit state in time; quitting without asking");
    } catch (const std::exception &e) {
        logger().w("[Quit] Could not ask the application for its quit state", exceptionText(e));
    }
    if (!self) co_return;
    bool confirmed = true;
    if (state != QLatin1String("none")) {
        // A copy: the dialog runs a nested event loop during which this object may go away.
        const Confirm confirm = confirm_;
        try {
            confirmed = confirm(state);
        } catch (const std::exception &e) {
            logger().e("[Quit] The quit confirmation failed", exceptionText(e));
            // A dialog that fails counts as a refusal, so the application stays open.
            confirmed = false;
        }
    }
    if (!confirmed) {
        // The dialog may have run a nested event loop; the object can be gone by now.
        if (!self) co_return;
        // Cleared before the signal, so that a slot on finished() can call request() again.
        running_ = false;
        emit finished();
        co_return;
    }
    if (!self) co_return;

    // Local AI work is shut down on every quit, with or without a session.
    try {
        QCoro::Task<QVariant> cleanup = withTimeout(askApp(QStringLiteral("stopSessionAndCleanup")), kCleanupLimit);
        co_await std::move(cleanup);
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[Quit] Clean-up before quitting did not finish within %1 s; quitting anyway")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(kCleanupLimit).count()));
    } catch (const std::exception &e) {
        logger().e("[Quit] Clean-up before quitting failed", exceptionText(e));
    }
    if (!self) co_return;
    // Set before quit_(), so a close that the callback triggers starts no second sequence. The
    // callback must leave this object alive, since finished() is emitted after it.
    quitCalled_ = true;
    running_ = false;
    quit_();
    emit finished();
}

QString QuitFlow::confirmationTitle() { return startup_texts::catalogue().quitConfirmTitle(); }

QString QuitFlow::confirmationText(const QString &quitState) {
    return quitState == QLatin1String("active") ? startup_texts::catalogue().quitConfirmActiveSession()
                                                : startup_texts::catalogue().quitConfirmFinalizing();
}

QString QuitFlow::quitLabel() { return startup_texts::catalogue().quitAppButton(); }

QString QuitFlow::cancelLabel() { return startup_texts::catalogue().cancel(); }
