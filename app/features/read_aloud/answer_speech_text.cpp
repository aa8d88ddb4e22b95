/*
 * Turns an answer into text a voice can read, spells out its numbers, and cuts phoneme sequences
 * to a length limit. speakableText runs a series of hand-written matchers, mainly through
 * removeMatches, which pairs a function proposing start positions with one that tests for a match
 * there. Each pass works on the output of the one before, so their order matters.
 * normalizeOrvaneNumberSeparators goes over the text for foreign digits, then for minus signs,
 * then for numbers, and hands each number with separators to rewriteNumber. answerSpeechChunks
 * works on code points rather than QString and throws when a word does not fit.
 */
#include "features/read_aloud/answer_speech_text.h"

#include "core/text/text_whitespace.h"

#include "core/text/chat_share_text.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace answer_speech {
namespace {

// The rules were written for an engine whose `\s` is the pattern-whitespace set and whose line
// anchors know four line terminators; both are spelled out here.
const QString &space() {
    // Built on the first call and kept. It is only the inside of a character class, so s() has to
    // add the brackets.
    static const QString set = characterClassBody(isPatternWhitespace);
    return set;
}
QString s() { return QStringLiteral("[") + space() + QStringLiteral("]"); }

QRegularExpression pattern(const QString &text) {
    QRegularExpression re(text);
    Q_ASSERT(re.isValid());
    return re;
}

bool isGroupSeparator(QChar c) { return c == u'.' || c == u',' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F); }

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// What may stand right before a spoken minus: pattern whitespace, an opening bracket or a quote.
bool opensNumber(QChar c) {
    // A hyphen after a letter or digit fails this test, so the range "10-20" keeps its hyphen
    // while "(-5" gets a spoken minus.
    static const QString openers = QStringLiteral("([{\"'«“‘");
    return isPatternWhitespace(c.unicode()) || openers.contains(c);
}

// A digit at `at`, or a currency symbol (one code point) followed by a digit.
bool digitOrCurrencyDigitAt(const QString &text, qsizetype at) {
    if (at >= text.size()) return false;
    if (isAsciiDigit(text.at(at))) return true;
    char32_t code = text.at(at).unicode();
    qsizetype next = at + 1;
    // A currency symbol beyond U+FFFF takes two code units, so the pair is joined before its
    // category is looked up, and the digit is then sought after both halves.
    if (text.at(at).isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(at), text.at(next));
        ++next;
    }
    return QChar::category(code) == QChar::Symbol_Currency && next < text.size() && isAsciiDigit(text.at(next));
}

// Falls through to Hindi for whatever is not French or Spanish; the caller lets only "fr", "es"
// and "hi" get this far.
QString minusWord(const QString &language) {
    if (language == QLatin1String("fr")) return QStringLiteral("moins");
    if (language == QLatin1String("es")) return QStringLiteral("menos");
    return QStringLiteral("ऋण");
}

QString decimalWord(const QString &language) {
    if (language == QLatin1String("fr")) return QStringLiteral("virgule");
    if (language == QLatin1String("es")) return QStringLiteral("coma");
    return QStringLiteral("दशमलव");
}

// A number as its digit groups and the separators between them (each from [., \x{a0}\x{202f}]).
struct Groups {
    // There is one entry more here than in separators. The views point into the string given to
    // groupsOf, which must outlive them. "1.234,5" gives 1, 234 and 5 with "." and ",".
    std::vector<QStringView> digits;
    std::vector<QChar> separators;
};

Groups groupsOf(QStringView number) {
    Groups out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= number.size(); ++i) {
        // The loop runs one step past the last character to close the final group; the size test
        // comes first so that at(i) is not read there. Two neighbouring separators give an empty
        // group.
        if (i == number.size() || !(number.at(i) >= u'0' && number.at(i) <= u'9')) {
            out.digits.push_back(number.mid(start, i - start));
            if (i < number.size()) out.separators.push_back(number.at(i));
            start = i + 1;
        }
    }
    return out;
}

bool allDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// ^[1-9][0-9]{0,2}(?:[., \x{a0}\x{202f}][0-9]{3})+$
bool isGrouped(QStringView number) {
    const Groups g = groupsOf(number);
    // The first group must not start with 0, so "0.125" is left to be read as a decimal while
    // "1.234" counts as thousands. The separators may differ from each other: "1.234 567" passes.
    if (g.digits.size() < 2 || g.digits[0].isEmpty() || g.digits[0].size() > 3 || g.digits[0].at(0) == u'0') return false;
    for (size_t k = 0; k < g.separators.size(); ++k)
        if (!isGroupSeparator(g.separators[k])) return false;
    for (size_t k = 1; k < g.digits.size(); ++k)
        if (g.digits[k].size() != 3) return false;
    return true;
}

// ^[0-9]{1,2}(?:,[0-9]{2})*,[0-9]{3}$
bool isIndianGrouped(QStringView number) {
    const Groups g = groupsOf(number);
    // "12,34,567" passes, with groups of two, two and three digits. Unlike isGrouped, this allows
    // a leading zero.
    if (g.digits.size() < 2 || g.digits[0].isEmpty() || g.digits[0].size() > 2 || g.digits.back().size() != 3) return false;
    for (QChar c : g.separators)
        if (c != u',') return false;
    for (size_t k = 1; k + 1 < g.digits.size(); ++k)
        if (g.digits[k].size() != 2) return false;
    return true;
}

// ^[1-9][0-9]{0,2},[0-9]{3}$
bool isSpanishThousands(QStringView number) {
    const Groups g = groupsOf(number);
    return g.digits.size() == 2 && g.separators[0] == u',' && !g.digits[0].isEmpty() && g.digits[0].size() <= 3 &&
           g.digits[0].at(0) != u'0' && g.digits[1].size() == 3;
}

std::optional<QString> ungrouped(QStringView number, const QString &language) {
    if (allDigits(number)) return number.toString();
    // Groups of three are accepted in each language, the Indian form for Hindi alone. An empty
    // result tells the caller that the separators form no known grouping, as in "12.34".
    if (isGrouped(number) || (language == QLatin1String("hi") && isIndianGrouped(number))) {
        QString out;
        out.reserve(number.size());
        for (QChar c : number)
            if (!isGroupSeparator(c)) out += c;
        return out;
    }
    return std::nullopt;
}

// Decides which separator is the decimal mark, then writes the whole part, the word and the single
// digits. In French "1.234,56" has its last kind of separator as the mark and becomes "1234
// virgule 5 6". A form that fits no rule, such as "1.2.3", comes back unchanged.
QString rewriteNumber(QStringView number, const QString &language) {
    if (allDigits(number)) return number.toString();  // nothing to ungroup or spell
    const bool hasComma = number.contains(u',');
    const bool hasStop = number.contains(u'.');
    std::optional<QChar> separator;
    // Hindi takes the full stop alone as decimal mark: "1,23,456.5" becomes 123456, the word and
    // 5, and a number with commas only goes on to ungrouped().
    if (language == QLatin1String("hi")) {
        if (hasStop) separator = u'.';
    } else if (hasComma && hasStop) {
        separator = number.lastIndexOf(u',') > number.lastIndexOf(u'.') ? QChar(u',') : QChar(u'.');
    } else if (number.count(u',') >= 2 && isGrouped(number)) {
        // With no mark set, "1,234,567" is ungrouped below to 1234567. This case must precede the
        // plain comma case, which would find two decimal marks and give the number back unchanged.
        separator.reset();
    } else if (language == QLatin1String("es") && isSpanishThousands(number)) {
        // "1,234" is 1234 in Spanish, while French falls to the next case and says "1 virgule 2 3
        // 4".
        QString out = number.toString();
        return out.remove(u',');
    } else if (hasComma) {
        separator = u',';
    } else if (hasStop) {
        // "3.14" gets the stop as its decimal mark; "1.234" counts as thousands and becomes 1234.
        if (!isGrouped(number)) separator = u'.';
    }
    if (!separator) return ungrouped(number, language).value_or(number.toString());
    const qsizetype at = number.indexOf(*separator);
    if (number.count(*separator) != 1) return number.toString();
    const QStringView whole = number.left(at);
    const QStringView fraction = number.mid(at + 1);
    // Catches a separator of another kind after the mark, such as the space in "3,14 15".
    if (!allDigits(fraction)) return number.toString();
    const std::optional<QString> wholeDigits = ungrouped(whole, language);
    if (!wholeDigits) return number.toString();
    QString out = *wholeDigits + u' ' + decimalWord(language);
    for (QChar c : fraction) {
        out += u' ';
        out += c;
    }
    return out;
}

bool endsSentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool isClauseMark(char32_t c) { return c == U',' || c == U';' || c == U':'; }

// The line breaks the line-anchored rules know (an engine's four line terminators).
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

qsizetype skipPatternWhitespace(QStringView text, qsizetype at) {
    while (at < text.size() && isPatternWhitespace(text.at(at).unicode())) ++at;
    return at;
}

qsizetype skipBlanks(QStringView text, qsizetype at) {
    while (at < text.size() && (text.at(at) == u' ' || text.at(at) == u'\t')) ++at;
    return at;
}

qsizetype skipDigits(QStringView text, qsizetype at) {
    while (at < text.size() && isAsciiDigit(text.at(at))) ++at;
    return at;
}

// Removes what `matchAt` finds, left to right as a global removal: a match at `at` ends where it
// says, and the search goes on from there. `next(text, from)` gives the first place at or after
// `from` where a match may start (or the end). The text is returned shared when nothing matched.
template <typename Next, typename MatchAt>
QString removeMatches(const QString &text, Next next, MatchAt matchAt) {
    // `copied` is where the last match ended; what lies before it has been copied or dropped. A
    // match must end after its start, or the loop would find the same place without end.
    QString out;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    const QStringView view(text);
    for (qsizetype i = next(view, 0); i < n; i = next(view, i)) {
        const std::optional<qsizetype> end = matchAt(view, i);
        if (!end) {
            ++i;
            continue;
        }
        if (out.isNull()) out.reserve(n);
        out += view.mid(copied, i - copied);
        copied = i = *end;
    }
    // A match ends past position 0, so 0 here means that nothing was removed.
    if (copied == 0) return text;
    out += view.mid(copied);
    return out;
}

// Where the lines of `text` start, from `from` on: line feeds are found fast when they are the
// only breaks.
struct LineStarts {
    bool onlyLineFeeds;
    // The flag belongs to the text it was built from. Used on another text that holds a carriage
    // return, the object could miss line starts.
    explicit LineStarts(QStringView text)
        : onlyLineFeeds(!text.contains(u'\r') && !text.contains(QChar(0x2028)) && !text.contains(QChar(0x2029))) {}
    qsizetype operator()(QStringView text, qsizetype from) const {
        // A position straight after a break is itself a line start, so a match ending there does
        // not hide the next line.
        if (from == 0 || (from <= text.size() && isLineBreak(text.at(from - 1)))) return from;
        if (onlyLineFeeds) {
            const qsizetype at = text.indexOf(u'\n', from);
            return at < 0 ? text.size() : at + 1;
        }
        while (from < text.size() && !isLineBreak(text.at(from))) ++from;
        // This is one past the end when no break is left; removeMatches stops at n or beyond.
        return from + 1;
    }
};

qsizetype nextOf(QStringView text, qsizetype from, QStringView needle) {
    const qsizetype at = text.indexOf(needle, from);
    return at < 0 ? text.size() : at;
}

// The next `needle` at or after a position (the text's end when there is none), remembered: the
// searches of one pass go left to right, so the text between two answers is scanned once rather
// than once for every search that starts in it. One finder serves one text.
class NextFinder {
public:
    explicit NextFinder(QChar needle) : needle_(needle) {}
    qsizetype operator()(QStringView text, qsizetype from) {
        // The remembered answer holds from searchedFrom_ up to found_. In "a]b]" a search from 0
        // finds 1, a search from 1 reuses that, and one from 2 scans again and finds 3. The
        // initial -1 forces the first scan, and a missing needle is remembered as the text's size.
        if (from < searchedFrom_ || from > found_) {
            const qsizetype at = text.indexOf(needle_, from);
            found_ = at < 0 ? text.size() : at;
            searchedFrom_ = from;
        }
        return found_;
    }

private:
    QChar needle_;
    qsizetype searchedFrom_ = 0;
    qsizetype found_ = -1;
};

// A footnote definition line: \s*\[\^[^\]]+\]: and the rest of its line. `closer` finds "]".
std::optional<qsizetype> footnoteDefinitionAt(QStringView text, qsizetype at, NextFinder &closer) {
    // The whitespace skipped includes line breaks, so blank lines above a definition go with it.
    const qsizetype p = skipPatternWhitespace(text, at);
    if (p + 1 >= text.size() || text.at(p) != u'[' || text.at(p + 1) != u'^') return std::nullopt;
    const qsizetype close = closer(text, p + 2);
    // Refuses an empty label, "[^]:", and an unclosed one, for which closer gives the text's size.
    if (close <= p + 2 || close + 1 >= text.size() || text.at(close + 1) != u':') return std::nullopt;
    qsizetype end = close + 2;
    while (end < text.size() && !isLineBreak(text.at(end))) ++end;
    // The line break is not part of the match, so the lines around a definition stay apart.
    return end;
}

// The finders one pass over a text's citations uses.
struct CitationFinders {
    // There is one finder per character, since a NextFinder remembers the answer for a single
    // needle.
    NextFinder bracket{u'['};
    NextFinder lenticular{QChar(0x3010)};
    NextFinder bracketCloser{u']'};
    NextFinder lenticularCloser{QChar(0x3011)};
};

// \[\^[^\]]+\] | \[[0-9]+(?:[,\s–-]+[0-9]+)*\] | 【[^】]*】
std::optional<qsizetype> citationAt(QStringView text, qsizetype at, CitationFinders &find) {
    const qsizetype n = text.size();
    if (text.at(at) != u'[' && text.at(at) != QChar(0x3010)) return std::nullopt;
    if (text.at(at) == QChar(0x3010)) {
        const qsizetype close = find.lenticularCloser(text, at + 1);
        // An empty pair of these brackets matches too, while the footnote form below needs at
        // least one character inside.
        return close >= n ? std::nullopt : std::optional<qsizetype>(close + 1);
    }
    if (text.at(at) != u'[' || at + 1 >= n) return std::nullopt;
    if (text.at(at + 1) == u'^') {
        const qsizetype close = find.bracketCloser(text, at + 2);
        return close > at + 2 && close < n ? std::optional<qsizetype>(close + 1) : std::nullopt;
    }
    // "[1, 2–4]" is read as 1, a separator run, 2, a separator run, 4 and the bracket. "[a]" fails
    // here for want of a digit, and "[2 items]" fails after its space, where no number follows.
    qsizetype p = skipDigits(text, at + 1);
    if (p == at + 1) return std::nullopt;
    const auto isListSeparator = [](QChar c) {
        return c == u',' || c == u'-' || c == QChar(0x2013) || isPatternWhitespace(c.unicode());
    };
    while (p < n && isListSeparator(text.at(p))) {
        qsizetype q = p;
        while (q < n && isListSeparator(text.at(q))) ++q;
        const qsizetype digits = skipDigits(text, q);
        if (digits == q) return std::nullopt;  // a separator run not followed by a number
        p = digits;
    }
    return p < n && text.at(p) == u']' ? std::optional<qsizetype>(p + 1) : std::nullopt;
}

// "http://" or "https://" at `at`: where the address's remainder starts.
std::optional<qsizetype> schemeEnd(QStringView text, qsizetype at) {
    // Needs `at` inside the text. The one-character test spares the longer comparison at other
    // positions.
    if (text.at(at) != u'h' || !text.mid(at).startsWith(QLatin1String("http"))) return std::nullopt;
    qsizetype p = at + 4;
    if (p < text.size() && text.at(p) == u's') ++p;
    if (!text.mid(p).startsWith(QLatin1String("://"))) return std::nullopt;
    return p + 3;
}

// https?://\S+
std::optional<qsizetype> addressAt(QStringView text, qsizetype at) {
    const std::optional<qsizetype> rest = schemeEnd(text, at);
    if (!rest) return std::nullopt;
    qsizetype end = *rest;
    while (end < text.size() && !isPatternWhitespace(text.at(end).unicode())) ++end;
    // The address runs to the next whitespace, so a full stop directly behind it is removed as
    // well. A bare scheme with nothing after it is kept.
    return end > *rest ? std::optional<qsizetype>(end) : std::nullopt;
}

// \(https?://[^\s)]+\)
std::optional<qsizetype> parenthesisedAddressAt(QStringView text, qsizetype at) {
    // Does not check for "(" itself; the caller's search for "(http" provides it.
    if (at + 1 >= text.size()) return std::nullopt;
    const std::optional<qsizetype> rest = schemeEnd(text, at + 1);
    if (!rest) return std::nullopt;
    qsizetype end = *rest;
    while (end < text.size() && text.at(end) != u')' && !isPatternWhitespace(text.at(end).unicode())) ++end;
    if (end == *rest || end >= text.size() || text.at(end) != u')') return std::nullopt;
    return end + 1;
}

// A list or quote marker at a line's start: [ \t]*(?:[•>][ \t]*|[0-9]+\.[ \t]+)
std::optional<qsizetype> markerAt(QStringView text, qsizetype at) {
    qsizetype p = skipBlanks(text, at);
    if (p >= text.size()) return std::nullopt;
    if (text.at(p) == QChar(0x2022) || text.at(p) == u'>') return skipBlanks(text, p + 1);
    const qsizetype digits = skipDigits(text, p);
    if (digits == p || digits >= text.size() || text.at(digits) != u'.') return std::nullopt;
    const qsizetype end = skipBlanks(text, digits + 1);
    // At least one blank must follow the stop, so a line that starts with "3.14" keeps its number.
    return end > digits + 1 ? std::optional<qsizetype>(end) : std::nullopt;
}

// A rule line: \s*---\s* up to a line's end; the trailing whitespace gives back what reaches past
// the last line break in it.
std::optional<qsizetype> ruleAt(QStringView text, qsizetype at) {
    const qsizetype p = skipPatternWhitespace(text, at);
    if (!text.mid(p).startsWith(QLatin1String("---"))) return std::nullopt;
    const qsizetype r = skipPatternWhitespace(text, p + 3);
    if (r == text.size()) return r;
    // Walks back to the last line break in the whitespace and ends the match before it, so the
    // break and the next line's indentation stay. For "----" or "--- x" there is no break to find,
    // and nothing is removed.
    for (qsizetype k = r; k-- > p + 3;)
        if (isLineBreak(text.at(k))) return k;
    return std::nullopt;
}

// Removes every parenthesised address with the pattern whitespace before it.
QString withoutParenthesisedAddresses(const QString &text) {
    // removeMatches does not fit here, because the removed span also reaches back from the match
    // over whitespace.
    QString out;
    qsizetype at = 0;
    const qsizetype n = text.size();
    for (qsizetype i = text.indexOf(QLatin1String("(http")); i >= 0 && i < n; i = text.indexOf(QLatin1String("(http"), i + 1)) {
        const std::optional<qsizetype> end = parenthesisedAddressAt(text, i);
        if (!end) continue;
        if (out.isNull()) out.reserve(n);
        // The walk back stops at the end of the previous removal, so nothing already dropped is
        // counted twice.
        qsizetype start = i;
        while (start > at && isPatternWhitespace(text.at(start - 1).unicode())) --start;
        out += QStringView(text).mid(at, start - at);
        at = *end;
        // The loop searches from i + 1, which is then the end of the match.
        i = *end - 1;
    }
    if (at == 0) return text;
    out += QStringView(text).mid(at);
    return out;
}

// Runs of three or more line feeds become two.
QString withoutBlankRuns(const QString &text) {
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text.at(i) != u'\n') continue;
        qsizetype j = i;
        while (j < n && text.at(j) == u'\n') ++j;
        if (j - i >= 3) {
            // Keeps the first two line feeds: with "a", four line feeds and "b", it copies up to
            // index 3 and resumes at 5.
            out += QStringView(text).mid(copied, i + 2 - copied);
            copied = j;
        }
        i = j - 1;
    }
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace

QString speakableText(const QString &text) {
    // Finders remember positions in one text. The footnote pass changes the text, so the citation
    // pass has to have its own "]" finder.
    NextFinder footnoteCloser(u']');
    const auto footnote = [&footnoteCloser](QStringView t, qsizetype i) { return footnoteDefinitionAt(t, i, footnoteCloser); };
    CitationFinders citations;
    const auto citation = [&citations](QStringView t, qsizetype i) { return citationAt(t, i, citations); };
    const auto citationStart = [&citations](QStringView t, qsizetype from) {
        return std::min(citations.bracket(t, from), citations.lenticular(t, from));
    };
    const auto address = [](QStringView t, qsizetype i) { return addressAt(t, i); };
    const auto addressStart = [](QStringView t, qsizetype from) { return nextOf(t, from, u"http"); };
    const auto marker = [](QStringView t, qsizetype i) { return markerAt(t, i); };
    const auto rule = [](QStringView t, qsizetype i) { return ruleAt(t, i); };

    QString out = text;
    // Definitions go before citations: citationAt would take the "[^1]" of "[^1]: note" and leave
    // ": note" to be read out.
    if (out.contains(QStringLiteral("[^"))) out = removeMatches(out, LineStarts(out), footnote);
    if (out.contains(u'[') || out.contains(QChar(0x3010))) out = removeMatches(out, citationStart, citation);
    out = chatMarkdownToPlainText(out);
    if (out.contains(QStringLiteral("http"))) {
        // Addresses in brackets go first. addressAt runs to the next whitespace, so it would
        // swallow the ")" and leave the "(" behind.
        out = withoutParenthesisedAddresses(out);
        out = removeMatches(out, addressStart, address);
    }
    out = removeMatches(out, LineStarts(out), marker);
    if (out.contains(QStringLiteral("---"))) out = removeMatches(out, LineStarts(out), rule);
    // Comes after the removals, which can leave empty lines where something stood.
    if (out.contains(QStringLiteral("\n\n\n"))) out = withoutBlankRuns(out);
    return trimWhitespace(out);
}

QString speakableTodos(const QVariantList &todos) {
    // Line breaks count as whitespace here, so an entry written over several lines is spoken as
    // one.
    static const QRegularExpression spaces = pattern(s() + QStringLiteral("+"));
    QStringList lines;
    for (const QVariant &entry : todos) {
        const QVariantMap todo = entry.toMap();
        const QVariant completed = todo.value(QStringLiteral("completed"));
        // Only a boolean true leaves an entry out; a string "true" or a number does not.
        if (completed.typeId() == QMetaType::Bool && completed.toBool()) continue;
        const QVariant value = todo.value(QStringLiteral("text"));
        QString line = value.isValid() && !value.isNull() ? value.toString() : QString();
        line = trimWhitespace(line.replace(spaces, QStringLiteral(" ")));
        if (line.isEmpty()) continue;
        const QChar last = line.back();
        if (last != u'.' && last != u'!' && last != u'?' && last != QChar(0x2026) && last != u':') line += u'.';
        lines << line;
    }
    return lines.join(u'\n');
}

QString normalizeOrvaneNumberSeparators(const QString &text, const QString &language) {
    // The code is compared whole, so "fr-CA" gets its text back unchanged.
    if (language != QLatin1String("fr") && language != QLatin1String("es") && language != QLatin1String("hi")) return text;
    QString out = text;
    const auto isDevanagariDigit = [](QChar c) { return c.unicode() >= 0x0966 && c.unicode() <= 0x096F; };
    // Comes first because the passes below look for ASCII digits. One unit replaces one unit:
    // U+0969 minus U+0966 is 3, giving "3".
    if (std::any_of(text.cbegin(), text.cend(), isDevanagariDigit))
        for (QChar &c : out)
            if (isDevanagariDigit(c)) c = QChar(u'0' + (c.unicode() - 0x0966));

    // The minus pattern (^|[\s(\[{"'«“‘])[-−](?=[0-9]|\p{Sc}[0-9]), scanned by hand: a long answer
    // has many numbers and few signs.
    const QString word = minusWord(language) + u' ';
    QString signed_;
    signed_.reserve(out.size());
    qsizetype copied = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // Only the sign is replaced, so in French "-5" becomes "moins 5". `out` itself is not
        // changed, which keeps i and copied valid.
        if ((c == u'-' || c == QChar(0x2212)) && (i == 0 || opensNumber(out.at(i - 1))) && digitOrCurrencyDigitAt(out, i + 1)) {
            signed_ += QStringView(out).mid(copied, i - copied);
            signed_ += word;
            copied = i + 1;
        }
    }
    signed_ += QStringView(out).mid(copied);

    // The number pattern [0-9]+(?:[., \x{a0}\x{202f}][0-9]+)*, also by hand.
    QString rewritten;
    rewritten.reserve(signed_.size());
    const qsizetype n = signed_.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isAsciiDigit(signed_.at(i))) {
            qsizetype next = i + 1;
            while (next < n && !isAsciiDigit(signed_.at(next))) ++next;
            rewritten += QStringView(signed_).mid(i, next - i);
            i = next;
            continue;
        }
        qsizetype j = i;
        while (j < n && isAsciiDigit(signed_.at(j))) ++j;
        // A separator joins only when a digit follows directly, so the stop that ends "It costs
        // 1.234." stays outside the number. A space can join unrelated numbers: "2024 300" is one
        // number here, and rewriteNumber returns it unchanged because its first group has four
        // digits.
        while (j + 1 < n && isGroupSeparator(signed_.at(j)) && isAsciiDigit(signed_.at(j + 1))) {
            ++j;
            while (j < n && isAsciiDigit(signed_.at(j))) ++j;
        }
        const QStringView number = QStringView(signed_).mid(i, j - i);
        if (allDigits(number)) rewritten += number;  // nothing to ungroup or spell
        else rewritten += rewriteNumber(number, language);
        i = j;
    }
    return rewritten;
}

// Finds a sentence end first, then divides the sentence into windows if it is over the limit. A
// sentence of 100 code points whose only clause mark is a comma at index 30, with one space after
// it, gives chunks of 31 and 68. Spaces at chunk edges are dropped, and empty input gives no
// chunks.
std::vector<std::vector<char32_t>> answerSpeechChunks(const std::vector<char32_t> &cp) {
    std::vector<std::vector<char32_t>> chunks;
    const size_t n = cp.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && cp[i] == U' ') ++i;
        if (i >= n) break;
        size_t j = n;
        for (size_t k = i; k < n; ++k) {
            // The mark needs a space or the end after it, so the stop inside "3.14" does not end a
            // sentence.
            if (endsSentence(cp[k]) && (k + 1 == n || cp[k + 1] == U' ')) {
                j = k + 1;
                break;
            }
        }
        while (i < j) {
            size_t a = std::min(i + size_t(kChunkLimit), j);
            if (a < j) {
                std::optional<size_t> cut;
                // A clause mark wins even when a space lies nearer the limit. The condition
                // compares before it decrements, so the unsigned index goes from a - 1 down to i
                // and the loop ends properly when i is 0.
                for (size_t k = a; k-- > i;)
                    if (isClauseMark(cp[k])) {
                        cut = k + 1;
                        break;
                    }
                // The space just outside the window shows that the window ends on a whole word.
                if (!cut && cp[a] == U' ') cut = a;
                if (!cut)
                    for (size_t k = a; k-- > i;)
                        if (cp[k] == U' ') {
                            cut = k + 1;
                            break;
                        }
                if (!cut) throw AnswerSpeechFormatError("Word exceeds acoustic chunk limit");
                // The cut lies beyond i in each case, so the loop moves forward.
                a = *cut;
            }
            size_t end = a;
            while (end > i && cp[end - 1] == U' ') --end;
            if (end > i) chunks.emplace_back(cp.begin() + i, cp.begin() + end);
            i = a;
            while (i < j && cp[i] == U' ') ++i;
        }
    }
    return chunks;
}

}  // namespace answer_speech
