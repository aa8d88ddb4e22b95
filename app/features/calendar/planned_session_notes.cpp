/*
 * Keeps one plan's notes in a rich-text document and works out the value that a save would store.
 * Content changes of the current document arrive in contentsChanged, which refreshes that value,
 * raises the revision and signals; a flag masks the loads done here, so that they don't count as
 * edits. Attaching a text area's document moves the notes into it, and when that document is
 * detached or destroyed the notes are rebuilt in the own document from the last computed value.
 */
#include "features/calendar/planned_session_notes.h"

#include "features/transcripts/ports.h"

#include <QTextDocument>

PlannedSessionNotes::PlannedSessionNotes(QObject *parent) : QObject(parent) {
    own_ = new QTextDocument(this);
    document_ = own_;
    connect(own_, &QTextDocument::contentsChanged, this, &PlannedSessionNotes::contentsChanged);
}

void PlannedSessionNotes::load(const QString &stored) {
    loading_ = true;
    SessionNotesDocument::load(*document_, stored);
    loading_ = false;
    // Taken from the document after the load, because the stored string need not equal what the
    // document serializes to.
    baseline_ = SessionNotesDocument::serialize(*document_);
    // An untouched document is written back as it was stored, byte for byte.
    initialValue_ = document_->toPlainText().trimmed().isEmpty() ? QString() : stored;
    value_ = initialValue_;
    ++revision_;
    emit changed();
}

// An edit that is taken back gives the stored value again: stored S loads with baseline B, typing
// serializes to X and returns X, removing the typed text serializes to B and returns S.
QString PlannedSessionNotes::computeValue() const {
    if (document_->toPlainText().trimmed().isEmpty()) return {};
    const QString serialized = SessionNotesDocument::serialize(*document_);
    return serialized == baseline_ ? initialValue_ : serialized;
}

void PlannedSessionNotes::contentsChanged() {
    if (loading_) return;
    value_ = computeValue();
    ++revision_;
    emit changed();
    emit edited();
}

QString PlannedSessionNotes::plainText() const { return document_->toPlainText(); }

void PlannedSessionNotes::setPlainText(const QString &text) {
    // Writing the same text again would drop its formatting and count as an edit.
    if (plainText() == text) return;
    document_->setPlainText(text);
}

void PlannedSessionNotes::attach(QTextDocument *document) {
    if (!document || document == document_) return;
    const QString current = SessionNotesDocument::serialize(*document_);
    disconnect(document_, &QTextDocument::contentsChanged, this, &PlannedSessionNotes::contentsChanged);
    document_ = document;
    // Moving the notes is no edit: value_ and baseline_ stay as they are.
    loading_ = true;
    SessionNotesDocument::load(*document_, current);
    loading_ = false;
    connect(document_, &QTextDocument::contentsChanged, this, &PlannedSessionNotes::contentsChanged);
    connect(document_, &QObject::destroyed, this, [this](QObject *gone) {
        // The text area went first: the notes stay in the own document.
        if (gone == document_) useOwn();
    });
    ++revision_;
    emit changed();
}

void PlannedSessionNotes::detach(QTextDocument *document) {
    if (!document || document != document_ || document == own_) return;
    // The text area now shows another plan's notes: they must not become this plan's.
    disconnect(document_, &QTextDocument::contentsChanged, this, &PlannedSessionNotes::contentsChanged);
    useOwn();
}

void PlannedSessionNotes::useOwn() {
    document_ = own_;
    loading_ = true;
    // Loads from value_ and not from the other document, which may be in destruction or already
    // show another plan.
    SessionNotesDocument::load(*own_, value_);
    loading_ = false;
    connect(own_, &QTextDocument::contentsChanged, this, &PlannedSessionNotes::contentsChanged, Qt::UniqueConnection);
}

bool PlannedSessionNotes::isFormatActive(int format, int selectionStart, int selectionEnd) const {
    if (format < 0 || format > 4) return false;
    return SessionNotesDocument::isFormatActive(document_, static_cast<SessionNotesDocument::Format>(format), selectionStart, selectionEnd);
}

void PlannedSessionNotes::toggleFormat(int format, int selectionStart, int selectionEnd) {
    if (format < 0 || format > 4) return;
    SessionNotesDocument::toggleFormat(document_, static_cast<SessionNotesDocument::Format>(format), selectionStart, selectionEnd);
    // A collapsed caret's typing style changes no content; the buttons still follow it.
    ++revision_;
    emit changed();
}
