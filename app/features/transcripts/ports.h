#pragma once

// What sibling features may use of the transcripts feature: the stored transcript view's model,
// which a host screen builds and hands to StoredTranscriptView.qml.
#include "features/transcripts/stored_transcript_view_model.h"
