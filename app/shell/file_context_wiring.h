#pragma once

#include "features/attachments/context_retrieval_service.h"

// What the retrieval service reads of the account, the saved contexts, the topics and the company
// contexts.
ContextRetrievalService::Environment contextRetrievalEnvironment();
