/*
 * Answers the host's questions about quitting and carries out the cleanup it requests, while
 * separately following the window's foreground state. onInit connects both inputs: application
 * state changes go to onLifecycleEvent, channel calls go through handleMethod. Session and AI work
 * is reached only through the hooks given to the constructor, and each may be empty. Failing
 * session hooks are logged and turned into an answer, so the host still gets a reply.
 */
#include "core/config/app_state_controller.h"

#include "ui/controls/auto_save_manager.h"
#include "runtime/channel_registry.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QGuiApplication>
#include <QPointer>

const QString AppStateController::kChannel = QStringLiteral("com.example.dize_dedare/app_state");

AppStateController::AppStateController(QuitSessionHooks session, QuitLocalAiHook localAi, QObject *parent)
    : QObject(parent), session_(std::move(session)), localAi_(std::move(localAi)) {}

AppStateController::~AppStateController() { QObject::disconnect(subscription_); }

void AppStateController::onInit() {
    // Without a GUI application there are no state changes to follow, and the foreground flag
    // keeps its initial true.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        subscription_ = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            // Inactive means visible but without focus and still counts as foreground; hidden and
            // suspended count as background.
            onLifecycleEvent(s == Qt::ApplicationActive || s == Qt::ApplicationInactive);
        });
    }
    QPointer<AppStateController> self(this);
    // The handler can outlive this controller, so it holds a guarded pointer and reports a missing
    // plugin once the controller is gone.
    ChannelRegistry::instance().setMethodHandler(kChannel, [self](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (!self) throw MissingPluginException(QStringLiteral("No AppStateController"));
        return self->handleMethod(method);
    });
    logger().i("[AppState] Quit interception handler registered on app_state channel");
}

void AppStateController::onClose() { QObject::disconnect(subscription_); }

void AppStateController::onLifecycleEvent(bool foreground) {
    if (foreground == lastEvent_) return;
    lastEvent_ = foreground;
    if (foreground == isForeground_) return;
    // Stored before the signal, so slots that read isForeground() see the new value.
    isForeground_ = foreground;
    emit isForegroundChanged();
    logger().i(QStringLiteral("[AppState] App state changed: ") + (foreground ? "foreground" : "background"));
}

// An ongoing session outranks finalisation: with both present the answer is "active", with no
// session and two jobs it is "finalizing". A missing hook or an exception gives "none".
QString AppStateController::handleQuitState() {
    try {
        if (!session_.hasOngoingSession || !session_.runningFinalizeJobs) return QStringLiteral("none");
        if (session_.hasOngoingSession()) return QStringLiteral("active");
        return session_.runningFinalizeJobs() >= 1 ? QStringLiteral("finalizing") : QStringLiteral("none");
    } catch (const std::exception &e) {
        logger().w("[AppState] Could not check quit state", exceptionText(e));
        return QStringLiteral("none");
    }
}

bool AppStateController::handleIsSessionActive() {
    try {
        return session_.hasOngoingSession && session_.hasOngoingSession();
    } catch (const std::exception &e) {
        logger().w("[AppState] Could not check session state: " + exceptionText(e));
        return false;
    }
}

// The order matters: pending edits are saved first, then the session stops, and local AI work is
// shut down last. An error in the first two steps is logged and does not keep the later ones from
// running.
QCoro::Task<void> AppStateController::handleStopSessionAndCleanup() {
    // Edits still waiting for their debounced save are written first (bounded), so quitting
    // never drops the last seconds of typing.
    try {
        QCoro::Task<void> flush = AutoSaveManager::flushAllBeforeQuit();
        co_await std::move(flush);
    } catch (const std::exception &e) {
        logger().e("[AppState] Error saving pending edits during quit", exceptionText(e));
    }
    try {
        // A missing hook takes the same path as a failed stop: it is logged and the cleanup goes
        // on.
        if (!session_.stopSessionForQuit) throw std::runtime_error("no session controller");
        logger().i("[AppState] Stopping session before app termination");
        QCoro::Task<void> stopping = session_.stopSessionForQuit();
        co_await std::move(stopping);
        logger().i("[AppState] Session cleanup complete for app termination");
    } catch (const std::exception &e) {
        logger().e("[AppState] Error stopping session during quit", exceptionText(e));
    }
    if (localAi_) {
        QCoro::Task<void> stopping = localAi_();
        co_await std::move(stopping);
    }
}

QCoro::Task<QVariant> AppStateController::handleMethod(QString method) {
    if (method == QLatin1String("quitState")) co_return QVariant(handleQuitState());
    if (method == QLatin1String("isSessionActive")) co_return QVariant(handleIsSessionActive());
    if (method == QLatin1String("stopSessionAndCleanup")) {
        co_await handleStopSessionAndCleanup();
        // True says that the cleanup has run to its end, not that each step succeeded.
        co_return QVariant(true);
    }
    throw PlatformException(QStringLiteral("UNIMPLEMENTED"), "Method " + method + " not implemented");
}
