#pragma once

// A custom session type as the interpreter makes one from "Weekly therapy sessions with individual
// clients." and "DAP format.": based on coaching and mentoring, with a three-heading outline and
// one quick prompt.
#include "core/models/custom_session_type.h"

namespace rozi::test {

inline CustomSessionType therapySessionType() {
    CustomSessionType type;
    type.id = QStringLiteral("0b6f6c1e-8a39-4d55-9b1a-6cf0f0d2a001");
    type.name = QStringLiteral("Therapy session");
    type.iconKey = QStringLiteral("heart_handshake");
    type.baseSessionType = QStringLiteral("coaching_mentoring");
    type.conversationDescription = QStringLiteral("Weekly therapy sessions with individual clients.");
    type.notesRequest = QStringLiteral("DAP format.");
    type.notesOutline = {QStringLiteral("Data"), QStringLiteral("Assessment"), QStringLiteral("Plan")};
    type.quickPrompts = {CustomQuickPrompt{QStringLiteral("Risk check"), QStringLiteral("Did the client mention any risk?")}};
    type.interpretationVersion = 2;
    return type;
}

}  // namespace rozi::test
