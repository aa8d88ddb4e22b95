/*
 * Carries a session's context snapshot between its saved forms and the prompt. One function reads
 * it from a session map, two write it as fields for the local and the cloud store, and the last
 * renders its content as prompt text. An absent optional stands for no snapshot throughout.
 */
#include "core/session/session_context_helpers.h"

#include "core/prompts/session_context_prompt_builder.h"
#include "core/text/text_whitespace.h"

using Json = nlohmann::ordered_json;

namespace SessionContextHelpers {

std::optional<SessionContextSnapshot> sessionContextSnapshot(const std::optional<Json> &sessionMap) {
    if (!sessionMap || !sessionMap->is_object()) return std::nullopt;
    auto it = sessionMap->find("sessionContextSnapshot");
    // A missing or null camel-case entry sends the search to the snake-case key; any other value
    // found there is the one handed to fromUnknown.
    if (it == sessionMap->end() || it->is_null()) it = sessionMap->find("session_context_snapshot");
    if (it == sessionMap->end()) return std::nullopt;
    return SessionContextSnapshot::fromUnknown(*it);
}

Json sqliteFields(const std::optional<SessionContextSnapshot> &snapshot) {
    Json out = Json::object();
    // The snapshot goes in as one string of JSON text, not as a nested object, so a reader has to
    // parse it again.
    out["session_context_snapshot"] = snapshot ? Json(snapshot->toJsonString().toStdString()) : Json(nullptr);
    return out;
}

firebase::Map firestoreFields(const std::optional<SessionContextSnapshot> &snapshot) {
    return firebase::Map{{QStringLiteral("sessionContextSnapshot"),
                          snapshot ? firebase::Value(snapshot->toFirestoreMap()) : firebase::Value(nullptr)}};
}

QString renderUserContextBlock(const std::optional<SessionContextSnapshot> &snapshot) {
    // The none flag outranks the content: a snapshot marked none renders nothing even if it
    // carries text.
    if (!snapshot || snapshot->isNone) return QString();
    const QString content = trimWhitespace(snapshot->content);
    if (content.isEmpty()) return QString();
    SessionContextPromptBuilder builder;
    builder.addTaggedSegment(content,
                             QStringLiteral("Here is some additional context that your user provided about themselves and current "
                                            "participants. This is a source for identifying who is in THIS meeting. Reference this "
                                            "context for the correct spelling of names, business, and other information that can help "
                                            "you provide accurate responses."),
                             QStringLiteral("user_context"));
    return builder.build();
}

}  // namespace SessionContextHelpers
