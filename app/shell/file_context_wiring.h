#pragma once

#include "features/attachments/attachment_sync.h"
#include "features/attachments/context_retrieval_service.h"

// What the retrieval service reads of the account, the saved contexts, the topics and the company
// contexts.
ContextRetrievalService::Environment contextRetrievalEnvironment();

// The attachment sync's account, cloud-sync switch, regional database, session upload decisions
// and attachment files.
AttachmentSync::Environment attachmentSyncEnvironment();
