// Plans as they are stored and as the cloud sends them, and the recorded-session context that
// today's rows read: the first byte chooses the reader, the rest is outside text.
// - even: the JSON text is a plan payload read through the store's decoder (the record id wins);
//   a plan that reads writes a form that reads back equal, and its notes open in the editor as
//   plain text (text that is not a notes document opens unchanged).
// - odd: the text is a saved session's `calendar_context_json`; a context that reads has an event
//   id and a start, and today's rows built from it never fail.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/planned_session.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/today_calendar.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string rest(in.rest());
    if (reader == 0) {
        const auto json = JsonVariant::parseText(rest);
        if (!json) return 0;
        try {
            const PlannedSession plan = PlannedSession::fromRecord(QStringLiteral("record"), *json);
            if (plan.id != QLatin1String("record")) std::abort();
            if (!(PlannedSession::fromJson(plan.toJson()) == plan)) std::abort();
            const QString notes = PlannedSessionEditor::notesPlainText(plan.notes);
            if (!isRichTextNotesDocument(plan.notes) && notes != plan.notes) std::abort();
        } catch (const PlannedSessionFormatError &) {
            // Skipped with a warning by the controller; the other plans load.
        }
        return 0;
    }
    nlohmann::ordered_json session = nlohmann::ordered_json::object();
    session["date"] = "2025-03-04T08:00:00.000Z";
    session["calendar_context_json"] = QString::fromUtf8(rest.data(), qsizetype(rest.size())).toStdString();
    if (const auto context = recordedCalendarContext(session))
        if (context->eventId.isNull() || !context->eventStart.isValid()) std::abort();
    CalendarEventPreview event;
    event.id = QStringLiteral("e");
    event.start = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    event.end = event.start->addSecs(3600);
    (void)buildTodayCalendar({}, QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC), {}, {event}, {session});
    return 0;
}
