#pragma once

#include "features/topics/topic_assignment_port.h"

// The topics the session list and the session details file sessions under: the topic controller's
// own topics, the main window's assignment and creation dialogs and the topics page. One instance
// for the App, over the services start-up named (`topicServices()`).
topics::TopicAssignmentPort *appTopicAssignment();
