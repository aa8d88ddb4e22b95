#pragma once

#include "features/topics/topic_assignment_port.h"

// The topics the session list and the session details file sessions under: the registered topic
// controller's own topics, the main window's assignment and creation dialogs and the topics page.
// One instance for the App; it reads the registry at each call.
topics::TopicAssignmentPort *appTopicAssignment();
