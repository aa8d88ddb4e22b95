/*
 * Holds the single TopicServices set, created empty at the first call.
 */
#include "shell/topic_services.h"

TopicServices &topicServices() {
    static TopicServices services;
    return services;
}
