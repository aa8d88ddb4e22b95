/*
 * Matches sessions, highlights and topics against a query by case-insensitive substring and cuts
 * the excerpts shown for session hits. Session fields are read through a tolerant text reader, so
 * missing or oddly typed JSON values count as empty instead of throwing. Session hits are
 * collected in full, sorted and then cut to the limit, whereas highlights and topics keep list
 * order and stop scanning once the limit is reached. The functions keep no state between calls
 * apart from a few constant helpers.
 */
#include "features/sessions/search_helper.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace search_helper {

namespace {

constexpr qsizetype kSnippetContext = 40;
constexpr qsizetype kUnmatchedSnippetLength = 80;
const QString kEllipsis = QStringLiteral("...");

// A field as text: text as it is, a number in its JSON form, anything else (or nothing) empty.
QString textOf(const Json &session, const char *key) {
    if (!session.is_object()) return {};
    const auto it = session.find(key);
    if (it == session.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // dump() writes the integer 42 as "42" without quotes, so numeric ids can be used like text
    // ones.
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

const QRegularExpression &snippetWhitespacePattern() {
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// The recap as one line of plain text: Markdown removed line by line, white space runs folded.
QString recapPlainText(const QString &recap) {
    // The Markdown pass works by line, so it has to come before the line breaks are folded into
    // spaces.
    QString plain = session_search::recapMarkdownToPlainText(recap);
    plain.replace(snippetWhitespacePattern(), QStringLiteral(" "));
    return plain.trimmed();
}

QDateTime sortDate(const Json &session) {
    static const QDateTime fallback = QDate(2000, 1, 1).startOfDay();
    const QString text = textOf(session, "date");
    // The form with milliseconds is tried first, then the plain ISO form. The fallback keeps
    // undated sessions comparable, so they sort behind any hit of their group dated after it.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid()) date = QDateTime::fromString(text, Qt::ISODate);
    return date.isValid() ? date : fallback;
}

}  // namespace

std::vector<SessionSearchResult> filterSessions(const std::vector<Json> &sessions, const QString &query) {
    // Every string contains the empty string, so without this exit an empty query would match
    // every session that has an object to read or not.
    if (query.isEmpty()) return {};
    const QString needle = query.toLower();
    struct Hit {
        SessionSearchResult result;
        QDateTime date;
    };
    std::vector<Hit> hits;
    for (const Json &session : sessions) {
        for (const char *key : {"title", "recap", "meeting_minutes", "conversations"}) {
            QString value = textOf(session, key);
            if (!value.toLower().contains(needle)) continue;
            if (key == std::string_view("recap")) {
                // The excerpt reads better without the markup, unless the match spans it.
                const QString plain = recapPlainText(value);
                // The raw recap decides whether there is a hit; the plain text only replaces it
                // for the excerpt. For the query "**plan", the stripped text may no longer contain
                // the match, and the raw recap is then used so the excerpt still shows it.
                if (plain.toLower().contains(needle)) value = plain;
            }
            hits.push_back({{session, QString::fromLatin1(key), extractSnippet(value, query)}, sortDate(session)});
            // One hit per session: later fields are not tested once one matches.
            break;
        }
    }
    // A title hit from 2020 comes before a recap hit from 2024. Hits of the same group and date
    // keep their input order because the sort is stable.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        const bool aTitle = a.result.matchedField == u"title", bTitle = b.result.matchedField == u"title";
        if (aTitle != bTitle) return aTitle;
        return a.date > b.date;
    });
    std::vector<SessionSearchResult> out;
    // The cut comes after the sort, so an early list position gives a session no advantage over a
    // better-ranked one.
    for (std::size_t i = 0; i < hits.size() && i < std::size_t(kMaxResults); ++i) out.push_back(std::move(hits[i].result));
    return out;
}

QString extractSnippet(const QString &text, const QString &query) {
    const qsizetype at = text.toLower().indexOf(query.toLower());
    if (at < 0) return text.size() <= kUnmatchedSnippetLength ? text : text.left(kUnmatchedSnippetLength) + kEllipsis;
    // For 200 characters with a 5-character query found at 100, the window runs from 60 to 145 and
    // gets "..." on both sides. For a match at 10, the start is held at 0 and no leading "..." is
    // added.
    const qsizetype start = std::max<qsizetype>(0, at - kSnippetContext);
    const qsizetype end = std::min<qsizetype>(text.size(), at + query.size() + kSnippetContext);
    QString snippet = text.mid(start, end - start);
    if (start > 0) snippet.prepend(kEllipsis);
    if (end < text.size()) snippet.append(kEllipsis);
    return snippet;
}

std::vector<HighlightSearchResult> filterHighlights(const std::vector<Highlight> &highlights, const QString &query) {
    std::vector<HighlightSearchResult> out;
    if (query.isEmpty()) return out;
    const QString needle = query.toLower();
    for (const Highlight &h : highlights) {
        if (int(out.size()) >= kMaxResults) break;
        if (h.title.toLower().contains(needle) || h.cleanedQuote.toLower().contains(needle) ||
            h.mainIdea.toLower().contains(needle)) {
            out.push_back({h});
        }
    }
    return out;
}

std::vector<topics::ListedTopic> filterTopics(const std::vector<topics::ListedTopic> &topicList, const QString &query) {
    std::vector<topics::ListedTopic> out;
    if (query.isEmpty()) return out;
    const QString needle = query.toLower();
    for (const topics::ListedTopic &t : topicList) {
        if (int(out.size()) >= kMaxResults) break;
        if (t.name.toLower().contains(needle) || (t.description && t.description->toLower().contains(needle))) out.push_back(t);
    }
    return out;
}

std::vector<SessionSearchResult> mergeNativeSessionSearchResults(const std::vector<SessionSearchResult> &nativeResults,
                                                                 const SessionList &sessions, const QString &query) {
    return session_search::mergeNativeSessionSearchResults(nativeResults, sessions, query);
}

// The comparison is exact, so "Plan" and "plan" count as different; both sides must have been
// normalised in the same way.
bool shouldApplySessionSearchResults(const QString &requestedQuery, const QString &currentQuery) {
    return requestedQuery == currentQuery;
}

std::optional<QString> sessionSearchIdentifier(const Json &session) {
    const QString cloudId = textOf(session, "firestore_id");
    if (!cloudId.isEmpty()) return cloudId;
    // contains() must come first, because operator[] on a const JSON object requires the key to
    // exist. An "id" that is neither text nor number gives an empty string, not none.
    if (session.is_object() && session.contains("id") && !session["id"].is_null()) return textOf(session, "id");
    return std::nullopt;
}

}  // namespace search_helper
