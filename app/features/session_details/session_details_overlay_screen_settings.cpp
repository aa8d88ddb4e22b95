// The settings tab's edits of the shown session: its title, its date and time, the context frozen
// on it and its session type. Each edit saves through the history store and waits for the write:
// the success toast comes only after it, and a failed write puts the old value back in the shown
// session with only the error toast. After every wait the overlay, the session it shows and the
// signed-in account are checked again: a result for another account is dropped, and one for a
// session no longer shown leaves the shown one alone (a saved edit still shows its success toast).
#include "features/session_details/session_details_overlay_screen.h"

#include "core/models/calendar_session_context.h"
#include "features/history/ports.h"
#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using session_details::textAt;
using session_helpers::field;

// Selection value of a session with no stored snapshot, as selectionValueOf reports it.
// handleSessionContextChange returns early on it, so it can be displayed but not saved. kNoContext
// differs: it stands for a stored decision to have no context, and choosing it does write.
constexpr const char *kLegacyNoStoredContext = "__legacy_no_stored_context__";
constexpr const char *kNoContext = "none";

// A resolved type choice: all three none means the session gets no type.
struct ResolvedSessionTypeSelection {
    // Decides what applySessionTypeSelectionToMap does: while it is unset, that function erases
    // the type and custom keys, whatever the two fields below hold.
    std::optional<QString> sessionType;
    // handleSessionTypeChange fills the id and the snapshot together for a custom type and leaves
    // both unset for a plain one.
    std::optional<QString> customSessionTypeId;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
};

// A local id for the store: an integer, or integer-valued text (text would name a cloud id).
Json localIdentifier(const SessionRecord &session) {
    // An integer id wins over its text form, so an integer-valued id reaches the store as a
    // number. With neither, the result is a null Json, which is no usable identifier; the callers
    // here test for an id first.
    if (session.idNumber) return *session.idNumber;
    return session.idText ? Json(session.idText->toStdString()) : Json();
}

// The local id when present, else the cloud id; none with neither.
std::optional<Json> localFirstIdentifier(const Json &map) {
    // Title and date edits use this order, context and type edits that of cloudFirstIdentifier.
    // For a record with local id 12 and cloud id "abc", this one names the session by 12 and the
    // other by "abc".
    const SessionRecord session = session_record::recordOf(map);
    if (session.localId || (session.idIsText && !session.idText->isEmpty())) return localIdentifier(session);
    if (session.firestoreIdIsText && !session.firestoreId->isEmpty()) return Json(session.firestoreId->toStdString());
    return std::nullopt;
}

// The cloud id when present, else the local id; none with neither.
std::optional<Json> cloudFirstIdentifier(const Json &map) {
    const SessionRecord session = session_record::recordOf(map);
    // Trimming serves only the blank test: a cloud id made of spaces falls through to the local
    // id, while a usable one is passed on exactly as stored.
    if (session.firestoreId && !session.firestoreId->trimmed().isEmpty()) return Json(session.firestoreId->toStdString());
    if (session.localId) return Json(*session.localId);
    if (session.idIsText && !session.idText->trimmed().isEmpty()) return localIdentifier(session);
    return std::nullopt;
}

// "yyyy-MM-ddTHH:mm:ss.zzz", with no zone designator (the editors give local date-times).
QString isoLocalText(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

// Keeps the snake_case and camelCase spellings in step: each branch writes or erases both, so a
// reader of either sees the same choice. A custom snapshot takes two forms, JSON text under the
// snake_case key and an object under the camelCase key.
void applySessionTypeSelectionToMap(Json &map, const ResolvedSessionTypeSelection &resolved) {
    static const char *const kCustomKeys[] = {"custom_session_type_id", "custom_session_type_snapshot", "customSessionTypeId",
                                              "customSessionTypeSnapshot"};
    if (!resolved.sessionType) {
        map.erase("session_type");
        map.erase("sessionType");
        for (const char *key : kCustomKeys) map.erase(key);
        return;
    }
    map["session_type"] = resolved.sessionType->toStdString();
    map["sessionType"] = resolved.sessionType->toStdString();
    // One of the two is enough to count as custom. The missing one is written as null, so a value
    // from an earlier choice cannot survive beside the new one.
    if (resolved.customSessionTypeId || resolved.customSessionTypeSnapshot) {
        const Json id = resolved.customSessionTypeId ? Json(resolved.customSessionTypeId->toStdString()) : Json(nullptr);
        map["custom_session_type_id"] = id;
        map["custom_session_type_snapshot"] =
            resolved.customSessionTypeSnapshot ? Json(resolved.customSessionTypeSnapshot->toJsonString().toStdString()) : Json(nullptr);
        map["customSessionTypeId"] = id;
        map["customSessionTypeSnapshot"] =
            resolved.customSessionTypeSnapshot ? resolved.customSessionTypeSnapshot->toJsonMap() : Json(nullptr);
    } else {
        // A plain type replacing a custom one must take the custom keys away, because
        // currentSessionTypeSelectionValue asks the custom type helper first and looks at the
        // plain type only after it.
        for (const char *key : kCustomKeys) map.erase(key);
    }
}

// Both spellings are replaced together, again as text in one and as an object in the other;
// writing one alone would leave the old context in its twin.
void applySessionContextSnapshotToMap(Json &map, const SessionContextSnapshot &snapshot) {
    map["session_context_snapshot"] = snapshot.toJsonString().toStdString();
    map["sessionContextSnapshot"] = snapshot.toJsonMap();
}

// Turns a snapshot into the value that the selector's choices are compared with. A contextId of "
// c7 " gives "c7"; a blank contextId with the title "Thesis" gives "Thesis", so a snapshot without
// an id still has something to compare.
QString selectionValueOf(const std::optional<SessionContextSnapshot> &snapshot) {
    if (!snapshot) return QString::fromLatin1(kLegacyNoStoredContext);
    if (snapshot->isNone) return QString::fromLatin1(kNoContext);
    const QString id = snapshot->contextId.trimmed();
    return id.isEmpty() ? snapshot->title : id;
}

void showErrorToast(const QString &description) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    (void)ToastService::showError(t.error(), ToastService::described(description));
}

}  // namespace

// The default port reaches no store.
QCoro::Task<void> SessionDetailsSources::updateSession(Json, SessionPatch) {
    throw std::runtime_error("Session history is not available");
    // Not reached when run, but it makes the body a coroutine: the exception is then stored in the
    // task and rises at the caller's co_await, inside the try block the edits put around it.
    co_return;
}

QCoro::Task<SessionSpeakerMap> SessionDetailsSources::applySpeakerMapUpdate(Json, SpeakerMapUpdate) {
    throw std::runtime_error("Session history is not available");
    co_return SessionSpeakerMap();
}

namespace {

// What an edit began for: the overlay, the session it showed and the signed-in account.
struct EditScope {
    // Turns null when the overlay is destroyed, so a scope kept in a coroutine frame can still be
    // asked after a wait.
    QPointer<SessionDetailsOverlayScreen> overlay;
    // Taken once, when the scope is built; holds() compares it with the key of whatever map the
    // overlay shows later.
    std::optional<QString> sessionKey;
    std::optional<QString> uid;

    // A missing port and a throwing signedInUserId() both read as no account, so the checks after
    // a wait do not throw. An edit begun while signed in is therefore dropped if the port is gone
    // afterwards, and one begun signed out still counts if nobody has signed in since.
    static std::optional<QString> uidOf(SessionDetailsSources *sources) {
        if (!sources) return std::nullopt;
        try {
            return sources->signedInUserId();
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    // The screen must not be null: its session data is read here to form the key.
    EditScope(SessionDetailsOverlayScreen *screen, SessionDetailsSources *sources)
        : overlay(screen), sessionKey(session_details::sessionCacheKey(screen->sessionData())), uid(uidOf(sources)) {}

    // The overlay is still shown for the same account, on whichever session: where a saved edit's
    // success toast still shows.
    bool stillShown(SessionDetailsSources *sources) const { return overlay && !overlay->isDisposed() && uidOf(sources) == uid; }
    // The overlay is still shown, on the same session, for the same account.
    bool holds(SessionDetailsSources *sources) const {
        // stillShown comes first because it proves the overlay non-null before it is dereferenced
        // for its session data.
        return stillShown(sources) && session_details::sessionCacheKey(overlay->sessionData()) == sessionKey;
    }
};

}  // namespace

// ---------------------------------------------------------------- title

QCoro::Task<void> SessionDetailsOverlayScreen::saveSessionTitleIfChanged(QString fieldText, bool showFeedback) {
    // Blank text is ignored, not saved, so a title cannot be cleared through here. lastSavedTitle_
    // stops a second write when the field reports the same text again.
    const QString title = fieldText.trimmed();
    if (title.isEmpty() || title == lastSavedTitle_) co_return;
    // The shown session already has this title, so only the remembered value moves and nothing is
    // written.
    if (title == session_record::recordOf(sessionData_).title.trimmed()) {
        lastSavedTitle_ = title;
        co_return;
    }
    // The overlay can be destroyed while the rename waits, and touching a member after that would
    // use freed memory.
    QPointer self(this);
    co_await renameSession(title, showFeedback);
    if (!self) co_return;
    // renameSession returns no result, so the shown title is the evidence: after a failure the old
    // one is back, the comparison fails, and the same text can be submitted again.
    if (session_record::recordOf(sessionData_).title.trimmed() == title) lastSavedTitle_ = title;
}

// Tells the owner through the callback and other observers through the signal; changes holds just
// the edited fields. The signal needs a text key: the integer 42 becomes "42", text is used as it
// is, and any other kind gives an empty key and no signal.
void SessionDetailsOverlayScreen::tellSessionEdited(const Json &identifier, const Json &changes) {
    if (inputs_.onSessionUpdated) inputs_.onSessionUpdated(changes);
    const QString key = identifier.is_number_integer() ? QString::number(identifier.get<qint64>())
                        : identifier.is_string()       ? QString::fromStdString(identifier.get<std::string>())
                                                       : QString();
    if (!key.isEmpty()) emit sessionEdited(key, JsonVariant::toVariant(changes).toMap());
}

QCoro::Task<void> SessionDetailsOverlayScreen::renameSession(QString title, bool showFeedback) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const auto identifier = localFirstIdentifier(sessionData_);
    // Checked before the shown title is touched: without an id or a port nothing could be saved,
    // and there would be nothing to undo.
    if (!identifier || !sources_) {
        if (showFeedback) showErrorToast(t.unexpectedError());
        co_return;
    }
    // A local copy, because sources_ is a member and cannot be read once the overlay is gone. As a
    // QPointer it also turns null if the port itself is destroyed.
    QPointer<SessionDetailsSources> sources = sources_;
    const EditScope scope(this, sources);
    const Json previousTitle = field(sessionData_, "title");
    // Shown at once; an older load must not bring the old title back meanwhile.
    raiseSessionLoadGeneration();
    Json updated = sessionData_;
    updated["title"] = title.toStdString();
    updateSessionData(std::move(updated));

    SessionPatch update;
    update.title = title;
    // Parks the exception so that the code after the wait can first pick the success or failure
    // path and then rethrow it to log its message.
    std::exception_ptr failure;
    try {
        co_await sources->updateSession(*identifier, update);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // tellSessionEdited is a member, so the overlay must still exist. It gets the identifier
        // captured before the wait, since the shown map may belong to another session by now.
        if (!scope.overlay) co_return;
        tellSessionEdited(*identifier, Json{{"title", title.toStdString()}});
        if (showFeedback && scope.stillShown(sources))
            ToastService::showSuccess(t.success(), ToastService::described(t.sessionRenamedSuccess()));
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error renaming session"), e);
    }
    if (!scope.holds(sources)) co_return;
    // The old title comes back unless a newer edit replaced this one meanwhile.
    if (textAt(sessionData_, "title") == std::optional<QString>(title)) {
        // Starts from the map shown now, not from a copy made before the wait, so other fields
        // changed meanwhile keep their new values and only the title goes back.
        Json restored = sessionData_;
        if (previousTitle.is_null() && !sessionData_.contains("title")) restored.erase("title");
        else restored["title"] = previousTitle;
        updateSessionData(std::move(restored));
    }
    if (showFeedback) showErrorToast(t.unexpectedError());
}

// ---------------------------------------------------------------- date and time

QDateTime SessionDetailsOverlayScreen::parseSessionDate() const {
    return session_details::sessionDateOrNow(sessionData_, Clock::instance().now());
}

// Unlike renameSession, this writes first and changes the shown map only after success, so a
// failure leaves no date to undo.
QCoro::Task<void> SessionDetailsOverlayScreen::updateSessionDateTime(QDateTime dateTime) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const auto identifier = localFirstIdentifier(sessionData_);
    // An invalid QDateTime formats as empty text, which would otherwise be sent to the store as
    // the date.
    if (!identifier || !sources_ || !dateTime.isValid()) {
        showErrorToast(t.unexpectedError());
        co_return;
    }
    QPointer<SessionDetailsSources> sources = sources_;
    const EditScope scope(this, sources);
    // Formatted once, so the store, the shown map and the observers get identical text. Seven
    // minutes past nine in the morning ends in "T09:07:00.000".
    const QString iso = isoLocalText(dateTime);
    SessionPatch update;
    update.date = iso;
    std::exception_ptr failure;
    try {
        co_await sources->updateSession(*identifier, update);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error updating session date/time"), e);
        }
        if (!scope.holds(sources)) co_return;
        // The shown date was never changed; the editors are rebuilt on it, dropping the typed value.
        updateSessionData(sessionData_);
        showErrorToast(t.unexpectedError());
        co_return;
    }
    if (!scope.stillShown(sources)) co_return;
    // The shown map takes the date only while it is still that session's; the toast shows either way.
    if (scope.holds(sources)) {
        // A load begun before this save may still carry the old date; raising the generation first
        // keeps it from overwriting the new one.
        raiseSessionLoadGeneration();
        Json updated = sessionData_;
        updated["date"] = iso.toStdString();
        updateSessionData(std::move(updated));
        // Sent after the map is updated, so an observer that reads the overlay back finds the new
        // date.
        tellSessionEdited(*identifier, Json{{"date", iso.toStdString()}});
    }
    ToastService::showSuccess(t.success(), ToastService::described(t.sessionDateUpdated()));
}

// ---------------------------------------------------------------- context

QString SessionDetailsOverlayScreen::currentSessionContextSelectionValue() const {
    return selectionValueOf(SessionContextHelpers::sessionContextSnapshot(sessionData_));
}

// Turns the choice into a snapshot, shows it at once, saves it, and then either applies the
// follow-up work or puts the old map back. Until the snapshot is resolved nothing shown has
// changed, so the early exits need no undo.
QCoro::Task<void> SessionDetailsOverlayScreen::handleSessionContextChange(QString value) {
    if (isSharedNotOwned() || !sources_) co_return;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    QString selection = value.trimmed();
    // Blank becomes "none" before the comparison below, so clearing a session that already has no
    // context stops there without a write.
    if (selection.isEmpty()) selection = QString::fromLatin1(kNoContext);
    if (selection == QLatin1String(kLegacyNoStoredContext) || selection == currentSessionContextSelectionValue()) co_return;

    // The choice as a snapshot frozen now.
    std::optional<SessionContextSnapshot> snapshot;
    if (selection == QLatin1String(kNoContext)) {
        snapshot = SessionContextSnapshot::none();
    } else if (const auto contexts = sources_->savedSessionContexts()) {
        // No list at all and a list without the chosen id are logged differently, but both leave
        // the snapshot unset and end in the same error toast. The first context with a matching id
        // is taken.
        for (const SessionContext &context : *contexts) {
            if (context.id == std::optional<QString>(selection)) {
                snapshot = SessionContextSnapshot::from(context);
                break;
            }
        }
        if (!snapshot) logger().e(QStringLiteral("Failed to resolve session context selection"), LogError("Session context not found"));
    } else {
        logger().e(QStringLiteral("Failed to resolve session context selection"),
                   LogError("Session context controller is not registered"));
    }
    if (!snapshot) {
        // Earlier toasts go first, so the result of this choice is not shown among those of
        // previous ones.
        ToastService::dismissAll();
        showErrorToast(t.sessionContextUpdateError());
        co_return;
    }

    QPointer<SessionDetailsSources> sources = sources_;
    // The map before the change has three uses: it supplies the identifier for the save and the
    // cloud id for the attachments, and it is what returns to the screen on failure.
    const Json previous = sessionData_;
    Json updated = previous;
    applySessionContextSnapshotToMap(updated, *snapshot);
    raiseSessionLoadGeneration();
    updateSessionData(updated);
    const EditScope scope(this, sources);

    std::exception_ptr failure;
    try {
        const auto identifier = cloudFirstIdentifier(previous);
        // Thrown inside the try so that a missing id takes the same road as a failed write: it is
        // logged, the old map comes back and the error toast shows. The new context is already on
        // screen at this point.
        if (!identifier) throw std::runtime_error("Missing session identifier for session context update");
        SessionPatch update;
        update.sessionContextSnapshot = *snapshot;
        co_await sources->updateSession(*identifier, update);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!scope.stillShown(sources)) co_return;
        if (scope.holds(sources)) {
            // Attachments are prepared only under a cloud id, taken from the map the edit began
            // with. Ownership is asked again because the shown map may have been replaced during
            // the wait.
            const QString cloudId = session_record::cloudIdOf(previous).value_or(QString()).trimmed();
            if (!cloudId.isEmpty() && !isSharedNotOwned() && hooks_.prepareAttachments)
                hooks_.prepareAttachments(cloudId, snapshot->referenceContextId());
            // The running session's prompts use the new context from now on.
            if (inputs_.isActive) sources->applyLiveSessionContext(*snapshot);
        }
        ToastService::dismissAll();
        (void)ToastService::showInfo(t.success(), ToastService::described(t.regenerateSummary()));
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to update session context"), e);
    }
    if (!scope.holds(sources)) co_return;
    updateSessionData(previous);
    ToastService::dismissAll();
    showErrorToast(t.sessionContextUpdateError());
}

// ---------------------------------------------------------------- session type

QCoro::Task<void> SessionDetailsOverlayScreen::handleSessionTypeChange(QString value) {
    if (isSharedNotOwned() || !sources_) co_return;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString trimmed = value.trimmed();
    // Blank text stands for no type. It becomes an unset optional so that it compares equal to the
    // unset value of a session that has no type.
    const std::optional<QString> selection = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // Compares selection values, not base types: two custom types may share one base type, and
    // comparing that alone would ignore a switch between them.
    if (selection == currentSessionTypeSelectionValue()) co_return;
    // For failures found before the shown map changes: it logs and shows the toast but restores
    // nothing. It holds t by reference, so it must not outlive this coroutine's frame.
    const auto fail = [&t](const LogError &error) {
        logger().e(QStringLiteral("Failed to update session type"), error);
        ToastService::dismissAll();
        showErrorToast(t.sessionTypeUpdateFailed());
    };

    ResolvedSessionTypeSelection resolved;
    if (selection) {
        const auto customId = SessionCustomTypeHelpers::customIdFromSelectionValue(selection);
        if (!customId) {
            resolved.sessionType = *selection;
        } else {
            const auto types = sources_->customSessionTypes();
            // A missing list is told apart from a list that lacks the id, for the log; the user
            // sees the same toast.
            if (!types) {
                fail(LogError("Custom session type controller is not registered"));
                co_return;
            }
            // Points into the list, so everything needed from it is copied before this block ends
            // and the list goes away. The loop does not stop at a match, so with duplicate ids the
            // last one is used.
            const CustomSessionType *found = nullptr;
            for (const CustomSessionType &type : *types)
                if (type.id == *customId) found = &type;
            if (!found) {
                fail(LogError("Custom session type " + *customId + " not found"));
                co_return;
            }
            // The custom type's base fills the plain type keys, so code that reads only those
            // still gets a type; the id and snapshot carry the custom part beside it.
            resolved.sessionType = found->baseSessionType;
            resolved.customSessionTypeId = *customId;
            resolved.customSessionTypeSnapshot = CustomSessionTypeSnapshot::from(*found);
        }
    }

    QPointer<SessionDetailsSources> sources = sources_;
    const Json previous = sessionData_;
    Json updated = previous;
    const auto key = session_details::sessionCacheKey(updated);
    applySessionTypeSelectionToMap(updated, resolved);
    // updateSessionData fills in a missing type from sessionTypeCache_, so the cache must follow
    // the choice before that call; a leftover entry could bring a type just cleared back.
    if (key) {
        if (resolved.sessionType) sessionTypeCache_[*key] = *resolved.sessionType;
        else sessionTypeCache_.erase(*key);
    }
    raiseSessionLoadGeneration();
    updateSessionData(updated);
    const EditScope scope(this, sources);

    std::exception_ptr failure;
    try {
        const auto identifier = cloudFirstIdentifier(previous);
        if (!identifier) throw std::runtime_error("Missing session identifier for session type update");
        SessionPatch update;
        // The patch carries "no type" as empty text; the flag below asks for the custom part to be
        // cleared separately.
        update.sessionType = resolved.sessionType.value_or(QString());
        update.customSessionTypeId = resolved.customSessionTypeId;
        update.customSessionTypeSnapshot = resolved.customSessionTypeSnapshot;
        // True for no type and for a plain type, false once a custom id or snapshot is present, so
        // that switching from a custom type to a plain one also asks the store to drop the old
        // custom data.
        update.clearCustomSessionType =
            !resolved.sessionType || (!resolved.customSessionTypeId && !resolved.customSessionTypeSnapshot);
        co_await sources->updateSession(*identifier, update);
        // The topic's dominant session type may have changed.
        if (!sources) throw std::runtime_error("Session history is not available");
        co_await sources->refreshTopicStatsForSession(previous);
        // The running session continues with the new type.
        if (!sources) throw std::runtime_error("Session history is not available");
        // The overlay pointer is tested first because inputs_ is one of its members and may be
        // gone after the two waits.
        if (scope.overlay && inputs_.isActive)
            sources->applyLiveSessionType(resolved.sessionType, resolved.customSessionTypeId, resolved.customSessionTypeSnapshot);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;  // a successful change shows no toast
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to update session type"), e);
    }
    if (!scope.holds(sources)) co_return;
    const auto restoredKey = session_details::sessionCacheKey(previous) ? session_details::sessionCacheKey(previous) : key;
    // The cache already holds the failed choice. It is reset from the old map before
    // updateSessionData runs, since an old map without a type would otherwise be filled with the
    // very type that could not be saved.
    if (restoredKey) {
        const auto type = session_details::extractSessionType(previous, sources->meetingTypeCandidates());
        if (type && !type->isEmpty()) sessionTypeCache_[*restoredKey] = *type;
        else sessionTypeCache_.erase(*restoredKey);
    }
    updateSessionData(previous);
    ToastService::dismissAll();
    showErrorToast(t.sessionTypeUpdateFailed());
}

// ---------------------------------------------------------------- calendar context

std::optional<Json> session_details::calendarContextOf(const Json &session) {
    // The local column, else the cloud document's map (a session known only in the cloud).
    const std::optional<QString> text = calendarContextJsonFromSession(&session);
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    const auto decoded = JsonVariant::parseText<Json>(text->toStdString());
    // Absent, blank, malformed and non-object text all give none, so a caller that gets a value
    // can set keys on it without checking its kind.
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

std::optional<Json> SessionDetailsOverlayScreen::calendarContextForViewedSession() const {
    return session_details::calendarContextOf(sessionData_);
}

// Rewrites the whole calendar context with only its enabled flag changed, because the patch takes
// the context as one text. With no context, port or identifier there is nothing to switch, and it
// returns without a toast.
QCoro::Task<void> SessionDetailsOverlayScreen::setViewedCalendarContextEnabled(bool enabled) {
    auto context = calendarContextForViewedSession();
    if (!context || !sources_) co_return;
    std::optional<Json> identifier;
    const SessionRecord session = session_record::recordOf(sessionData_);
    if (session.idText) identifier = localIdentifier(session);
    else if (const auto cloud = session.firestoreId; cloud && !cloud->isEmpty()) identifier = Json(cloud->toStdString());
    if (!identifier) co_return;
    (*context)["enabled"] = enabled;
    // The same text goes to the store and, after success, into the shown map, so the two cannot
    // differ in formatting or content.
    const QString json = QString::fromStdString(context->dump());
    QPointer<SessionDetailsSources> sources = sources_;
    const EditScope scope(this, sources);
    SessionPatch update;
    update.calendarContextJson = json;
    try {
        co_await sources->updateSession(*identifier, update);
    } catch (const std::exception &e) {
        // Nothing was written: the switch stays where the stored context has it.
        logger().e(QStringLiteral("Failed to update the calendar context"), e);
        if (scope.holds(sources)) showErrorToast(LocalizationManager::currentOrEnglish().unexpectedError());
        co_return;
    }
    if (!scope.holds(sources)) co_return;
    raiseSessionLoadGeneration();
    Json updated = sessionData_;
    updated["calendar_context_json"] = json.toStdString();
    updateSessionData(std::move(updated));
}
