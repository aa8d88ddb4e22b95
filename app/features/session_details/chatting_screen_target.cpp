#include "features/session_details/chatting_screen_target.h"

#include "core/models/calendar_session_context.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "runtime/logger.h"

#include <algorithm>

namespace chatting_screen {

using session_helpers::textOf;

namespace {

std::optional<qint64> integerId(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    return std::nullopt;
}

std::optional<QString> nonEmpty(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

std::optional<QString> cloudIdOf(const std::optional<Json> &session) {
    return session ? nonEmpty(session_record::cloudIdOf(*session).value_or(QString())) : std::nullopt;
}

std::optional<qint64> localIdOf(const std::optional<Json> &session) {
    return session ? session_record::localIdOf(*session) : std::nullopt;
}

std::optional<QString> calendarOf(const std::optional<Json> &session) {
    return session ? calendarContextJsonFromSession(&*session) : std::nullopt;
}

}  // namespace

QString storedTranscript(const Json &session) {
    const SessionRecord record = session_record::recordOf(session);
    QString text;
    if (record.transcriptParts) {
        QStringList parts;
        for (const Json &part : *record.transcriptParts) parts << textOf(part);
        text = parts.join(QLatin1Char(' '));
    } else if (record.transcriptText) {
        text = *record.transcriptText;
    }
    if (record.tempTranscript && !record.tempTranscript->isEmpty()) text += QLatin1Char(' ') + *record.tempTranscript;
    return text;
}

bool wantsRemoteSession(const TargetInputs &in) {
    return in.following || (in.remoteActiveId && !in.active && !in.paused);
}

QString remoteSessionId(const TargetInputs &in) {
    if (!in.followedId.isEmpty()) return in.followedId;
    return in.remoteActiveId.value_or(QString());
}

Target resolveTarget(const TargetInputs &in, const std::optional<Json> &remote) {
    Target t;
    if (in.active) {
        t.kind = TargetCase::Active;
        t.transcript = in.liveTranscript;
        t.calendarContextJson = calendarOf(in.currentSession);
    } else if (in.paused && in.currentSession) {
        t.kind = TargetCase::Paused;
        t.transcript = storedTranscript(*in.currentSession);
        t.session = in.currentSession;
        t.calendarContextJson = calendarOf(in.currentSession);
    } else if (wantsRemoteSession(in)) {
        t.kind = TargetCase::Remote;
        if (remoteSessionId(in).isEmpty()) {
            // Following without any id to follow: the live engine's text is all there is.
            t.transcript = in.liveTranscript;
        } else {
            t.transcript = remote ? storedTranscript(*remote) : QString();
            logger().i(QStringLiteral("Remote transcript: %1 chars").arg(t.transcript.size()));
            t.session = remote;
            t.calendarContextJson = calendarOf(remote);
        }
    } else {
        t.kind = TargetCase::LastCompleted;
        if (!in.paused && in.lastCompletedSession) t.transcript = storedTranscript(*in.lastCompletedSession);
        logger().i(QStringLiteral("Using lastCompletedSession transcript: %1 chars").arg(t.transcript.size()));
        if (!in.paused) t.session = in.lastCompletedSession;
        t.calendarContextJson = calendarOf(in.lastCompletedSession);
    }
    t.referenceSessionId = cloudIdOf(t.session);
    if (!t.referenceSessionId) t.referenceSessionId = cloudIdOf(in.currentSession);
    return t;
}

std::optional<Json> localIdForCloudId(const QString &cloudId, const SessionList &sessions) {
    if (cloudId.isEmpty()) return std::nullopt;
    for (const SessionListRow &row : sessions)
        if (session_record::hasCloudId(row, cloudId)) {
            if (const std::optional<qint64> local = session_record::localIdOf(row)) return Json(*local);
            if (const std::optional<QString> id = session_record::idTextOf(row)) return Json(id->toStdString());
        }
    return std::nullopt;
}

std::optional<qint64> legacyConversationSessionId(const TargetInputs &in, const SessionList &sessions) {
    if (in.active) return localIdOf(in.currentSession);
    if (in.following || in.remoteActiveId) {
        const std::optional<Json> id = localIdForCloudId(remoteSessionId(in), sessions);
        return id ? integerId(*id) : std::nullopt;
    }
    return localIdOf(in.lastCompletedSession);
}

std::vector<topics::SessionIds> answerDestinations(const TargetInputs &in, const Target &target, std::optional<qint64> chatScopeLocalId) {
    std::vector<topics::SessionIds> out;
    const auto add = [&out](topics::SessionIds ids) {
        if ((ids.cloudId || ids.localId) && std::find(out.begin(), out.end(), ids) == out.end()) out.push_back(std::move(ids));
    };
    const std::optional<Json> asked = target.session ? target.session : (in.active ? in.currentSession : std::nullopt);
    topics::SessionIds first;
    if (asked) first = {cloudIdOf(asked), localIdOf(asked)};
    else if (in.active) first.cloudId = in.remoteActiveId;
    add(first);
    topics::SessionIds current;
    if (chatScopeLocalId) {
        current = {cloudIdOf(in.currentSession), chatScopeLocalId};
        add(current);
    }
    if (in.remoteActiveId && !in.remoteActiveId->isEmpty() && in.remoteActiveId != first.cloudId && in.remoteActiveId != current.cloudId)
        add(topics::SessionIds{in.remoteActiveId, std::nullopt});
    return out;
}

bool usesTopicMaterial(std::optional<qint64> currentTopicId, std::optional<qint64> askedTopicId) {
    return currentTopicId && askedTopicId == currentTopicId;
}

std::optional<QStringList> allowedAnswerSessionIds(const topics::SessionTopicScopeKey &first,
                                                   const std::vector<topics::SessionTopicScopeKey> &others) {
    using Key = topics::SessionTopicScopeKey;
    const auto ownWithHistory = [](const Key &k) { return !k.unavailable && k.hasTopic() && !k.isTeam() && k.choice == Key::Choice::history; };
    if (!ownWithHistory(first) || first.reach != Key::Reach::full) return std::nullopt;
    QStringList ids;
    if (!first.sessionCloudId.isEmpty()) ids << first.sessionCloudId;
    for (const Key &other : others) {
        if (!ownWithHistory(other) || other.userId != first.userId || other.topicId != first.topicId ||
            other.topicCloudId != first.topicCloudId || other.reach != Key::Reach::full)
            return std::nullopt;
        if (!other.sessionCloudId.isEmpty() && !ids.contains(other.sessionCloudId)) ids << other.sessionCloudId;
    }
    return ids;
}

}  // namespace chatting_screen
