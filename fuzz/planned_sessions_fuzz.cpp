// Plans as they are stored and as the cloud sends them, and the recorded-session context that
// today's rows read: the first byte chooses the reader, the rest is outside text.
// - even: the JSON text is a plan payload read through the store's decoder (the record id wins);
//   a plan that reads writes a form that reads back equal, and its notes open in the editor's
//   notes document, which writes a notes document that reads again.
// - odd: the text is a saved session's `calendar_context_json`; a context that reads has an event
//   id and a start, and today's rows built from it never fail.
#include "support/fuzz_input.h"
#include "support/quiet_gui.h"

#include "core/models/planned_session.h"
#include "features/calendar/today_calendar.h"
#include "features/transcripts/session_notes_document_port.h"
#include "runtime/json_variant.h"

#include <QTextDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietGuiQt();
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
            // What the editor writes once the notes are edited reads back as a notes document.
            QTextDocument notes;
            SessionNotesDocument::load(notes, plan.notes);
            QTextDocument again;
            if (SessionNotesDocument::load(again, SessionNotesDocument::serialize(notes)) != SessionNotesDocument::Loaded::Delta)
                std::abort();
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
