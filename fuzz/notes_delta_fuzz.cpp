// Stored session notes (`session_notes`, written by this and other devices) read into the notes
// editor's document: never a crash; text over the reader's 1 MiB bound opens as raw text unread as
// JSON; what the document writes back reads again as a delta that writes the same bytes.
#include "support/quiet_gui.h"

#include "features/transcripts/session_notes_document_port.h"

#include <QString>
#include <QTextDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietGuiQt();
    const QString stored = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument document;
    const auto loaded = SessionNotesDocument::load(document, stored);
    if (loaded == SessionNotesDocument::Loaded::Delta && stored.toUtf8().size() > SessionNotesDocument::kMaxDeltaBytes)
        __builtin_trap();
    const QString written = SessionNotesDocument::serialize(document);
    QTextDocument again;
    if (SessionNotesDocument::load(again, written) != SessionNotesDocument::Loaded::Delta) __builtin_trap();
    if (SessionNotesDocument::serialize(again) != written) __builtin_trap();
    if (again.toPlainText() != document.toPlainText()) __builtin_trap();
    return 0;
}
