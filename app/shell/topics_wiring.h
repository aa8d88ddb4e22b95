#pragma once

#include "features/topics/topic_controller.h"

// The App's environment of the topic controller.
TopicController::Environment topicControllerEnvironment();
