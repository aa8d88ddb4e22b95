#pragma once

#include "features/attachments/attachment_sync.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"

// What the retrieval service reads of the account, the saved contexts, the topics and the company
// contexts.
ContextRetrievalService::Environment contextRetrievalEnvironment();

// The attachment sync's account, cloud-sync switch, regional database, session upload decisions
// and attachment files.
AttachmentSync::Environment attachmentSyncEnvironment();

// What the end-of-session file-context hook reads of the account, the topics and the live session.
FileContextPromptService::Environment fileContextPromptEnvironment();

// What the automatic search-model download reads of the account, the live session, the settings,
// the preferences and the free space of the models folder.
SearchModelAutoDownload::Environment searchModelAutoDownloadEnvironment();
