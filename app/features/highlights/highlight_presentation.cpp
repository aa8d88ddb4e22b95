/*
 * Turns highlights, sessions and topics into labels, groups, lookups and layout numbers, keeping
 * no state between calls. The path starts at sessionKeyOf, whose key findSession resolves to a
 * session; the session's topic fields then give a key that findTopic resolves. The session helpers
 * accept a null session, so a failed lookup can be passed straight on. Groups hold indexes into
 * the list they were built from, so they go stale when that list changes.
 */
#include "features/highlights/highlight_presentation.h"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace highlight_view {

namespace {

// A JSON value as the text the lookups compare: strings as they are, integers in decimal; none for
// anything else (null included).
std::optional<QString> textOf(const nlohmann::ordered_json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    // Floats and booleans give text too; a float without a fraction reads like an integer, so 12.0
    // gives "12".
    if (value.is_number_float()) return QString::number(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

std::optional<QString> fieldText(const SessionMap *session, const char *name) {
    // Covers both a failed findSession and a JSON value that is not an object, so the callers need
    // no check of their own.
    if (!session || !session->is_object()) return std::nullopt;
    const auto it = session->find(name);
    if (it == session->end()) return std::nullopt;
    return textOf(*it);
}

// A missing or null field falls through to the next name, but an empty string counts as present
// and ends the search.
std::optional<QString> firstPresent(const SessionMap *session, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (std::optional<QString> text = fieldText(session, name)) return text;
    return std::nullopt;
}

// Pads to two digits without cutting longer numbers: 7 gives "07", 125 gives "125".
QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// The cloud id comes first, so a highlight that has both ids is grouped under the cloud one;
// findSession accepts either kind of key.
QString sessionKeyOf(const Highlight &highlight) {
    if (!highlight.sessionFirestoreId.isEmpty()) return highlight.sessionFirestoreId;
    if (highlight.localSessionId && !highlight.localSessionId->isEmpty()) return *highlight.localSessionId;
    return QString::fromLatin1(kUnknownSession);
}

QString displayTitle(const Highlight &highlight) { return highlight.title.isEmpty() ? highlight.mainIdea : highlight.title; }

QString rowTimeLabel(qint64 timeIndexMs) {
    // Whole minutes, rounded down and held within 1 to 999: 59000 ms divides to 0 and shows "1m",
    // 150000 ms shows "2m".
    return QString::number(std::clamp<qint64>(timeIndexMs / 60000, 1, 999)) + u'm';
}

QString detailTimeLabel(qint64 timeIndexMs) {
    // Minutes are not folded into hours: 3725000 ms is 62 minutes and 3725 % 60 = 5 seconds, shown
    // as "62:05".
    return twoDigits(timeIndexMs / 60000) + u':' + twoDigits((timeIndexMs / 1000) % 60);
}

QString shareText(const Highlight &highlight) { return highlight.formatForSharing(); }

QString cardShareText(const Highlight &highlight) { return highlight.title + QStringLiteral("\n\n") + highlight.mainIdea; }

SectionTexts sectionTexts(const Highlight &highlight, const AppLocalizations &texts) {
    // The raw quote stands in only when the cleaned one is empty; the placeholder text appears
    // when both are.
    const QString quote = !highlight.cleanedQuote.isEmpty() ? highlight.cleanedQuote : highlight.rawQuote;
    return {highlight.mainIdea.isEmpty() ? texts.noMainIdeaAvailable() : highlight.mainIdea,
            quote.isEmpty() ? texts.noOriginalContextAvailable() : quote,
            highlight.aiInsight.isEmpty() ? texts.noAnalysisAvailable() : highlight.aiInsight};
}

Highlight highlightFromMap(const QVariantMap &map) {
    // Only real strings are taken. A missing key or a value of another type reads as empty instead
    // of being converted.
    auto text = [&](const char *key) {
        const QVariant value = map.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    Highlight h;
    // An empty id leaves the optional unset, so "no local id" has one form and highlightToMap
    // omits the key again.
    if (const QString id = text("highlightId"); !id.isEmpty()) h.localId = id;
    if (const QString id = text("sessionId"); !id.isEmpty()) h.localSessionId = id;
    h.firestoreId = text("firestoreId");
    h.sessionFirestoreId = text("sessionFirestoreId");
    bool ok = false;
    // A missing or unconvertible time leaves `ok` false and becomes 0.
    const qint64 timeIndex = map.value(QStringLiteral("timeIndex")).toLongLong(&ok);
    h.timeIndex = ok ? timeIndex : 0;
    h.rawQuote = text("rawQuote");
    h.cleanedQuote = text("cleanedQuote");
    h.title = text("title");
    h.mainIdea = text("mainIdea");
    h.aiInsight = text("aiInsight");
    return h;
}

// The keys must match those highlightFromMap reads. The map leaves out `timestamp`, so a highlight
// rebuilt from it has that member's default.
QVariantMap highlightToMap(const Highlight &h) {
    QVariantMap map;
    if (h.localId) map.insert(QStringLiteral("highlightId"), *h.localId);
    if (h.localSessionId) map.insert(QStringLiteral("sessionId"), *h.localSessionId);
    map.insert(QStringLiteral("firestoreId"), h.firestoreId);
    map.insert(QStringLiteral("sessionFirestoreId"), h.sessionFirestoreId);
    map.insert(QStringLiteral("timeIndex"), h.timeIndex);
    map.insert(QStringLiteral("rawQuote"), h.rawQuote);
    map.insert(QStringLiteral("cleanedQuote"), h.cleanedQuote);
    map.insert(QStringLiteral("title"), h.title);
    map.insert(QStringLiteral("mainIdea"), h.mainIdea);
    map.insert(QStringLiteral("aiInsight"), h.aiInsight);
    return map;
}

bool sameHighlight(const Highlight &a, const Highlight &b) { return a.sameAs(b.localId, b.firestoreId); }

// The result points into `sessions` and lasts only as long as that vector is unchanged. Ids are
// compared as text, so a numeric id 42 matches the key "42"; a missing field matches no key, not
// even an empty one.
const SessionMap *findSession(const std::vector<SessionMap> &sessions, const QString &key) {
    for (const SessionMap &session : sessions) {
        if (fieldText(&session, "firestore_id") == key || fieldText(&session, "id") == key) return &session;
    }
    return nullptr;
}

QString sessionTitle(const SessionMap *session) {
    const std::optional<QString> title = fieldText(session, "title");
    return title && !title->isEmpty() ? *title : QStringLiteral("Session");
}

bool sessionHasAudio(const SessionMap *session) {
    const std::optional<QString> path = fieldText(session, "audio_file_path");
    return path && !path->isEmpty();
}

QString topicKeyOfSession(const SessionMap *session) {
    return firstPresent(session, {"topic_firestore_id", "topicFirestoreId", "topic_id", "topicId"})
        .value_or(QString::fromLatin1(kUncategorized));
}

QString badgeTopicIdOfSession(const SessionMap *session) {
    return firstPresent(session, {"topic_firestore_id", "topic_id", "topicId"}).value_or(QString());
}

std::optional<topics::ListedTopic> findTopic(const std::vector<topics::ListedTopic> &topics, const QString &key) {
    // badgeTopicIdOfSession answers an empty string for "no topic"; stopping here keeps that from
    // matching a topic whose id is empty.
    if (key.isEmpty()) return std::nullopt;
    for (const topics::ListedTopic &topic : topics)
        if ((!topic.firestoreId.isEmpty() && topic.firestoreId == key) || topic.id == key) return topic;
    return std::nullopt;
}

QString sessionTimeAndDuration(const SessionMap *session, const QString &language, const QDateTime &now) {
    QStringList parts;
    if (session && session->is_object()) {
        const auto date = session->find("date");
        if (date != session->end() && !date->is_null()) {
            QDateTime when = now;
            // Text replaces the `now` default, and a failed parse gives an invalid time that the
            // next check drops.
            if (date->is_string()) when = QDateTime::fromString(QString::fromStdString(date->get<std::string>()), Qt::ISODateWithMs);
            if (when.isValid()) {
                const int hour = when.time().hour();
                // Hour 0 becomes 12 (AM), 12 stays 12 (PM) and 14 becomes 2 (PM).
                const int hour12 = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
                // Only the month name follows `language`; the AM/PM marks and the word "minutes"
                // are fixed English.
                parts << QLocale(language).toString(when.date(), QStringLiteral("MMM d"));
                parts << QString::number(hour12) + u':' + twoDigits(when.time().minute()) +
                             (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
            }
        }
        const auto duration = session->find("duration");
        qint64 minutes = 0;
        if (duration != session->end() && duration->is_number_integer()) minutes = duration->get<qint64>();
        else if (duration != session->end() && duration->is_number_float()) minutes = qint64(duration->get<double>());
        // A zero, negative, missing or non-numeric duration adds no part, and the join then leaves
        // no stray separator.
        if (minutes > 0) parts << QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    }
    return parts.join(QStringLiteral(" · "));
}

// Groups stand in order of first appearance, so they come newest first only if `highlights` does.
// For session keys A, B, A the result is A with indexes 0 and 2, then B with index 1.
SessionGroups groupBySession(const std::vector<Highlight> &highlights) {
    SessionGroups groups;
    for (int i = 0; i < int(highlights.size()); ++i) {
        const QString key = sessionKeyOf(highlights[size_t(i)]);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &group) { return group.first == key; });
        if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
        it->second.push_back(i);
    }
    return groups;
}

TopicGroups groupByTopic(const std::vector<Highlight> &highlights, const std::vector<SessionMap> &sessions) {
    TopicGroups groups;
    QHash<QString, QString> topicOfSession;  // one session lookup per session key
    for (int i = 0; i < int(highlights.size()); ++i) {
        const QString sessionKey = sessionKeyOf(highlights[size_t(i)]);
        auto known = topicOfSession.find(sessionKey);
        if (known == topicOfSession.end()) known = topicOfSession.insert(sessionKey, topicKeyOfSession(findSession(sessions, sessionKey)));
        const QString topicKey = *known;
        auto topic = std::find_if(groups.begin(), groups.end(), [&](const auto &group) { return group.first == topicKey; });
        if (topic == groups.end()) topic = groups.insert(groups.end(), {topicKey, {}});
        // Taken after the insert above, which can move the groups in memory; a reference from
        // before it would dangle.
        auto &inner = topic->second;
        auto group = std::find_if(inner.begin(), inner.end(), [&](const auto &g) { return g.first == sessionKey; });
        if (group == inner.end()) group = inner.insert(inner.end(), {sessionKey, {}});
        group->second.push_back(i);
    }
    return groups;
}

// At width 1400 the list is capped at 420, the card at 640, and the spare 308 is halved and added
// to 16 for a right inset of 170. At width 1000 the card gets 1000 - 420 - 32 = 548, nothing is
// spare and the inset is 16. The centred list there is 760 wide with 120 to its left.
DetailPlacement detailPlacement(double width) {
    DetailPlacement p;
    p.listWidth = std::clamp(0.42 * width, 320.0, 420.0);
    p.detailWidth = std::clamp(width - p.listWidth - 32, 0.0, 640.0);
    p.detailRightInset = (width - p.listWidth - 32 - p.detailWidth) / 2 + 16;
    p.centredListWidth = std::min(width, 760.0);
    p.centredListLeft = std::max(0.0, (width - p.centredListWidth) / 2);
    return p;
}

}  // namespace highlight_view
