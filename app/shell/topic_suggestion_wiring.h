#pragma once

#include "features/live_session/session_controller_services.h"
#include "features/topics/ports.h"

#include <memory>

// The recap's topic suggestion in the App: the finalize job's candidates and storing of the
// model's answer over the topic controller and session store start-up named (`topicServices()`).
live_session::TopicSuggestions *appTopicSuggestions();
// The recap's view of the topics: the candidate block and the answer's mapping, the rest from `rest`.
std::shared_ptr<topics::ArtifactTopicSource> suggestionArtifactTopics(std::shared_ptr<topics::ArtifactTopicSource> rest);
