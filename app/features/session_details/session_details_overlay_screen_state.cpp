// The shown session: its versions, its session type, what the overlay asks of it, and the first-frame
// gate that background work waits behind.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"


// Once armed, afterFirstFrame holds work back until firstFrameShown. Without arming, work runs at
// once, and arming after the frame was seen changes nothing.
void SessionDetailsOverlayScreen::armFirstFrameGate() {
    if (!firstFrameSeen_) firstFrameGateArmed_ = true;
}

void SessionDetailsOverlayScreen::firstFrameShown() {
    // With nothing queued the frame is not marked as seen, so an armed gate stays closed and later
    // work still asks for a frame of its own.
    if (firstFrameSeen_ || afterFirstFrame_.empty()) return;
    firstFrameSeen_ = true;
    // Work queued from inside a piece of work runs at once (the gate is open now).
    std::vector<std::function<void()>> waiting = std::move(afterFirstFrame_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    afterFirstFrame_.clear();
    // Disposal is tested before each piece because an earlier one may have disposed the overlay.
    for (auto &work : waiting)
        if (!isDisposed_) work();
}

void SessionDetailsOverlayScreen::afterFirstFrame(std::function<void()> work) {
    if (isDisposed_) return;
    if (!firstFrameGateArmed_ || firstFrameSeen_) {
        work();
        return;
    }
    afterFirstFrame_.push_back(std::move(work));
    // Only the first queued piece asks for a frame; later ones wait for the same one.
    if (afterFirstFrame_.size() == 1) emit firstFrameWanted();
}

void SessionDetailsOverlayScreen::updateSessionData(Json map, bool shouldReloadTodos) {
    // Anything but an object becomes an empty one, so the key writes that follow cannot throw on a
    // wrong kind.
    if (!map.is_object()) map = Json::object();
    ensureSessionTypePresence(map);
    sessionData_ = std::move(map);
    // Must come after the new map is stored and before the signal: a slot that calls shownRecord()
    // would otherwise read the previous session.
    forgetShownCopies();
    ++sessionDataRevision_;
    // Observers drop what they derived from the old map (the audio check among them).
    emit sessionDataChanged();
    if (shouldReloadTodos && hooks_.reloadUserTodos) hooks_.reloadUserTodos(sessionData_);
}

// Built on first use and kept until forgetShownCopies. The reference dies with the copy, so do not
// hold it across updateSessionData.
const SessionRecord &SessionDetailsOverlayScreen::shownRecord() const {
    if (!shownRecord_) shownRecord_ = session_record::recordOf(sessionData_);
    return *shownRecord_;
}

void SessionDetailsOverlayScreen::forgetShownCopies() {
    shownSession_.reset();
    shownRecord_.reset();
}

SessionDetailsOverlayScreen::Json SessionDetailsOverlayScreen::mergeSessionUpdate(const Json &update, UpdateSource source) const {
    // Rows from the projected list pass through projectedMetadata before they are laid over the
    // shown map; from other sources a non-object counts as no change. Nothing is stored here, so
    // the caller has to pass the result to updateSessionData to show it.
    const Json applied = source == UpdateSource::ProjectedList ? session_details::projectedMetadata(update)
                                                               : (update.is_object() ? update : Json::object());
    return session_details::overlaid(sessionData_, applied);
}

std::optional<QString> SessionDetailsOverlayScreen::currentSessionTypeValue() const {
    return session_details::extractSessionType(sessionData_, sources_ ? sources_->meetingTypeCandidates()
                                                                       : std::vector<session_details::MeetingTypeCandidate>{});
}

std::optional<QString> SessionDetailsOverlayScreen::currentSessionTypeSelectionValue() const {
    // The custom value comes first because the plain type of a custom choice is just its base and
    // would hide which custom type was picked.
    if (auto value = SessionCustomTypeHelpers::selectionValueForSession(sessionData_)) return value;
    return currentSessionTypeValue();
}

void SessionDetailsOverlayScreen::forgetCachedSessionType(const Json &map) {
    if (const auto key = session_details::sessionCacheKey(map)) sessionTypeCache_.erase(*key);
}

QString SessionDetailsOverlayScreen::currentSessionProcessingKey() const {
    if (const auto cloud = session_record::cloudIdOf(sessionData_); cloud && !cloud->isEmpty()) return *cloud;
    return session_record::idTextOf(sessionData_).value_or(QString());
}

std::optional<SessionDetailsOverlayScreen::Json> SessionDetailsOverlayScreen::findMatchingSessionSnapshot(const Json &map) const {
    if (!sources_) return std::nullopt;
    const QString cloud = session_record::cloudIdOf(map).value_or(QString());
    const QString local = session_record::idTextOf(map).value_or(QString());
    // The same cloud id, else the same local id (a row of the list that has not reached the cloud yet
    // is still the same session).
    const auto matches = [&](const auto &candidate) {
        if (!cloud.isEmpty() && session_record::hasCloudId(candidate, cloud)) return true;
        // Empty ids are excluded on both paths, so two sessions that lack an id are not taken for
        // the same one.
        return !local.isEmpty() && local == session_record::idTextOf(candidate);
    };
    // The current session is preferred to the list, whose rows are converted to Json only once one
    // matches.
    if (const auto current = sources_->currentSession(); current && matches(*current)) return current;
    for (const SessionListRow &entry : sources_->sessions())
        if (matches(entry)) return entry.toJson();
    return std::nullopt;
}

// Looks for a type in the map itself, then in the matching session from the port, then in the
// cache. A map with key "42" and no type, no match, and "lecture" cached for "42" gets "lecture"
// under both spellings. Only a type from the map itself refreshes the cache.
void SessionDetailsOverlayScreen::ensureSessionTypePresence(Json &map) {
    const auto candidates = sources_ ? sources_->meetingTypeCandidates() : std::vector<session_details::MeetingTypeCandidate>{};
    const auto key = session_details::sessionCacheKey(map);
    std::optional<QString> type = session_details::extractSessionType(map, candidates);
    if (type && key) sessionTypeCache_[*key] = *type;
    if (!type) {
        if (const auto snapshot = findMatchingSessionSnapshot(map)) type = session_details::extractSessionType(*snapshot, candidates);
        if (!type) {
            if (!key) return;
            const auto it = sessionTypeCache_.find(*key);
            if (it == sessionTypeCache_.end() || it->second.isEmpty()) return;
            type = it->second;
        }
    }
    map["session_type"] = type->toStdString();
    map["sessionType"] = type->toStdString();
}

bool SessionDetailsOverlayScreen::detectTodosChange(const Json &map) {
    const auto raw = session_record::recordOf(map).userTodosAsStored;
    if (raw == lastUserTodosRaw_) return false;
    lastUserTodosRaw_ = raw;
    return true;
}

bool SessionDetailsOverlayScreen::isSharedNotOwned() const { return session_details::isSharedNotOwned(shownRecord(), sources_.data()); }

bool SessionDetailsOverlayScreen::isRemoteActiveSession() const {
    if (!sources_) return false;
    // Reads the session the overlay was given, not the shown map. It is remote when no session is
    // active here, yet the active id equals its cloud id.
    const auto cloud = session_record::cloudIdOf(inputs_.session);
    return cloud && !cloud->isEmpty() && !sources_->isSessionActive() && sources_->activeSessionId() == cloud;
}

bool SessionDetailsOverlayScreen::isThisSessionProcessingInBackground() const {
    const QString key = currentSessionProcessingKey();
    return sources_ && !key.isEmpty() && sources_->isProcessingInBackground(key);
}

