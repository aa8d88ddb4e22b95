#pragma once

#include "core/models/custom_quick_prompt.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json.hpp>

// The settings the language model proposed for a description of a custom session type, accepted
// only when every rule holds. Lengths are UTF-16 code units after sanitising.
struct CustomSessionTypeInterpretation {
    QString name;             // 2 to 50
    QString iconKey;          // one of CustomSessionType::iconKeys()
    QString baseSessionType;  // one of the built-in type ids
    QStringList notesOutline; // 1 to 8 headings of 1 to 60
    QList<CustomQuickPrompt> quickPrompts;  // 0 to 4; label 1 to 40, prompt 1 to 300

    bool operator==(const CustomSessionTypeInterpretation &) const = default;

    static constexpr int kNameLimit = 50;
    static constexpr int kMinNameLength = 2;
    static constexpr int kHeadingLimit = 60;
    static constexpr int kMaxHeadings = 8;
    static constexpr int kLabelLimit = 40;
    static constexpr int kPromptLimit = 300;
    static constexpr int kMaxQuickPrompts = 4;

    // The answer as one JSON object: trimmed, unwrapped from one fence that encloses the whole text
    // ("```", optionally "json" in any case), decoded strictly. None for text that is not JSON or
    // not an object; a text nested too deep throws JsonVariant::NestingTooDeep.
    static std::optional<nlohmann::ordered_json> decode(const QString &answer);
    // The accepted result, or none at the first rule that fails; a defect never gives a partial
    // result. `knownSessionTypes` are the built-in ids (compared exactly).
    static std::optional<CustomSessionTypeInterpretation> tryParse(const QString &answer, const QStringList &knownSessionTypes);
};
