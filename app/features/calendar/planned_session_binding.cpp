/*
 * Supplies the checks and the clean-up around starting a live session from a plan: refuseIfBusy
 * runs before the start, encodeNotes prepares the notes, and consume removes the plan afterwards.
 */
#include "features/calendar/planned_session_binding.h"

#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

namespace planned_session_binding {

namespace {

const QString kLogTag = QStringLiteral("[PlannedSessions] ");

}  // namespace

bool refuseIfBusy(bool busy, const QString &description, const QString &title) {
    if (!busy) return false;
    logger().w(kLogTag + QStringLiteral("Planned Session start blocked: a Session is already in progress"));
    ToastService::Options options;
    options.description = description;
    ToastService::showWarning(title, std::move(options));
    return true;
}

bool isRichTextDocument(const QString &text) { return isRichTextNotesDocument(text); }

std::optional<QString> encodeNotes(const QString &notes) { return plannedNotesDocument(notes); }

QCoro::Task<void> consume(PlannedSessionSnapshot snapshot, QString currentUid, QString startUid, RemovePlan remove) {
    // If the account changed between start and removal, or nobody was signed in, the plan is kept.
    if (startUid.isEmpty() || startUid != currentUid) co_return;
    try {
        // An unset function takes the same path as a failing removal: the catch below logs it and
        // the started session goes on.
        if (!remove) throw std::runtime_error("the personalization store is not available");
        remove(startUid, snapshot.id);
    } catch (const std::exception &e) {
        logger().w(kLogTag + QStringLiteral("Could not remove a started Planned Session"), e);
    }
}

}  // namespace planned_session_binding
