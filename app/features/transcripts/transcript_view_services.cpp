#include "features/transcripts/transcript_view_services.h"

TranscriptViewServices::TranscriptViewServices(std::unique_ptr<SessionEditWriter> writer,
                                               std::unique_ptr<PausedSessionMarker> marker, QObject *parent)
    : QObject(parent), writer_(std::move(writer)), marker_(std::move(marker)) { }

TranscriptViewServices::~TranscriptViewServices() = default;

NotesConflictLosses &NotesConflictLosses::instance() {
    static NotesConflictLosses losses;
    return losses;
}
