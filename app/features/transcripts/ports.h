#pragma once

// What sibling features may use of the transcripts feature: the stored transcript view's model,
// which a host screen builds and hands to StoredTranscriptView.qml, and the notes document (stored
// rich-text notes read into and written from a text document), which other notes editors use.
#include "features/transcripts/session_notes_document_port.h"
#include "features/transcripts/stored_transcript_view_port.h"

// What the transcript clean-up needs of the stored sessions (the App's comes from the shell).
#include "features/transcripts/cleanup_session_ports.h"
