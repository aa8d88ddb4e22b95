#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include "core/models/custom_prompt.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/meeting_type.h"
#include "core/models/quick_prompt_option.h"

// A built-in quick prompt with its position in the session type's library.
struct IndexedPrompt {
    Prompt prompt;
    int goalIndex = 0;
    int promptIndex = 0;
};

// The session type's prompts goal by goal, and within a goal prompt by prompt.
std::vector<IndexedPrompt> flattenPromptsWithIndices(const MeetingType &type);

// The usage key of a built-in quick prompt: "v11:<goal>:<prompt>".
QString builtInQuickPromptKey(int goalIndex, int promptIndex);

// The three quick prompts offered beside a chat input for `type`: the custom session type's quick
// prompts (from `customSessionTypeSnapshot`), the type's built-in prompts not in `hiddenPrompts`
// (stable prompt ids) and the user's own prompts, ranked by use for the type (count, then the
// latest use); without any use in that order. The two text maps, keyed "<goal>:<prompt>", hold
// the translated shown and short texts of the built-in prompts.
QList<QuickPromptOption> resolveQuickPrompts(const std::optional<std::vector<CustomPrompt>> &customPrompts,
                                             const std::optional<QMap<QString, QString>> &displayTexts,
                                             const QSet<QString> &hiddenPrompts, const MeetingType &type,
                                             const std::optional<QMap<QString, QString>> &shortTexts,
                                             const PromptUsageLookup *usage,
                                             const std::optional<CustomSessionTypeSnapshot> &customSessionTypeSnapshot = std::nullopt);
