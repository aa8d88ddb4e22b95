#pragma once

#include "features/attachments/attachment_sync.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/session_notes_cloud_fill.h"

// What the retrieval service reads of the account, the saved contexts, the topics and the company
// contexts.
ContextRetrievalService::Environment contextRetrievalEnvironment();

// The attachment sync's account, cloud-sync switch, regional database, session upload decisions
// and attachment files.
AttachmentSync::Environment attachmentSyncEnvironment();
// The notes cloud fill over the signed-in user, the cloud sync choice and the regional database.
SessionNotesCloudFill::Environment sessionNotesCloudFillEnvironment();
// Whether live speech work is busy now, the one test the notes upkeep and topic chat's search
// stand back for: the live session owns the capture engines (active, paused or starting), is
// stopping, or a finalize job is still in its speech phase. False without a session controller.
bool sessionNotesSpeechBusy();
