#pragma once

#include "core/models/custom_session_type_snapshot.h"

#include <QString>

#include <optional>

// The kind of prompt a custom type's preferences are written for.
enum class PromptSlot {
    system,         // the chat's system prompt: name and description only
    summary,        // the recap prompt whose answer is JSON
    detailedNotes,  // the Markdown notes prompt: with the notes request and the outline
};

// Adds what the user wrote about a custom session type to a finished prompt of its base type.
// Stateless; the given prompt is never changed, everything added comes after it, and every user
// text inside a block is sanitised so it cannot close or open the block's tags.
class CustomSessionTypePromptComposer {
public:
    // The prompt unchanged without a snapshot; otherwise the prompt, "\n\n" and the preferences
    // block for the slot.
    static QString compose(const QString &prompt, PromptSlot slot, const std::optional<CustomSessionTypeSnapshot> &snapshot);
    // The block telling live suggestions whose side the user is on, with its own leading line
    // breaks; empty without a snapshot or a description.
    static QString suggestionRoleBlock(const std::optional<CustomSessionTypeSnapshot> &snapshot);

    static constexpr int kNameLimit = 50;
    static constexpr int kDescriptionLimit = 1000;
    static constexpr int kNotesRequestLimit = 1000;
    static constexpr int kHeadingLimit = 60;
    static constexpr int kMaxHeadings = 8;
};
