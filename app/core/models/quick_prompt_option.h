#pragma once

#include <QMap>
#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

// The usage of one quick prompt with one session type.
struct UsageEntry {
    qint64 count = 0;
    std::optional<firebase::Timestamp> lastUsed;

    // `count`: a number (truncated), 0 when missing; anything else throws UsageEntryDecodeError.
    // `lastUsed`: a timestamp, or ISO-8601 text; anything else (or text that is no time) is none.
    static UsageEntry fromMap(const firebase::Map &map);
    bool operator==(const UsageEntry &) const = default;
};

class UsageEntryDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prompt key → usage, for one session type.
using PromptUsageMap = QMap<QString, UsageEntry>;

// What the quick-prompt ranking reads of the usage counts.
class PromptUsageLookup {
public:
    virtual ~PromptUsageLookup() = default;
    virtual PromptUsageMap getUsageForType(const QString &sessionTypeId) const = 0;
};

// One offered quick prompt.
struct QuickPromptOption {
    QString meetingTypeId;
    QString promptKey;
    QString displayText;  // shown, and put into the input field when used
    QString shortText;
    QString sendText;     // what the assistant receives
    bool isCustom = false;  // one of the user's own prompts, sent as the user's own words

    bool operator==(const QuickPromptOption &) const = default;
};

// The usage key of quick prompt `index` of a custom session type: "cst:<id>:<index>".
QString customSessionTypeQuickPromptKey(const QString &customSessionTypeId, int index);
