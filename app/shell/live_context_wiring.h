#pragma once

#include "features/attachments/reference_answer_service.h"
#include "features/meeting_ai/transcript_summary_service.h"

// The live session as the rolling summary and the reference answers see it.
TranscriptSummaryService::Environment transcriptSummaryEnvironment();
ReferenceAnswerService::Environment referenceAnswerEnvironment();
