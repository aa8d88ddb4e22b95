#pragma once

#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/session_notes_cloud_fill.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"

#include <QPointer>

#include <functional>
#include <memory>

class AccountSettingsController;
class CloudSyncController;
class DeviceInfoService;
class SessionContextController;
class SessionController;
class SessionHistoryController;
class TopicController;

// The App's services the attachment work reads that start-up makes after the attachment services:
// it names each once it is made. One absent or gone reads as the service's absence.
struct AttachmentNeighbours {
    QPointer<SessionContextController> savedContexts;
    QPointer<TopicController> topics;
    QPointer<SessionController> session;
    QPointer<AccountSettingsController> accountSettings;
};

// The account erasure attachment staging finishes: the attachment service's, once start-up has
// named it in `service`; none before.
std::shared_ptr<AttachmentStaging::UserErasure> attachmentStagingErasure(std::shared_ptr<const QPointer<AttachmentService>> service);

// The attachment store's surroundings: the history store's session database (throwing while it is
// not open), the system clock and the purge flag kept in the App's preferences.
std::shared_ptr<AttachmentStore::Surroundings> attachmentStoreSurroundings(SessionHistoryController *history);

// What the retrieval service reads of the account, the saved contexts, the topics and the company
// contexts.
std::shared_ptr<ContextRetrievalService::Neighbours> contextRetrievalNeighbours(AttachmentStore &store, AttachmentRunState &runState,
                                                                               EmbeddingService &embeddings,
                                                                               std::shared_ptr<const AttachmentNeighbours> neighbours);

// The attachment sync over the App's store and run state, with the account's cloud side (the
// cloud-sync switch, the account deletion, the regional database), the sessions' upload decisions
// and the attachment files.
AttachmentSync::Collaborators attachmentSyncCollaborators(AttachmentStore &store, AttachmentRunTokens &runTokens, CloudSyncController &cloudSync,
                                                          SessionHistoryController &history,
                                                          std::shared_ptr<const AttachmentNeighbours> neighbours);

// The embedding service's store and network connections, over the App's store.
std::shared_ptr<EmbeddingService::Neighbours> embeddingNeighbours(AttachmentStore &store);

// The indexing queue's store, run tokens, signed-in user, recognition, attachment root, staged page
// release and clock, over the App's store, run state and staging.
std::shared_ptr<AttachmentIndexingQueue::Neighbours> attachmentIndexingNeighbours(AttachmentStore &store, AttachmentRunState &runState,
                                                                                 AttachmentStaging &staging);
// The attachment service's own parts, as the App builds them; each reads as absent once gone.
std::shared_ptr<AttachmentService::Parts> attachmentServiceParts(AttachmentRunState &runState, AttachmentStore &store, AttachmentSync &sync,
                                                                 AttachmentIndexingQueue &indexing, AttachmentStaging &staging,
                                                                 AttachmentEmbeddingQueue &embedding);
// The attachment service's signed-in user, this device's id and name, the clock and the cloud-sync
// switch of `cloudSync` (on, never changing, once it is gone).
std::shared_ptr<AttachmentService::Surroundings> attachmentServiceSurroundings(DeviceInfoService *device, CloudSyncController *cloudSync);

// The topics the attachment service prepares: the owned topics on this device, a stored session's
// topic and the topic chosen for the live session.
std::shared_ptr<AttachmentService::Topics> attachmentServiceTopics(std::shared_ptr<const AttachmentNeighbours> neighbours);

// The session photo service's cloud proof (the signed-in account's regional database) and the
// session rows it makes through the history store.
std::shared_ptr<SessionPhotoCloud> sessionPhotosCloud(SessionHistoryController &history);

// The notes cloud fill's cloud side: the signed-in user, the cloud sync choice, the regional
// database and its server reads.
SessionNotesCloudFill::Cloud &sessionNotesCloud(CloudSyncController &cloudSync);
// The end-of-session file-context hook over the App's store and embedding service, and the
// account, topics, company contexts and live session it reads.
FileContextPromptService::Collaborators fileContextPromptCollaborators(AttachmentStore &store, EmbeddingService &embeddings,
                                                                      std::shared_ptr<const AttachmentNeighbours> neighbours);

// The automatic search-model download over the App's embedding service and store, and the
// account, live session, settings, preferences and free space of the models folder it reads.
SearchModelAutoDownload::Collaborators searchModelAutoDownloadCollaborators(EmbeddingService &embeddings, AttachmentStore &store,
                                                                          std::shared_ptr<const AttachmentNeighbours> neighbours);

// The notes index's session database (throwing while it is not open), signed-in user, search
// profile of the embedding service `embeddings` names once made, and pending erasures kept in the
// preferences.
std::shared_ptr<SessionNotesIndex::Neighbours> sessionNotesIndexNeighbours(std::function<SQLite::Database &()> database,
                                                                           std::shared_ptr<const QPointer<EmbeddingService>> embeddings);
// The notes upkeep's index and embedding service, over those start-up made before it, and its test
// of live speech work over the session `neighbours` names once made.
std::shared_ptr<SessionNotesEmbeddingQueue::Neighbours> sessionNotesEmbeddingNeighbours(SessionNotesIndex &index, EmbeddingService &embeddings,
                                                                                       std::shared_ptr<const AttachmentNeighbours> neighbours);

// Whether live speech work is busy now, the one test the notes upkeep and topic chat's search
// stand back for: the live session owns the capture engines (active, paused or starting), is
// stopping, or a finalize job is still in its speech phase. False without a session controller.
bool sessionNotesSpeechBusy(const SessionController *session);

// The attachment embedding queue over the App's store, embedding service and run state, the
// signed-in account, and the sync's push after each pass and check before each refinement.
AttachmentEmbeddingQueue::Collaborators attachmentEmbeddingQueueCollaborators(AttachmentStore &store, EmbeddingService &embeddings,
                                                                              AttachmentRunState &runState, AttachmentSync &sync);
// The queue wakes when the sync adopts a cloud copy over a local refinement.
void wakeOnRemoteAdoption(AttachmentSync &sync, AttachmentEmbeddingQueue &queue);
