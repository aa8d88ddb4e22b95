#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/topic_overview_service.h"

class TopicController;
class UserRepository;

// What may feed a topic's overview: with cloud sync on only sessions that may go to the cloud.
bool topicOverviewUploadableOnly();

// The first 25 of `candidates` (newest first) that may feed the overview, each with its recap,
// detailed notes and session type read from the session store; with `uploadableOnly`, those that
// may go to the cloud (a cloud session without a local row among them), each read whole.
QCoro::Task<std::vector<nlohmann::ordered_json>> loadTopicOverviewSessions(std::vector<nlohmann::ordered_json> candidates,
                                                                           bool uploadableOnly);

// The overview service's view of the App over the topic controller and user repository start-up
// made (either may be null: no topics, the default language).
std::shared_ptr<TopicOverviewService::Sources> topicOverviewSources(TopicController *topics, UserRepository *users);
