#pragma once

#include "core/models/planned_session.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The steps of a live session start that concern the plan it came from: refuse it while another
// session is busy, turn the plan's notes into the session's first notes, and remove the plan once the
// session has really started.
namespace planned_session_binding {

// False (nothing shown) when not busy; else logs, shows a warning toast and returns true.
bool refuseIfBusy(bool busy, const QString &description, const QString &title);
// None for "", the text itself when it is a valid rich-text document, else a new document holding
// the text as plain text.
std::optional<QString> encodeNotes(const QString &notes);
// Whether the JSON text is a rich-text notes document: a non-empty list of inserts, each a text
// (or an embedded object) with optional attributes, ending with a line break.
bool isRichTextDocument(const QString &text);
// Deletes the plan for `startUid` when that is still `currentUid`; failures are logged, not thrown.
using RemovePlan = std::function<void(QString uid, QString planId)>;
QCoro::Task<void> consume(PlannedSessionSnapshot snapshot, QString currentUid, QString startUid, RemovePlan remove);

}  // namespace planned_session_binding
