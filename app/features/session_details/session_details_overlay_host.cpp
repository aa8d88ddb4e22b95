#include "features/session_details/session_details_overlay_host.h"

#include <memory>

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <cmath>

namespace {

// False when the removal has gone meanwhile.
QCoro::Task<bool> removeFromTeamTopic(QPointer<SessionTeamTopicRemoval> removal) {
    if (!removal) co_return false;
    QCoro::Task<bool> removing = removal->removeShownSession();
    co_return co_await std::move(removing);
}

}  // namespace

SessionDetailsOverlayHost::SessionDetailsOverlayHost(QObject *parent) : QObject(parent) {}

SessionDetailsOverlayHost::~SessionDetailsOverlayHost() { drop(); }

void SessionDetailsOverlayHost::componentComplete() {
    complete_ = true;
    rebuild();
}

void SessionDetailsOverlayHost::setSources(QObject *sources) {
    auto *typed = qobject_cast<SessionDetailsSources *>(sources);
    if (typed == sources_.data()) return;
    sources_ = typed;
    emit sourcesChanged();
    // The overlay reads its sources for its whole life: new sources, a new overlay.
    rebuild();
}

void SessionDetailsOverlayHost::setSession(const QVariantMap &session) {
    if (session == session_) return;
    session_ = session;
    emit inputsChanged();
    // The shown overlay stays; a newer copy of its session brings the opener's to-do changes.
    if (overlay_) overlay_->takeOpenerTodos(builtInputs().session);
}

void SessionDetailsOverlayHost::setLinkSessionId(const QVariant &id) {
    if (id == linkSessionId_) return;
    linkSessionId_ = id;
    emit inputsChanged();
}

void SessionDetailsOverlayHost::setIsActive(bool value) {
    if (inputs_.isActive == value) return;
    inputs_.isActive = value;
    emit inputsChanged();
    rebuild();
}

void SessionDetailsOverlayHost::setTeamTopicRemoval(SessionTeamTopicRemoval *removal) {
    if (teamTopicRemoval_ == removal) return;
    teamTopicRemoval_ = removal;
    emit inputsChanged();
    rebuild();
}

void SessionDetailsOverlayHost::setFlag(bool &flag, bool value) {
    if (flag == value) return;
    flag = value;
    emit inputsChanged();
}

SessionDetailsOverlayInputs SessionDetailsOverlayHost::builtInputs() const {
    SessionDetailsOverlayInputs inputs;
    inputs.isActive = inputs_.isActive;
    inputs.embedded = inputs_.embedded;
    inputs.presentedInModal = inputs_.presentedInModal;
    inputs.showChatPane = inputs_.showChatPane;
    if (teamTopicRemoval_)
        inputs.onRemoveFromTeamTopic = [removal = teamTopicRemoval_] { return removeFromTeamTopic(removal); };
    try {
        inputs.session = JsonVariant::fromVariant(session_);
    } catch (const JsonVariant::ConversionError &) {
        logger().w(QStringLiteral("[SessionDetails] The opener's session has no JSON form; the overlay loads an empty one"));
        inputs.session = nlohmann::ordered_json::object();
    }
    // QML hands numbers over as doubles: a whole local id is the integer it was.
    if (inputs.session.is_object() && inputs.session.contains("id") && inputs.session["id"].is_number_float()) {
        const double id = inputs.session["id"].get<double>();
        if (std::isfinite(id) && std::floor(id) == id && std::abs(id) < 9e15) inputs.session["id"] = qint64(id);
    }
    // A link id is text; anything else given as one cannot name a session (the failure card). Once
    // an overlay was built for a link, a rebuild (new sources) keeps that link's session: the route's
    // arguments the id is bound to move on when a later link is opened on top.
    if (builtLinkSessionId_) {
        inputs.linkSessionId = *builtLinkSessionId_;
    } else if (linkSessionId_.isValid() && !linkSessionId_.isNull()) {
        inputs.linkSessionId = linkSessionId_.typeId() == QMetaType::QString ? linkSessionId_.toString() : QString();
    }
    return inputs;
}

void SessionDetailsOverlayHost::drop() {
    if (!overlay_) return;
    SessionDetailsOverlayScreen *old = overlay_.data();
    overlay_.clear();
    old->dispose();
    old->deleteLater();
}

void SessionDetailsOverlayHost::setWindow(QQuickWindow *window) {
    if (window_ == window) return;
    window_ = window;
    emit windowChanged();
}

void SessionDetailsOverlayHost::gateOnFirstFrame(SessionDetailsOverlayScreen *screen) {
    QQuickWindow *window = window_.data();
    // A window that draws nothing now (hidden, not yet exposed) would keep the work waiting.
    if (!window || !window->isExposed()) return;
    screen->armFirstFrameGate();
    // The frame is reported from the render loop's thread: the gate opens on the main loop, and
    // the window's later frames are no longer reported.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, screen,
        [screen, connection] {
            screen->firstFrameShown();
            if (screen->firstFrameGateOpen()) QObject::disconnect(*connection);
        },
        Qt::QueuedConnection);
    connect(window, &QObject::destroyed, screen, &SessionDetailsOverlayScreen::firstFrameShown);
    connect(screen, &SessionDetailsOverlayScreen::firstFrameWanted, window, &QQuickWindow::update);
}

void SessionDetailsOverlayHost::rebuild() {
    if (!complete_) return;
    const bool had = overlay_;
    drop();
    if (sources_) {
        SessionDetailsOverlayInputs inputs = builtInputs();
        builtLinkSessionId_ = inputs.linkSessionId;
        auto *screen = new SessionDetailsOverlayScreen(sources_.data(), std::move(inputs), this);
        screen->setWebhookExport(sources_->webhookExport());
        screen->hooks().prepareAttachments = [sources = sources_](const QString &firestoreId, const std::optional<QString> &contextId) {
            if (sources) sources->prepareSessionAttachments(firestoreId, contextId);
        };
        connect(screen, &SessionDetailsOverlayScreen::closeRequested, this, &SessionDetailsOverlayHost::closeRequested);
        overlay_ = screen;
        gateOnFirstFrame(screen);
        fireAndForget(screen->start(), QStringLiteral("[SessionDetails] The overlay's start-up failed"));
    }
    if (had || overlay_) emit overlayChanged();
}
