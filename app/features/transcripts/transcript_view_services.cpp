/*
 * Holds the process-wide objects through which the transcript views find their services and hear
 * of lost notes edits. Both are function-local statics, made on first use.
 */
#include "features/transcripts/transcript_view_services.h"

#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/transcripts/transcript_cleaner_service.h"

TranscriptViewServices::TranscriptViewServices(std::unique_ptr<SessionEditWriter> writer,
                                               std::unique_ptr<PausedSessionMarker> marker, QObject *parent)
    : QObject(parent), writer_(std::move(writer)), marker_(std::move(marker)) { }

TranscriptViewServices::~TranscriptViewServices() = default;

TranscriptViewsHost &TranscriptViewsHost::app() {
    static TranscriptViewsHost host;
    return host;
}

void TranscriptViewsHost::name(TranscriptViewsNamed named) {
    // Drops the previous naming's connections, so that deleting an object no longer named does not
    // emit `changed`.
    for (const auto &c : followed_) disconnect(c);
    followed_.clear();
    named_ = std::move(named);
    for (QObject *o : {static_cast<QObject *>(named_.views.data()), static_cast<QObject *>(named_.cleanups.data()),
                       static_cast<QObject *>(named_.cleaner.data())}) {
        // The QPointer already reads null when `destroyed` fires, so listeners see that object as
        // none.
        if (o) followed_.push_back(connect(o, &QObject::destroyed, this, &TranscriptViewsHost::changed));
    }
    emit changed();
}

NotesConflictLosses &NotesConflictLosses::instance() {
    static NotesConflictLosses losses;
    return losses;
}
