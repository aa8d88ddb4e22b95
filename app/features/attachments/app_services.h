#pragma once

class AttachmentRunState;
class AttachmentService;
class AttachmentStaging;
class AttachmentStore;
class CompanyContextService;
class ContextRetrievalService;
class EmbeddingService;
class EmbeddingSpeedTestService;
class FileContextPromptService;
class ReferenceAnswerService;
class SearchModelAutoDownload;
class SessionNotesEmbeddingQueue;
class SessionNotesIndex;

namespace attachments {

// The App's attachment services behind the attachments' ports and screens, as start-up made them.
// Each may be null or go first: what uses it then does nothing, as before start-up made it.
struct AppServices {
    AttachmentService *service = nullptr;
    AttachmentRunState *runState = nullptr;
    AttachmentStore *store = nullptr;
    AttachmentStaging *staging = nullptr;
    SessionNotesIndex *notesIndex = nullptr;
    SessionNotesEmbeddingQueue *notesEmbedding = nullptr;
    EmbeddingService *embeddings = nullptr;
    EmbeddingSpeedTestService *embeddingQualification = nullptr;
    FileContextPromptService *fileContextPrompt = nullptr;
    ContextRetrievalService *retrieval = nullptr;
    SearchModelAutoDownload *searchModelDownload = nullptr;
    CompanyContextService *companyContexts = nullptr;
};

// Start-up hands the services over once it has made them, on each of its runs; they are held
// weakly. The reference answers, made later in start-up, come on their own.
void install(const AppServices &services);
void installReferenceAnswers(ReferenceAnswerService *service);

}  // namespace attachments
