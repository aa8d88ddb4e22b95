/*
 * Answers questions about saved sessions from their SessionRecord, without changing or storing
 * anything. Callers that hold a session as a JSON map have it turned into a record by recordOf
 * first, then the same rules apply. The retry check is a chain: sessionIdIfStuckAndRetryable works
 * out the session's key and status, isSessionStuckAwaitingProcessing rules out running work and
 * existing results, and isSessionTitleReplaceable judges the title. The most common type is found
 * separately, by a tally over a list of records.
 */
#include "features/history/session_record_rules_ports.h"

#include "core/session/session_helpers.h"
#include "core/session/session_title.h"

#include <map>

namespace session_record {

std::vector<SessionRecord> recordsOf(const std::vector<nlohmann::ordered_json> &sessions) {
    std::vector<SessionRecord> records;
    records.reserve(sessions.size());
    for (const nlohmann::ordered_json &session : sessions) records.push_back(recordOf(session));
    return records;
}

std::optional<QString> sessionIdentifierOf(const SessionRecord &session) {
    // An empty cloud id is passed over like a missing one, so it cannot hide the local id.
    if (session.firestoreId && !session.firestoreId->isEmpty()) return session.firestoreId;
    return session.idText;
}

// Works in two passes: the first counts each type and keeps its latest date, the second picks the
// winner in first-seen order.
std::optional<QString> dominantSessionType(const std::vector<SessionRecord> &sessions) {
    struct Tally {
        int count = 0;
        std::optional<QDateTime> latest;
    };
    // The map sorts by text, so the order of first appearance, which settles the last tie, is kept
    // separately.
    std::vector<QString> order;
    std::map<QString, Tally> tallies;
    for (const SessionRecord &session : sessions) {
        const QString &type = session.trimmedSessionType;
        if (type.isEmpty()) continue;
        auto [it, inserted] = tallies.try_emplace(type);
        if (inserted) order.push_back(type);
        ++it->second.count;
        // The start is consulted only when no date is held. A held date that does not parse still
        // counts the session, but adds no date to its type.
        const std::optional<nlohmann::ordered_json> &when = session.dateAsHeld ? session.dateAsHeld : session.startTimeAsStored;
        const auto date = when ? session_helpers::parseSessionDate(*when) : std::nullopt;
        if (date && (!it->second.latest || *date > *it->second.latest)) it->second.latest = date;
    }
    std::optional<QString> best;
    // Below any real count, so the first type is taken without a special case.
    int bestCount = -1;
    std::optional<QDateTime> bestDate;
    for (const QString &type : order) {
        const Tally &t = tallies[type];
        // Take A with 2 sessions, latest on the 3rd, B with 2, latest on the 5th, and C with 2
        // undated: A wins on count, B replaces it by date, C cannot replace B. Equal dates keep
        // the earlier type because the comparison is strict.
        const bool wins = t.count > bestCount || (t.count == bestCount && t.latest && (!bestDate || *t.latest > *bestDate));
        if (!wins) continue;
        best = type;
        bestCount = t.count;
        bestDate = t.latest;
    }
    return best;
}

namespace {

// Absent or blank, or (given) one of the texts that stand for none; a value that is not text is
// never empty.
bool textEmpty(bool given, const std::optional<QString> &text, const QSet<QString> &treatAsEmpty = {}) {
    if (!given) return true;
    // Something is stored, but it is not text.
    if (!text) return false;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() || treatAsEmpty.contains(trimmed);
}

// No list: absent, blank text or an empty list.
bool todosEmpty(const SessionRecord &session) {
    // The list is compared as text and not parsed, so anything but blank text and exactly "[]"
    // counts as to-dos.
    if (!session.userTodosAsStored) return true;
    const QString trimmed = session.userTodosAsStored->trimmed();
    return trimmed.isEmpty() || trimmed == QStringLiteral("[]");
}

}  // namespace

bool isSessionTitleReplaceable(const SessionRecord &session, const std::optional<QString> &localizedSummaryTitle) {
    // A value that is not text always has a written form; only an absent or null title has none.
    if (!session.titleText) return session.title.isEmpty();
    const QString &text = *session.titleText;
    // The localized summary title joins the placeholders, so a title equal to it is not meant to
    // count as the user's own. A real title is still replaceable when it merely repeats the
    // calendar event's.
    if (session_title::isRealTitle(text, session_title::placeholderTitles(localizedSummaryTitle)))
        return session_title::isCalendarInviteTitle(text, session.calendarEventContextJson);
    return true;
}

bool isSessionStuckAwaitingProcessing(const std::optional<QString> &processingKey, const std::optional<QString> &inFlightStatus,
                                      bool live, const std::optional<QString> &localizedSummaryTitle,
                                      const QSet<QString> &recapPlaceholders, const SessionRecord &session,
                                      const QString &sessionKey) {
    // The caller's live flag and the record's own active mark each suffice to rule the session
    // out.
    if (live || session.isActive) return false;
    // Any in-flight status blocks, whatever its text says; the processing key blocks only the
    // session it names.
    if ((processingKey && *processingKey == sessionKey) || inFlightStatus) return false;
    // Without a transcript the session is not counted as waiting.
    if (!session.transcriptText || session.transcriptText->trimmed().isEmpty()) return false;
    return isSessionTitleReplaceable(session, localizedSummaryTitle) && textEmpty(session.hasRecap, session.recapText, recapPlaceholders) &&
           session.meetingMinutesBlank && todosEmpty(session);
}

std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const SessionRecord &session) {
    // The answer is a local id, so a session known only by its cloud id cannot be offered.
    if (!session.localId) return std::nullopt;
    // Must be formed like the keys in processingKey and inFlightStatus, or running work goes
    // unnoticed. A session with local id 42 and no cloud id is looked up as "42".
    const QString key = session.firestoreId ? *session.firestoreId : QString::number(*session.localId);
    // QHash::value gives an empty text for a missing key, which would pass for a status and block
    // the retry, hence the contains test.
    const auto status = inFlightStatus.contains(key) ? std::optional<QString>(inFlightStatus.value(key)) : std::nullopt;
    if (!isSessionStuckAwaitingProcessing(processingKey, status, live, localizedSummaryTitle, recapPlaceholders, session, key))
        return std::nullopt;
    return session.localId;
}

TopicTodoSession topicTodoSessionOf(const nlohmann::ordered_json &session) {
    const SessionRecord r = recordOf(session);
    TopicTodoSession part;
    // Without either id the part gets an empty id instead of being dropped.
    part.id = sessionIdentifierOf(r).value_or(QString());
    part.title = r.title;
    part.date = r.dateAsHeld;
    part.todoListJson = r.userTodosAsStored;
    part.session = session;
    return part;
}

}  // namespace session_record

namespace session_title {

std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const nlohmann::ordered_json &session) {
    return session_record::sessionIdIfStuckAndRetryable(processingKey, inFlightStatus, live, localizedSummaryTitle,
                                                        recapPlaceholders, session_record::recordOf(session));
}

}  // namespace session_title
