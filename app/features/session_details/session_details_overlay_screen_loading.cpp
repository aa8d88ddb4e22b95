// Loading the shown session: a full map from the opener is shown at once; a list projection is
// hydrated from the local row (then refreshed from the cloud in the background) or else from the
// full read. Every result is checked, after each wait, against a newer load, another session and
// disposal; a session that nothing can supply ends on the load-failure card.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "features/session_details/session_chat_view_model.h"
#include "features/session_details/session_map_readers.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <exception>
#include <stdexcept>

using session_details::hasSessionBodyShape;
using session_details::matchesSessionIdentity;
using session_details::normalizedSessionId;
using session_helpers::textOf;

namespace {

// JSON null becomes an empty optional, so the full read is told that there is no cloud id instead
// of being handed some text for it.
std::optional<QString> optionalText(const SessionDetailsOverlayScreen::Json &value) {
    if (value.is_null()) return std::nullopt;
    return textOf(value);
}

}  // namespace

// A live session is defined by what the sources hold now, any other by the opener's map. Loads
// take their ids from here at the start, and canApplySessionHydration asks again later to see
// whether the overlay still stands for the same session.
std::optional<SessionDetailsOverlayScreen::Json> SessionDetailsOverlayScreen::currentSource() const {
    if (inputs_.isActive) return sources_ ? sources_->currentSession() : std::nullopt;
    if (!inputs_.session.is_object()) return std::nullopt;
    return inputs_.session;
}

// The key names a session in log lines, cloud id first: id 12 with cloud id "abc" gives "abc", id
// 12 alone gives "12", and neither gives "unknown".
QString SessionDetailsOverlayScreen::loadKey(const Json &id, const Json &firestoreId) const {
    if (!firestoreId.is_null()) return textOf(firestoreId);
    if (!id.is_null()) return textOf(id);
    return QStringLiteral("unknown");
}

// A failed read gives the same empty result as having nobody signed in. A load begun for an
// account then no longer matches loadUserId_ and is dropped rather than shown.
std::optional<QString> SessionDetailsOverlayScreen::currentUserId() const {
    try {
        return sources_ ? sources_->signedInUserId() : std::nullopt;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unable to read the signed-in user"), LogError(e));
        return std::nullopt;
    }
}

// The gate that each load passes after a wait and before it touches the screen. Pass the
// generation and ids taken when the load began, and the map about to be shown as hydrated, or null
// when there is none to check. It changes nothing; a refusal only leaves a log line.
bool SessionDetailsOverlayScreen::canApplySessionHydration(int generation, const Json &id, const Json &firestoreId,
                                                           const QString &stage, const Json *hydrated) const {
    // If a load started as generation 3 and a retry has since raised the counter to 4, the result
    // of the first fails here even when it arrives last. Disposal raises the counter as well.
    bool ok = !isDisposed_ && generation == sessionLoadGeneration_ && loadUserId_ == currentUserId();
    // With neither id known there is nothing to compare, so the generation, account and disposal
    // tests decide alone.
    if (ok && session_details::hasSessionIdentity(id, firestoreId)) {
        const auto source = currentSource();
        ok = matchesSessionIdentity(source ? &*source : nullptr, id, firestoreId) &&
             (sessionData_.empty() || matchesSessionIdentity(&sessionData_, id, firestoreId)) &&
             (!hydrated || matchesSessionIdentity(hydrated, id, firestoreId));
    }
    if (!ok) {
        logger().d(QStringLiteral("Dropping stale Session ") + stage + QStringLiteral(" for ") + loadKey(id, firestoreId) +
                   QStringLiteral(" (generation ") + QString::number(generation) + QStringLiteral(", current ") +
                   QString::number(sessionLoadGeneration_) + u')');
    }
    return ok;
}

void SessionDetailsOverlayScreen::applyInitializedSessionData(Json map) {
    // Only a map with a session body takes down the failure card; a bare projection leaves it
    // standing.
    if (hasSessionBodyShape(map) && sessionLoadFailed_) {
        sessionLoadFailed_ = false;
        emit loadingChanged();
    }
    updateSessionData(std::move(map));
}

// Only the projected fields of the opener's map are taken, not the whole map, because the rest of
// it is no match for the hydrated row. Used for the first hydration, while no full session is
// shown.
SessionDetailsOverlayScreen::Json SessionDetailsOverlayScreen::mergeProjectedMetadata(const Json &given, const Json &hydrated) const {
    return session_details::overlaid(hydrated, session_details::projectedMetadata(given));
}

// The load picks one of three ways: the live session, a full map from the opener, or hydration by
// local row and then full read. Those that end with something to show meet in runLoadTail. A
// result that has gone stale returns without touching the screen.
QCoro::Task<void> SessionDetailsOverlayScreen::initializeSessionData() {
    QPointer self(this);
    // Raised before anything else, so that starting a load is enough to make all earlier ones
    // stale.
    const int generation = ++sessionLoadGeneration_;
    // A result read for another account (a sign-out or a switch meanwhile) is never shown.
    loadUserId_ = currentUserId();
    if (!sources_ || (inputs_.linkSessionId && !session_details::isUsableLinkSessionId(*inputs_.linkSessionId))) {
        // A link id that cannot name a session: nothing is read.
        if (inputs_.linkSessionId)
            logger().w(QStringLiteral("Refusing a session link id of ") + QString::number(inputs_.linkSessionId->toUtf8().size()) +
                       QStringLiteral(" bytes"));
        showSessionLoadFailure();
        co_return;
    }
    // The ids are read once and stay fixed through the waits; the later checks compare them with
    // whatever is current by then.
    const auto source = currentSource();
    const Json id = source ? session_details::sessionIdValue(session_record::recordOf(*source)) : Json();
    const Json firestoreId = source && session_record::cloudIdOf(*source) ? Json(session_record::cloudIdOf(*source)->toStdString()) : Json();
    const QString key = loadKey(id, firestoreId);

    try {
        if (inputs_.isActive) {
            // The controller has to be set up again for this load, by runLoadTail or, if there is
            // no data yet, by the listener for the live session.
            liveControllerInitialized_ = false;
            if (auto current = sources_->currentSession()) applyInitializedSessionData(std::move(*current));
        } else {
            const Json given = inputs_.session.is_object() ? inputs_.session : Json::object();
            if (hasSessionBodyShape(given)) {
                // A repeated load keeps fresher data of the same session.
                if (!(hasSessionBodyShape(sessionData_) && matchesSessionIdentity(&sessionData_, id, firestoreId)))
                    applyInitializedSessionData(given);
                // The refresh carries this load's generation, so it lapses if another load starts
                // before the frame.
                scheduleBackgroundRefresh(id, firestoreId, generation);
            } else {
                // Decided before the waits: the opener's list metadata is merged in only if no
                // full session was shown when the load began.
                const bool needsMetadataMerge = !hasSessionBodyShape(sessionData_);
                std::optional<Json> hydrated;
                bool fromLocal = false;
                // Only a whole-number id can be used for the local read. A text id, or a link with
                // just a cloud id, goes straight to the full read.
                if (id.is_number_integer()) {
                    std::optional<Json> row;
                    LogError readError;
                    // The error is kept and dealt with below, because a failed local read does not
                    // end the load: the full read is still to be tried.
                    try {
                        auto rowRead = sources_->getSession(id.get<qint64>());
                        row = co_await std::move(rowRead);
                    } catch (const std::exception &e) {
                        readError = LogError(e);
                    }
                    // After a wait the overlay may be gone, so this test comes before any member
                    // is used.
                    if (!self) co_return;
                    if (readError.isPresent()) {
                        if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("local hydration failure"), nullptr))
                            co_return;
                        logger().w(QStringLiteral("Local Session hydration failed for ") + textOf(id) +
                                       QStringLiteral("; trying full hydration"),
                                   readError);
                    } else {
                        if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("local hydration"), &*row)) co_return;
                        // A row without a body leaves hydrated empty, which sends the load on to
                        // the full read.
                        if (!hasSessionBodyShape(*row)) {
                            logger().w(QStringLiteral("Local Session hydration returned a projected row for ") + textOf(id));
                        } else {
                            hydrated = needsMetadataMerge ? mergeProjectedMetadata(given, *row) : *row;
                            fromLocal = true;
                        }
                    }
                }
                // Checked again before the full read starts, so that a stale load does not cost
                // one.
                if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("full hydration scheduling"), nullptr))
                    co_return;
                if (!hydrated) {
                    // The sources can have been destroyed during the local read.
                    if (!sources_) co_return;
                    auto fullRead = sources_->getFullSessionData(id.is_null() ? std::nullopt : std::optional<Json>(id),
                                                                 optionalText(firestoreId), inputs_.sharedOwnerId);
                    auto full = co_await std::move(fullRead);
                    if (!self) co_return;
                    if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("full hydration"), full ? &*full : nullptr))
                        co_return;
                    // A full read that returns only a projection counts as no result.
                    if (full && hasSessionBodyShape(*full)) hydrated = needsMetadataMerge ? mergeProjectedMetadata(given, *full) : *full;
                }
                if (!hydrated) {
                    // A failed repeat must not replace a session that can still be read, so the
                    // card is kept for the case where nothing full is shown. Both ways out skip
                    // runLoadTail.
                    if (hasSessionBodyShape(sessionData_)) {
                        logger().w(QStringLiteral("Unable to rehydrate Session detail for ") + key +
                                   QStringLiteral("; keeping the existing full Session"));
                        co_return;
                    }
                    logger().w(QStringLiteral("Unable to hydrate Session detail for ") + key);
                    showSessionLoadFailure();
                    co_return;
                }
                if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("main hydration apply"), &*hydrated)) co_return;
                applyInitializedSessionData(std::move(*hydrated));
                // Only a local row needs the cloud refresh; the full read has just delivered its
                // data.
                if (fromLocal) scheduleBackgroundRefresh(id, firestoreId, generation);
            }
        }
        runLoadTail();
    } catch (const std::exception &e) {
        if (!self) co_return;
        // An error from a superseded load is dropped here, before it can change the tabs of the
        // newer one.
        if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("initialization failure"), nullptr)) co_return;
        logger().e(QStringLiteral("Error initializing session data"), LogError(e));
        tabs_.setHasHighlightsTab(false);
        // A live session or one already shown in full keeps its tabs in spite of the error;
        // otherwise there is nothing to show but the card.
        if (!inputs_.isActive && !hasSessionBodyShape(sessionData_))
            showSessionLoadFailure();
        else
            initializeTabController();
    }
}

// Runs at the end of a load that did not fail, including repeated ones, so each step must bear
// being done again. An exception thrown here ends in the catch block of initializeSessionData.
void SessionDetailsOverlayScreen::runLoadTail() {
    // Without this a second load would leave two handlers, each merging the same change.
    QObject::disconnect(selectedSessionSubscription_);
    if (!sources_) throw std::runtime_error("The session sources are gone");
    selectedSessionSubscription_ = connect(sources_.data(), &SessionDetailsSources::selectedSessionChanged, this, [this] {
        if (isDisposed_ || !sources_) return;
        const auto value = sources_->selectedSession();
        if (!value) return;
        bool concerns = false;
        // The cloud id decides whenever the shown session has one: if that is "abc", a selected
        // session with the same local id but no cloud id is ignored. The local id counts only when
        // the shown session has no cloud id.
        if (const auto shownCloud = session_record::cloudIdOf(sessionData_)) {
            concerns = session_record::cloudIdOf(*value) == shownCloud;
        } else {
            const auto shownLocal = session_record::idTextOf(sessionData_);
            // The first test keeps two missing ids from passing as equal.
            concerns = shownLocal && session_record::idTextOf(*value) == shownLocal;
        }
        if (!concerns) return;
        const bool todosChanged = detectTodosChange(*value);
        updateSessionData(mergeSessionUpdate(*value, UpdateSource::FullSession), todosChanged);
    });
    if (!inputs_.isActive && chat_) {
        // The watch's first read waits for the loaded session's first frame; it watches the session
        // shown then (a later load subscribes again, replacing it).
        afterFirstFrame([this] {
            if (chat_) chat_->subscribeToChatHistory();
        });
    }
    if (hooks_.reloadUserTodos) hooks_.reloadUserTodos(sessionData_);
    // A session that stores no choice leaves the chat's own setting alone.
    if (const std::optional<bool> include = shownRecord().includeTopicContext; include && chat_)
        chat_->takeStoredTopicContextChoice(*include);
    // The flag is set before initializeTabController is called at the end, so the tabs are built
    // with the right set.
    tabs_.setHasHighlightsTab(computeHasHighlights());
    // If the load put nothing into sessionData_, the controller starts from the opener's map.
    const Json &data = !sessionData_.empty() ? sessionData_ : inputs_.session;
    if (data.is_object() && !data.empty()) {
        detailsController_->initializeForSession(data, inputs_.isActive);
        if (inputs_.isActive) liveControllerInitialized_ = true;
    }
    if (chat_) chat_->scrollToEnd();
    initializeTabController();
}

void SessionDetailsOverlayScreen::scheduleBackgroundRefresh(Json id, Json firestoreId, int generation) {
    // The shown session is already on screen: its cloud refresh waits for that first frame.
    afterFirstFrame([this, id = std::move(id), firestoreId = std::move(firestoreId), generation] {
        // A newer load may have begun between scheduling and the first frame, and it brings its
        // own refresh.
        if (generation != sessionLoadGeneration_) return;
        fireAndForget(refreshFullSessionInBackground(id, firestoreId, generation), QStringLiteral("Background Session hydration failed"));
    });
}

// The full read is merged into the session on screen. A failure, an empty result or a projection
// leaves that session as it is and shows no card.
QCoro::Task<void> SessionDetailsOverlayScreen::refreshFullSessionInBackground(Json id, Json firestoreId, int generation) {
    QPointer self(this);
    const QString key = loadKey(id, firestoreId);
    try {
        if (!sources_) co_return;
        auto fullRead = sources_->getFullSessionData(id.is_null() ? std::nullopt : std::optional<Json>(id), optionalText(firestoreId),
                                                     inputs_.sharedOwnerId);
        auto full = co_await std::move(fullRead);
        if (!self) co_return;
        if (!canApplySessionHydration(generation, id, firestoreId, QStringLiteral("background hydration"), full ? &*full : nullptr))
            co_return;
        if (full && hasSessionBodyShape(*full)) {
            Json merged = mergeSessionUpdate(*full, UpdateSource::FullSession);
            updateSessionData(merged, true);
            // The controller gets the same merged map, which is why it was copied and not moved
            // into the update.
            detailsController_->initializeForSession(merged, inputs_.isActive);
            co_return;
        }
        if (full) logger().w(QStringLiteral("Ignoring projected background hydration for ") + key);
    } catch (const std::exception &e) {
        if (!self) co_return;
        // A stale load's error is not logged as one, since its result would have been dropped
        // anyway.
        if (canApplySessionHydration(generation, id, firestoreId, QStringLiteral("background hydration failure"), nullptr))
            logger().e(QStringLiteral("Background Session hydration failed for ") + key, LogError(e));
    }
}

// The flags go back to loading before the new attempt starts, so the card gives way at once and
// not only when the read ends.
void SessionDetailsOverlayScreen::retrySessionLoad() {
    if (isDisposed_) return;
    sessionLoadFailed_ = false;
    isLoadingSession_ = true;
    emit loadingChanged();
    fireAndForget(retryLoadThenPrepare(), QStringLiteral("Error initializing session data"));
}

// The attachments are prepared here because runPostLoadSteps does its work only once, possibly at
// a time when the load had failed. Another failed attempt, or a session shared by someone else,
// leaves them alone.
QCoro::Task<void> SessionDetailsOverlayScreen::retryLoadThenPrepare() {
    QPointer self(this);
    co_await initializeSessionData();
    if (!self || isDisposed_ || sessionLoadFailed_ || isSharedNotOwned() || !hooks_.prepareAttachments) co_return;
    const std::optional<SessionContextSnapshot> snapshot = session_record::contextSnapshotOf(sessionData_);
    hooks_.prepareAttachments(session_record::cloudIdOf(sessionData_).value_or(QString()),
                              snapshot ? snapshot->referenceContextId() : std::nullopt);
}

void SessionDetailsOverlayScreen::showSessionLoadFailure() {
    if (isDisposed_) return;
    sessionLoadFailed_ = true;
    // The tabs are put in order before loadingChanged tells the view to look at the new state.
    initializeTabController();
    emit loadingChanged();
}
