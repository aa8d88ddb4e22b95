/*
 * Builds the visible hits of a session search from two sources: title matches found by scanning
 * the loaded rows, and matches in other fields taken from `sqlHits`. Title hits come first, newest
 * first, and the others fill the places left up to kVisibleHits. Session identifiers link the two:
 * a session shown for its title is not added again from `sqlHits`.
 */
#include "core/session/session_search_hits.h"

#include "core/session/session_helpers.h"
#include "core/text/search_text_fold.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <set>
#include <string_view>

namespace session_search {

using session_helpers::field;
using session_helpers::textOf;

// `offset` counts from 1. `start` must be worked out just as in mergeNativeSessionSearchResults(),
// which cuts the excerpt, or the dots will not match the cut. For a hit at offset 1 it is clamped
// to 1, so no dots are put in front.
QString decorateExcerpt(const QString &excerpt, qint64 offset, qint64 length) {
    const qint64 start = std::clamp<qint64>(offset - kExcerptLeadIn, 1, length + 1);
    QString result = excerpt;
    if (start > 1) result.prepend(QStringLiteral("..."));
    if (start + kExcerptLength - 1 < length) result.append(QStringLiteral("..."));
    return result;
}

QString recapMarkdownToPlainText(const QString &markdown) {
    static const QRegularExpression heading(QStringLiteral(R"(^\s{0,3}#{1,6}\s*)"));
    static const QRegularExpression bullet(QStringLiteral(R"(^\s*(?:[-*+]|\d+[.)])\s+)"));
    static const QRegularExpression link(QStringLiteral(R"(!?\[([^\]]*)\]\([^)]*\))"));
    static const QRegularExpression html(QStringLiteral(R"(<[^>]+>)"));
    static const QRegularExpression emphasis(QStringLiteral(R"((\*\*|__|\*|_|~~|`))"));
    QStringList lines;
    // Taken line by line because ^ in these patterns matches only at the start of the text given.
    // "## **Plan** [doc](x)" loses the "## ", then the link becomes "doc", and without the
    // asterisks "Plan doc" is left.
    for (QString line : markdown.split(u'\n')) {
        line.replace(heading, QString());
        // Must run before the emphasis step, which would take the star of "* item" and leave its
        // blank.
        line.replace(bullet, QString());
        line.replace(link, QStringLiteral("\\1"));
        line.replace(html, QString());
        line.replace(emphasis, QString());
        lines << line;
    }
    return lines.join(u'\n').trimmed();
}

std::vector<SessionSearchResult> mergeNativeSessionSearchResults(const std::vector<SessionSearchResult> &sqlHits,
                                                                 const SessionList &sessions, const QString &query) {
    const QString needle = search_text_fold::fold(query.trimmed());
    // An empty needle would be found at position 0 of every text and so match all sessions.
    if (needle.isEmpty()) return {};
    struct MemoryHit {
        SessionSearchResult result;
        QDateTime date;
    };
    // A missing or unreadable date ranks as 1 January 2000, so that every pair of hits compares.
    static const QDateTime undated = QDate(2000, 1, 1).startOfDay();
    const auto rankDate = [](const Json &s) {
        const QDateTime date = QDateTime::fromString(textOf(field(s, "date")), Qt::ISODateWithMs);
        return date.isValid() ? date : undated;
    };
    std::vector<MemoryHit> memory;
    for (const SessionListRow &row : sessions) {
        // Only the searched keys and the date are decoded; a hit takes the whole entry.
        const Json s = row.pick({"title", "recap", "meeting_minutes", "conversations", "date"});
        // The first field that matches ends the search of a row, so a row gives at most one hit,
        // and with the title tried first a title match is not hidden by another field.
        for (const char *key : {"title", "recap", "meeting_minutes", "conversations"}) {
            QString text = textOf(field(s, key));
            if (key == std::string_view("recap")) text = recapMarkdownToPlainText(text);
            // The position found in the folded text is used on the unfolded one, so folding must
            // keep character positions.
            const qsizetype at = search_text_fold::fold(text).indexOf(needle);
            if (at < 0) continue;
            const qint64 offset = at + 1;
            const qint64 start = std::clamp<qint64>(offset - kExcerptLeadIn, 1, text.size() + 1);
            const QString excerpt = decorateExcerpt(text.mid(start - 1, kExcerptLength), offset, text.size());
            memory.push_back({{row.toJson(), QString::fromLatin1(key), excerpt}, rankDate(s)});
            break;
        }
    }
    // Stable, so hits of the same group and date keep the order of `sessions`.
    std::stable_sort(memory.begin(), memory.end(), [](const MemoryHit &a, const MemoryHit &b) {
        const bool ta = a.result.matchedField == u"title", tb = b.result.matchedField == u"title";
        if (ta != tb) return ta;
        return a.date > b.date;
    });
    std::vector<SessionSearchResult> results;
    std::set<QString> identities;
    // Title hits are sorted to the front, so the first kVisibleHits entries hold all that can be
    // shown. Memory hits in other fields are passed over.
    for (std::size_t i = 0; i < memory.size() && i < std::size_t(kVisibleHits); ++i) {
        if (memory[i].result.matchedField != u"title") continue;
        // A session without an identifier is still shown, but cannot be matched against `sqlHits`.
        if (auto id = session_helpers::sessionIdentifierFromMap(memory[i].result.session)) identities.insert(*id);
        results.push_back(memory[i].result);
    }
    for (const SessionSearchResult &hit : sqlHits) {
        if (int(results.size()) >= kVisibleHits) break;
        if (hit.matchedField == u"title") continue;
        const auto id = session_helpers::sessionIdentifierFromMap(hit.session);
        // Only sessions shown for their title are in `identities`, so two entries of `sqlHits` for
        // one session can both pass.
        if (id && identities.count(*id)) continue;
        SessionSearchResult out = hit;
        if (id) {
            // The loaded entry replaces the session that came with the hit; when no row has this
            // identifier, the hit keeps its own.
            for (const SessionListRow &s : sessions) {
                if (session_helpers::sessionIdentifierFromMap(s) == id) {
                    out.session = s.toJson();
                    break;
                }
            }
        }
        results.push_back(std::move(out));
    }
    return results;
}

}  // namespace session_search
