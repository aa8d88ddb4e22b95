#pragma once

#include "features/live_session/session_tracker.h"
#include "features/topics/ports.h"
#include "features/topics/session_topic_context.h"
#include "features/topics/topic_background_policy.h"
#include "features/topics/topic_controller.h"

#include <memory>

class AttachmentService;
class CallableService;
class CloudSyncController;
class ProductAnalyticsService;
class SessionHistoryController;

// What the topic controller reaches of the App, as start-up made it: the session store's database
// and sessions, the deleted topics' files, the cloud-sync switch, the analytics and the cloud
// functions. Each may be null or go first: its part then does nothing (a cloud function fails).
struct TopicControllerNeighbours {
    SessionHistoryController *history = nullptr;
    AttachmentService *attachments = nullptr;
    CloudSyncController *cloudSync = nullptr;
    ProductAnalyticsService *analytics = nullptr;
    CallableService *callables = nullptr;
};

// The App's neighbours of the topic controller over `services`, the cloud database of the
// signed-in account, toasts and the per-user preferences.
std::shared_ptr<TopicController::Neighbours> appTopicControllerNeighbours(const TopicControllerNeighbours &services);

// The services below read the topic controllers and the session history store start-up named
// (`topicServices()`) at each use.

// The topic material of a session's recap and detailed notes, over the topic controller
// and session history store.
std::shared_ptr<topics::ArtifactTopicSource> appSessionTopicContext();
// Its sources, over the same services (every list offered, no notes search).
std::shared_ptr<SessionTopicContext::Sources> appSessionTopicSources();
// The topic prep note the session's chat shows, or none.
QCoro::Task<std::optional<QString>> appSessionPrepNote(std::optional<QString> cloudId, std::optional<qint64> localId);

// What the user wrote on a session's topic, over the topic controllers and session
// history store (speaker naming and highlight analysis read it).
std::shared_ptr<topics::UserAuthoredTopicSources> appUserAuthoredTopicSources();

// The topic of an exported session and its overview's policy, over the session history store.
std::shared_ptr<topics::ExportTopicSource> appExportTopicSource();

// The topic controller as the session start sees it: the topics and their touch.
std::shared_ptr<SessionTopicDirectory> sessionTopicDirectory();

// Which of a topic's sessions may feed a request whose results may reach the cloud, over the
// session history store and the earlier-sessions uploads; and the store's whole read of
// one session. Shared by every topic context that may reach the cloud.
topic_background_policy::Services appTopicBackgroundPolicy();
topic_background_policy::FullSessionReader appFullSessionReader();
