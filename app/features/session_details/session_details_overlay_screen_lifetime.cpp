// The overlay's lifetime: start-up, what runs after the first load, the listeners that keep the
// shown session current, and disposal.
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_chat_services.h"
#include "features/session_details/session_chat_view_model.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

using session_helpers::field;
using session_helpers::textOf;

namespace {

const QString kListenerTag = QStringLiteral("session_details_overlay_screen: ");

}  // namespace

// The steps depend on one another: the link id has to become inputs_.session before openerTodos_
// is read from it, and detailsController_ must exist before setupMediaListeners connects to it.
// Nothing is loaded here; start does that.
SessionDetailsOverlayScreen::SessionDetailsOverlayScreen(SessionDetailsSources *sources, SessionDetailsOverlayInputs inputs,
                                                         QObject *parent)
    : QObject(parent), sources_(sources), inputs_(std::move(inputs)) {
    // A usable link id replaces whatever session the opener handed over with a map that holds the
    // cloud id alone, which gives the load an identity to read by. An unusable one leaves the map
    // as it is, and initializeSessionData then refuses to load.
    if (inputs_.linkSessionId && session_details::isUsableLinkSessionId(*inputs_.linkSessionId))
        inputs_.session = Json{{"firestore_id", inputs_.linkSessionId->toStdString()}};
    detailsController_ = new SessionDetailsController(sources, this);
    hooks_.reloadUserTodos = [this](const Json &session) { loadUserTodos(session); };
    openerTodos_ = session_details::readUserTodos(inputs_.session);
    if (sources_)
        connect(sources_.data(), &SessionDetailsSources::aiProcessingChanged, this, &SessionDetailsOverlayScreen::aiProcessingChanged);
    connectFrameSignals();
    setupMediaListeners();
    if (sources_)
        if (SessionChatServices *chat = sources_->chatServices()) setChatServices(chat);
}

SessionDetailsOverlayScreen::~SessionDetailsOverlayScreen() { dispose(); }

QCoro::Task<void> SessionDetailsOverlayScreen::start() {
    // The overlay can be deleted while the load is waiting, so the pointer is tested before
    // isAlive_ is read.
    QPointer self(this);
    co_await initializeSessionData();
    if (!self || !isAlive_) co_return;
    runPostLoadSteps();
}

// This may be called ahead of destruction and again by the destructor; the second call returns at
// once. The destructor body runs before QObject deletes the children, so detailsController_ can
// still be used here.
void SessionDetailsOverlayScreen::dispose() {
    if (isDisposed_) return;
    ++sessionLoadGeneration_;  // every result still in flight is dropped
    // Steps still waiting for a first frame go too, such as the cloud refresh and the chat history
    // subscription.
    afterFirstFrame_.clear();
    isDisposed_ = true;
    isAlive_ = false;
    // This connection is kept apart from listeners_ because runLoadTail replaces it on each load,
    // while those in the list stay until disposal.
    QObject::disconnect(selectedSessionSubscription_);
    for (const auto &listener : listeners_) QObject::disconnect(listener);
    listeners_.clear();
    tabs_.stop();
    if (chat_) chat_->detachFromOverlay();
    detailsController_->cleanupMonitoring();
    delete documentsToken_;  // a document action still running tells nothing more
    documentsToken_ = nullptr;
    delete engagementPrompts_.data();  // prompts not yet due are not shown
}

// ---------------------------------------------------------------- after the first load

void SessionDetailsOverlayScreen::runPostLoadSteps() {
    // A second pass would add the listeners again and each signal would then be handled twice, so
    // postLoadDone_ lets the steps run once.
    if (!isAlive_ || postLoadDone_) return;
    postLoadDone_ = true;
    if (hooks_.prepareAttachments && !isSharedNotOwned()) {
        const auto cloud = session_record::cloudIdOf(sessionData_);
        if (cloud && !cloud->isEmpty()) {
            // The files of the context frozen on the session, as a change of context prepares them.
            const std::optional<SessionContextSnapshot> snapshot = session_record::contextSnapshotOf(sessionData_);
            hooks_.prepareAttachments(*cloud, snapshot ? snapshot->referenceContextId() : std::nullopt);
        }
    }
    setupHighlightListener();
    if (inputs_.isActive && sources_) {
        // Follow new live text to the end of the transcript while the reader stays there.
        listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::liveTranscriptChanged, this, [this] {
            if (transcriptFollow_.followsNewText()) scrollToBottom();
        }));
    }
    // The choice of what to follow rests on the cloud id in sessionData_, so this has to come
    // after the load.
    setupSessionListener();
    loadDisclaimerPreference();
    // The change signal brings no old value, so the mode is remembered here and after each change,
    // and the listener can pass on both old and new.
    lastDesktopLayoutMode_ = sources_ ? sources_->desktopLayoutMode() : DesktopLayoutMode::Balanced;
    if (sources_) {
        listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::desktopLayoutModeChanged, this, [this] {
            const DesktopLayoutMode next = sources_->desktopLayoutMode();
            onDesktopLayoutModeChanged(lastDesktopLayoutMode_, next);
            lastDesktopLayoutMode_ = next;
        }));
    }
    // The baseline is taken before the watch starts. If it stayed false while processing was
    // already running, the end of that processing would go unnoticed and the details would not be
    // loaded again.
    wasProcessingInBackground_ = isThisSessionProcessingInBackground();
    watchBackgroundProcessing();
    // The review and referral prompts, once after the first load of a stored session that is not
    // live anywhere; they are cancelled with the overlay.
    if (!inputs_.isActive && !isRemoteActiveSession() && sources_ && !engagementPrompts_) {
        engagementPrompts_ = new QObject(this);
        sources_->scheduleEngagementPrompts(engagementPrompts_);
    }
}

void SessionDetailsOverlayScreen::loadDisclaimerPreference() {
    try {
        // A preference that was never stored counts as true, so the disclaimer shows until it is
        // dismissed.
        const bool show = PreferencesStore::instance().getBool(QStringLiteral("show_transcript_disclaimer")).value_or(true);
        if (transcriptFollow_.setShowDisclaimer(show)) emit transcriptScrollChanged();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error loading disclaimer preference"), LogError(e));
    }
}

void SessionDetailsOverlayScreen::watchBackgroundProcessing() {
    if (!sources_) return;
    listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::backgroundProcessingChanged, this, [this] {
        if (!isAlive_) return;
        const bool processing = isThisSessionProcessingInBackground();
        // Only the step from true to false loads again. False to true just updates the remembered
        // value, and a repeated signal with the same value changes nothing.
        if (wasProcessingInBackground_ && !processing) {
            auto key = session_record::idTextOf(sessionData_);
            if (!key || key->isEmpty()) key = session_record::cloudIdOf(sessionData_);
            logger().i(QStringLiteral("Background processing for session ") + key.value_or(QString()) +
                       QStringLiteral(" finished. Re-initializing session details."));
            // The new load takes a new generation, so an older one that is still waiting can no
            // longer apply its result.
            fireAndForget(initializeSessionData(), QStringLiteral("Error initializing session data"));
        }
        wasProcessingInBackground_ = processing;
    }));
}

void SessionDetailsOverlayScreen::setupSessionListener() {
    if (!sources_) return;
    if (inputs_.isActive) {
        // The live row replaces the shown session; it is not merged.
        listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::currentSessionChanged, this, [this] {
            if (isDisposed_) return;
            auto current = sources_->currentSession();
            if (!current) return;
            const bool todosChanged = detectTodosChange(*current);
            updateSessionData(*current, todosChanged);
            // This covers a load that had no session data to give the controller: the first live
            // session to arrive sets it up. The flag keeps later updates from repeating that, and
            // a new load clears it.
            if (!liveControllerInitialized_) {
                detailsController_->initializeForSession(sessionData_, true);
                liveControllerInitialized_ = true;
            }
        }));
        return;
    }
    const auto firestoreId = session_record::cloudIdOf(sessionData_);
    // The missing id is ruled out first because two empty optionals compare equal: without that
    // test, a session with no cloud id would pass for the active one whenever nothing is active.
    if (!firestoreId || sources_->activeSessionId() != firestoreId) return;
    // The session is live somewhere: follow the list's metadata and the followed cloud document.
    const QString cloudId = *firestoreId;
    listeners_.push_back(connect(sources_.data(), &SessionDetailsSources::sessionsChanged, this, [this, cloudId] {
        if (isDisposed_) return;
        logger().d(kListenerTag + QStringLiteral("ever listener triggered for sessions update."));
        std::optional<Json> found;
        for (const SessionListRow &entry : sources_->sessions()) {
            if (session_record::cloudIdOf(entry) == cloudId) {
                found = entry.toJson();
                break;
            }
        }
        if (!found) {
            logger().d(kListenerTag + QStringLiteral("No updated session found for ID: ") + cloudId);
            return;
        }
        // The projection serves the log line only. The merge gets the whole row and learns from
        // ProjectedList what kind of source it came from.
        const Json projection = session_details::projectedMetadata(*found);
        logger().d(kListenerTag + QStringLiteral("Found updated session for ID: ") + cloudId);
        logger().d(kListenerTag + QStringLiteral("projected metadata updated - hasTranscript: ") +
                   textOf(field(projection, "has_transcript")));
        Json merged = mergeSessionUpdate(*found, UpdateSource::ProjectedList);
        const bool todosChanged = detectTodosChange(merged);
        updateSessionData(std::move(merged), todosChanged);
    }));
    // The signal reports later changes only, so a document that is already there is applied once
    // by hand.
    applyFollowedSession();
    listeners_.push_back(
        connect(sources_.data(), &SessionDetailsSources::followedSessionChanged, this, [this] { applyFollowedSession(); }));
}

void SessionDetailsOverlayScreen::applyFollowedSession() {
    if (isDisposed_ || !sources_) return;
    const auto followed = sources_->followedSession();
    const auto cloudId = session_record::cloudIdOf(sessionData_);
    // The followed document can belong to another session, and a shown session without a cloud id
    // matches none.
    if (!followed || !cloudId || session_record::cloudIdOf(*followed) != cloudId) return;
    Json merged = mergeSessionUpdate(*followed, UpdateSource::FullSession);
    const bool todosChanged = detectTodosChange(merged);
    updateSessionData(std::move(merged), todosChanged);
}
