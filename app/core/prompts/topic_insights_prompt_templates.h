#pragma once

#include <QString>

#include <optional>

// The per-session-type lens of the topic overview: which insight sections (sectionId and item type)
// the overview's JSON answer holds, one template for each built-in session type id. Each line ends
// in a line break.
//
// No type (nullopt or empty): the text that tells the overview to skip specialised insights. Any
// other value is trimmed; an id that is not built in (a custom type's, an unknown one, blanks) gets
// the business meeting template.
QString topicInsightsTemplate(const std::optional<QString> &sessionType);
