#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "features/topics/topic_ports.h"

namespace topics {
enum class TeamTextKind { name, note, body };
// A teammate's text (a team topic's name, note or description, a shared session's title, recap or
// notes) as a prompt may carry it: cut to its kind's length, with nothing left that could open or
// close a section of the prompt.
QString teamPromptText(const QString &text, TeamTextKind kind);
// A session row another user wrote, with its title, recap and notes made safe the same way; other
// fields are kept as they are.
nlohmann::ordered_json teamPromptSession(nlohmann::ordered_json row);
// A topic someone else wrote (a team topic, or one shared by invitation) with its name, description
// and note made safe the same way; an own topic as it is.
Topic teamPromptTopic(Topic topic);
}  // namespace topics
