#pragma once

#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What may feed a topic's overview: with cloud sync on only sessions that may go to the cloud.
bool topicOverviewUploadableOnly();

// The first 25 of `candidates` (newest first) that may feed the overview, each with its recap,
// detailed notes and session type read from the session store; with `uploadableOnly`, those that
// may go to the cloud (a cloud session without a local row among them), each read whole.
QCoro::Task<std::vector<nlohmann::ordered_json>> loadTopicOverviewSessions(std::vector<nlohmann::ordered_json> candidates,
                                                                           bool uploadableOnly);
