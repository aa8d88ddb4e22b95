// The live session's calendar context: stored once when a session starts from a calendar event,
// read back for the running session.
#include "features/live_session/session_controller.h"

#include "features/history/ports.h"
#include "runtime/logger.h"

// The calendar context lives as JSON text in the active session's row. attachCalendarContext
// writes it there through the session store, and currentCalendarContext decodes it from that row
// anew on each call, so this code keeps no decoded copy.
void SessionController::setCalendarContextAttacher(QObject *owner, calendar::CalendarContextAttach *attacher) {
    calendarAttacherOwner_ = owner;
    calendarAttacher_ = attacher;
}

QCoro::Task<void> SessionController::attachCalendarContext(QString sessionId, CalendarSessionContext context,
                                                           std::optional<QString> seedTitle) {
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    if (!isActive() || !row || sessionId.isEmpty()) co_return;
    const SessionRecord record = session_record::recordOf(*row);
    const QString &localId = record.idOrWholeNumber;
    const QString cloudId = record.firestoreIdAsIdentity.value_or(QString());
    // The caller may name the session by either of its ids; a context meant for another session is
    // dropped without a write or an error.
    if (sessionId != localId && sessionId != cloudId) co_return;
    SessionPatch update;
    update.calendarContextJson = context.toJsonText();
    const QString &currentTitle = record.titleOrWholeNumber;
    // The seed fills only a blank title: a row titled "Planning" keeps it, while one holding
    // nothing but spaces takes the seed.
    if (seedTitle && !seedTitle->trimmed().isEmpty() && currentTitle.trimmed().isEmpty()) update.title = seedTitle;
    update.rethrowOnError = true;
    bool numeric = false;
    const qint64 local = localId.toLongLong(&numeric);
    // An id such as "42" is written by local id; an empty or non-integer one clears the flag and
    // the write goes by cloud id.
    if (numeric) {
        QCoro::Task<void> writing = sessionStore().updateSession(local, std::move(update));
        co_await std::move(writing);
    } else {
        QCoro::Task<void> writing = sessionStore().updateSessionByCloudId(cloudId, std::move(update));
        co_await std::move(writing);
    }
}

std::optional<CalendarSessionContext> SessionController::currentCalendarContext() const {
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    if (!row) return std::nullopt;
    const QString text = session_record::recordOf(*row).calendarContextJsonOrWholeNumber;
    if (text.isEmpty()) return std::nullopt;
    const std::optional<CalendarSessionContext> context = calendarSessionContextFromJson(text);
    // Text that cannot be decoded is logged and then reads as no context.
    if (!context) logger().w(QStringLiteral("Failed to decode current calendar context"));
    return context;
}
