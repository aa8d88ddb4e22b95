/*
 * Tries the possible sources in a fixed order, and the first case that returns wins: live text
 * while recording here, then the shown session's own document, the paused session, the remote one
 * and the last completed one. Stored documents of every kind pass through one helper that
 * normalizes the permanent and temporary text together.
 */
#include "core/transcript/session_transcript_service.h"

#include "core/transcript/transcript_normalizer.h"
#include "core/transcript/transcript_text_util.h"

using Json = nlohmann::ordered_json;

namespace {
QString storedText(const Json &map) {
    if (!map.is_object()) return normalizeTranscriptWithTemp(Json(), QString());
    const auto transcript = map.find("transcript");
    const auto temp = map.find("tempTranscript");
    const QString tempText = temp != map.end() && temp->is_string()
                                 ? transcript_text::fromStd(temp->get_ref<const std::string &>())
                                 : QString();
    return normalizeTranscriptWithTemp(transcript == map.end() ? Json() : *transcript, tempText);
}
}  // namespace

QString SessionTranscriptService::resolveRemoteSessionTranscript(const std::optional<Json> &document) {
    if (!document) return QString();
    return storedText(*document);
}

QString SessionTranscriptService::resolveTranscript(const SessionTranscriptRequest &r) {
    if (r.isRecordingHere) return r.liveTranscript;
    // An active session's document counts only once it has a "transcript" key; until then the
    // later cases decide.
    if (r.session && (!r.isActive || (r.session->is_object() && r.session->contains("transcript"))))
        return storedText(*r.session);
    if (r.isPausedHere && r.currentSession) return storedText(*r.currentSession);
    if (r.isFollowingRemote || (r.activeSessionId && !r.isPausedHere)) {
        if (r.followedSession) return resolveRemoteSessionTranscript(r.followedSession);
        // With neither a followed document nor live text, control falls through to the last
        // completed session.
        if (!r.liveTranscript.isEmpty()) return r.liveTranscript;
    }
    if (r.lastCompletedSession) return storedText(*r.lastCompletedSession);
    return QString();
}
