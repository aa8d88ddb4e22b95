/*
 * Connects the planned-session pages in QML to the C++ side. The page layer model mirrors the
 * controller's open page and passes close requests on to it. The time fields model holds one time
 * as a QVariant and derives the pickers' lists, selections and results from it through plan_time,
 * without writing a chosen result back itself. The notes binding pairs an editor with a text
 * area's document and must release the old pair before it joins a new one.
 */
#include "features/calendar/planned_page_models.h"

#include "features/calendar/plan_rules.h"

#include "features/calendar/plan_time_fields.h"
#include "features/calendar/planned_session_editor.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/transcripts/ports.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"

#include <QDateTime>
#include <QQuickTextDocument>
#include <QTextDocument>

#include <algorithm>

namespace {

// An invalid or null variant means "no time"; without the test toLongLong would turn it into 0,
// the epoch.
std::optional<QDateTime> localTimeOf(const QVariant &time) {
    if (!time.isValid() || time.isNull()) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(time.toLongLong()).toLocalTime();
}

QVariant variantOf(const std::optional<QDateTime> &time) {
    return time ? QVariant(time->toMSecsSinceEpoch()) : QVariant();
}

QDate today() { return Clock::instance().now().toLocalTime().date(); }

}  // namespace

PlannedPageLayerModel::PlannedPageLayerModel(QObject *parent) : QObject(parent) {
    // The controller is looked up once, at construction. A model made before it exists stays
    // unavailable, and the QPointer becomes null if the controller is destroyed first.
    plans_ = PlannedSessionEditor::appEnvironment().sources->plans();
    if (!plans_) return;
    connect(plans_, &PlannedSessionsController::pageChanged, this, [this] {
        // The change goes out before pageOpened, so a handler of the second signal already sees
        // the new page in the bound properties.
        emit pageChanged();
        if (plans_ && !plans_->page().isEmpty()) emit pageOpened();
    });
}

QString PlannedPageLayerModel::pageKind() const { return plans_ ? plans_->page() : QString(); }

QObject *PlannedPageLayerModel::page() const { return plans_ ? plans_->pageModel() : nullptr; }

void PlannedPageLayerModel::requestClose(bool dismiss) {
    if (!plans_) return;
    fireAndForget(plans_->requestClosePage(dismiss), QStringLiteral("[PlannedSessions] Could not close a planned-session page"),
                  FailureLogLevel::Warning);
}

PlanTimeFieldsModel::PlanTimeFieldsModel(QObject *parent) : QObject(parent) {}

void PlanTimeFieldsModel::setTime(const QVariant &time) {
    if (time_ == time) return;
    time_ = time;
    emit changed();
}

QVariantList PlanTimeFieldsModel::dayChoices() const { return plan_time::dayChoicesVariant(today(), localTimeOf(time_)); }

QVariantList PlanTimeFieldsModel::minuteChoices() const { return plan_time::minuteChoicesVariant(localTimeOf(time_)); }

QString PlanTimeFieldsModel::selectedDay() const { return plan_time::selectedDay(today(), localTimeOf(time_)); }

int PlanTimeFieldsModel::selectedMinute() const { return plan_time::selectedMinute(localTimeOf(time_)); }

QVariant PlanTimeFieldsModel::timeForDay(const QString &day) const {
    // Text that is no such date yields an invalid QDate, and withDay then hands back the present
    // time.
    return variantOf(plan_time::withDay(localTimeOf(time_), QDate::fromString(day, QStringLiteral("yyyy-MM-dd"))));
}

QVariant PlanTimeFieldsModel::timeForMinute(int minuteOfDay) const {
    // The pickers send -1 for "no time"; other negative numbers are treated alike.
    const std::optional<int> minute = minuteOfDay < 0 ? std::nullopt : std::optional<int>(minuteOfDay);
    return variantOf(plan_time::withMinute(localTimeOf(time_), today(), minute));
}

PlannedNotesBinding::PlannedNotesBinding(QObject *parent) : QObject(parent) {}

QObject *PlannedNotesBinding::editor() const { return editor_.data(); }

void PlannedNotesBinding::setEditor(QObject *editor) {
    // An object of another type casts to null, which unbinds the current editor.
    auto *typed = qobject_cast<PlannedSessionEditor *>(editor);
    if (typed == editor_) return;
    // Detaching reads both members, so it has to run while editor_ still names the old editor.
    detach();
    editor_ = typed;
    attach();
    emit changed();
}

void PlannedNotesBinding::setTextDocument(QQuickTextDocument *document) {
    if (document == textDocument_) return;
    // As with the editor, the old document is released before the pointer changes; otherwise
    // detach would name the new document.
    detach();
    textDocument_ = document;
    attach();
    emit changed();
}

// The editor let go of keeps its notes in its own document.
void PlannedNotesBinding::detach() {
    if (editor_ && textDocument_ && textDocument_->textDocument()) editor_->detachNotesDocument(textDocument_->textDocument());
}

void PlannedNotesBinding::attach() {
    // Editor and document may be set in either order; the attachment happens once both are
    // present.
    if (editor_ && textDocument_ && textDocument_->textDocument()) editor_->attachNotesDocument(textDocument_->textDocument());
}

int PlannedNotesBinding::pastePlainText(int selectionStart, int selectionEnd, bool fromSelection) {
    QTextDocument *document = editor_ ? editor_->notesDocument() : nullptr;
    // With no notes document nothing is pasted and the caret goes to the end of the selection.
    return document ? SessionNotesDocument::pastePlainText(document, selectionStart, selectionEnd, fromSelection) : selectionEnd;
}

double PlannedRailLayout::margin(double width) const { return plan_rules::plannedRailLayout(width).start; }
