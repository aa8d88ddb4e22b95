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
