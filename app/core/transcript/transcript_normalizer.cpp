/*
 * Flattens a JSON transcript value to plain text and lays recognised text out by sentence.
 * normalizeTranscript handles both a single string and a chunk list, and in each case
 * isCumulativeSnapshotStaircase decides whether the pieces are growing copies of one text, of
 * which only the last is kept. TranscriptFormatter::format is a separate step on text that scans
 * with sentenceEndAt. The functions hold no state between calls.
 */
#include "core/transcript/transcript_normalizer.h"

#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"

#include <QStringList>

#include <cmath>

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace {

// Text form of a JSON value as the writers of chunk lists printed it.
QString valueText(const Json &v) {
    switch (v.type()) {
    case Json::value_t::string: return fromStd(v.get_ref<const std::string &>());
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // dump() writes non-finite numbers as null, so they are spelled out here.
        if (v.is_number_float() && !std::isfinite(v.get<double>())) {
            const double d = v.get<double>();
            return std::isnan(d) ? QStringLiteral("NaN") : d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        }
        return fromStd(v.dump());
    }
    case Json::value_t::array: {
        QStringList parts;
        // Nested strings are printed without quotes and nested nulls as the word null, so ["a",
        // null] becomes "[a, null]".
        for (const auto &e : v) parts << valueText(e);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Json::value_t::object: {
        QStringList parts;
        for (const auto &[k, e] : v.items()) parts << fromStd(k) + QStringLiteral(": ") + valueText(e);
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default: return QString();
    }
}

// Each piece must be longer than the one before, start with it and continue with whitespace. "a",
// "a b", "a b c" qualifies, while "cat" followed by "cats" does not, as the word itself changed.
// Two pieces are too few to count. The strict length check also keeps the index next[prev.size()]
// in range.
bool isCumulativeSnapshotStaircase(const QList<QStringView> &pieces) {
    if (pieces.size() < 3) return false;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView prev = pieces[i - 1], next = pieces[i];
        if (next.size() <= prev.size() || !next.startsWith(prev)) return false;
        if (!isPatternWhitespace(next[prev.size()].unicode())) return false;
    }
    return true;
}

// The last snapshot when `text` (trimmed) is several cumulative snapshots run together.
std::optional<QString> collapseFlattenedCumulativeSnapshots(QStringView text) {
    // The opening 32 units serve as a probe for where each snapshot begins. Hits never overlap and
    // three are needed, so a text under 3 * 32 = 96 units could not qualify.
    constexpr qsizetype kMinLength = 96, kProbe = 32;
    if (text.size() < kMinLength) return std::nullopt;
    const QStringView probe = text.first(kProbe);
    QList<qsizetype> offsets{0};
    qsizetype from = kProbe;
    while (from < text.size()) {
        const qsizetype p = text.indexOf(probe, from);
        if (p < 0) break;
        offsets.push_back(p);
        from = p + kProbe;
    }
    if (offsets.size() < 3) return std::nullopt;
    QList<QStringView> pieces;
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const qsizetype end = i + 1 < offsets.size() ? offsets[i + 1] : text.size();
        // Trimming drops the separator between snapshots. With "a b " left untrimmed, the unit
        // checked in "a b c" would be "c" instead of the space, and the staircase would be
        // rejected.
        pieces.push_back(trimmedView(text.sliced(offsets[i], end - offsets[i])));
    }
    // The probe may also recur in ordinary repetitive text; this check then rejects the split and
    // the text stays whole.
    if (!isCumulativeSnapshotStaircase(pieces)) return std::nullopt;
    return pieces.last().toString();
}

// Sentence ends of recognised text; see TranscriptFormatter::format. Returns the end of the match
// that starts at i, or -1.
qsizetype sentenceEndAt(QStringView s, qsizetype i) {
    const qsizetype n = s.size();
    const auto isAsciiWord = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    };
    // Returns the position after the whitespace run from j, j itself at the end of the text, or -1
    // when something else follows.
    const auto spaceOrEnd = [&](qsizetype j) -> qsizetype {
        if (j == n) return j;
        if (!isPatternWhitespace(s[j].unicode())) return -1;
        while (j < n && isPatternWhitespace(s[j].unicode())) ++j;
        return j;
    };
    const char16_t c = s[i].unicode();
    if (c == u'.' || c == u'!' || c == u'?') {
        // A single mark right after an ASCII word character, not next to another ".".
        if (i > 0 && isAsciiWord(s[i - 1].unicode()) && !(i + 1 < n && s[i + 1] == u'.')) {
            // The whitespace rule keeps "3.14" in one piece. "What?! Yes" is not split either: "?"
            // is followed by "!", and "!" does not follow a word character.
            if (const qsizetype end = spaceOrEnd(i + 1); end >= 0) return end;
        }
        if (c == u'.' && i + 2 < n && s[i + 1] == u'.' && s[i + 2] == u'.') {
            if (const qsizetype end = spaceOrEnd(i + 3); end >= 0) return end;
        }
        return -1;
    }
    // These marks need no whitespace after them. A run of them ends the sentence together with
    // closing quotes and brackets, so a closing quote is not pushed to the next paragraph.
    if (c == u'。' || c == u'！' || c == u'？') {
        static constexpr std::u16string_view kClosing = u"」』）】》〉〕〗〙〛\"'”’»";
        qsizetype j = i;
        while (j < n && (s[j] == u'。' || s[j] == u'！' || s[j] == u'？')) ++j;
        while (j < n && kClosing.find(s[j].unicode()) != std::u16string_view::npos) ++j;
        return j;
    }
    return -1;
}

bool containsSentenceEnd(QStringView s) {
    for (qsizetype i = 0; i < s.size(); ++i)
        if (sentenceEndAt(s, i) >= 0) return true;
    return false;
}

}  // namespace

QString normalizeTranscript(const Json &value) {
    if (value.is_string()) {
        const QString text = fromStd(value.get_ref<const std::string &>());
        const QStringView t = trimmedView(text);
        if (auto collapsed = collapseFlattenedCumulativeSnapshots(t)) return *collapsed;
        return t.toString();
    }
    if (value.is_array()) {
        QStringList pieces;
        for (const auto &element : value) {
            // Skipped here because valueText would turn a null chunk into the word "null".
            if (element.is_null()) continue;
            QString piece = trimmed(valueText(element));
            if (!piece.isEmpty()) pieces.push_back(std::move(piece));
        }
        // The views point into the strings of pieces, so that list must stay unchanged while they
        // are in use.
        QList<QStringView> views;
        views.reserve(pieces.size());
        for (const auto &p : pieces) views.push_back(p);
        if (isCumulativeSnapshotStaircase(views)) return pieces.last();
        return pieces.join(u' ');
    }
    return QString();
}

QString normalizeTranscriptWithTemp(const Json &value, const QString &temporary) {
    const QString normalized = normalizeTranscript(value);
    const QString temp = trimmed(temporary);
    if (normalized.isEmpty()) return temp;
    if (temp.isEmpty()) return normalized;
    return normalized + u' ' + temp;
}

QString TranscriptFormatter::format(const QString &text) {
    if (text.isEmpty()) return text;
    const QStringView s(text);
    // Sentences are trimmed and never empty, so joining them needs no further trim.
    QString out;
    bool any = false;
    const auto addSentence = [&](QStringView sentence) {
        if (out.isEmpty()) out.reserve(text.size() + text.size() / 8 + 2);
        if (any) out.append(u"\n\n");
        out.append(sentence);
        any = true;
    };
    bool endsOnSentenceEnd = false;
    // Start of the text not yet output. "Hi. Bye" gives "Hi.", a blank line, then "Bye" as the
    // rest, and ends with a space because the rest has no sentence end.
    qsizetype previousEnd = 0;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype end = sentenceEndAt(s, i);
        if (end < 0) {
            ++i;
            continue;
        }
        const QStringView sentence = trimmedView(s.sliced(previousEnd, end - previousEnd));
        if (!sentence.isEmpty()) {
            addSentence(sentence);
            endsOnSentenceEnd = true;
        }
        previousEnd = end;
        i = end > i ? end : i + 1;
    }
    const QStringView rest = trimmedView(s.sliced(previousEnd));
    if (!rest.isEmpty()) {
        addSentence(rest);
        // The trimmed rest is checked anew because trimming can expose an end the loop did not
        // see. In "Hello." followed by U+0085, that character is not pattern whitespace, so the
        // loop finds no end, but trimming removes it and the mark then closes the text.
        endsOnSentenceEnd = containsSentenceEnd(rest);
    }
    // Text made up of whitespace alone comes back unchanged, with no ending added.
    if (!any) return text;
    out.append(endsOnSentenceEnd ? QStringView(u"\n\n") : QStringView(u" "));
    return out;
}
