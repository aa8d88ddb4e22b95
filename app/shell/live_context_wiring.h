#pragma once

#include "features/attachments/reference_answer_service.h"
#include "features/meeting_ai/transcript_summary_service.h"

// The live session as the rolling summary and the reference answers see it.
TranscriptSummaryService::Environment transcriptSummaryEnvironment();
// What a reference scope must still match in the App: the signed-in user, the live session's key,
// and the language model's cancellation for a stale one.
ReferenceAnswerService::ScopeSource &referenceScopeSource();
// The reference answers over the App's attachment run tokens and store.
ReferenceAnswerService::Collaborators referenceAnswerCollaborators(AttachmentRunTokens &runTokens, AttachmentSourceChecks &sources);
