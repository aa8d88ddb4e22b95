/*
 * Builds readable transcript text out of speaker turns or flat strings, and renumbers speakers.
 * Turns are merged first and only then given a blank line between sentences, so a sentence end at
 * the seam of two turns gets its break too; the labelled text is made from that result. The flat
 * path formats two strings apart from each other and picks a separator from the characters on both
 * sides of the seam. Both paths use the same helper for abbreviations and initials, and no state
 * is kept between calls.
 */
#include "core/transcript/transcript_turn_coalescer.h"

#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"

#include <array>
#include <string_view>

using namespace transcript_text;

namespace {

constexpr bool isLeadingPunctuation(char16_t c) {
    return c == u'.' || c == u',' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u')' || c == u']';
}

constexpr std::u16string_view kClosers = u"\"'”’」』）】》〉〕〗〙〛»";
constexpr bool isCloser(char16_t c) { return kClosers.find(c) != std::u16string_view::npos; }

constexpr bool isLatinSentenceMark(char16_t c) { return c == u'.' || c == u'!' || c == u'?' || c == u'…'; }
constexpr bool isWideSentenceMark(char16_t c) { return c == u'。' || c == u'！' || c == u'？'; }

constexpr std::array<std::u16string_view, 20> kAbbreviations{
    u"dr", u"dra", u"mr", u"mrs", u"ms", u"prof", u"profa", u"st", u"jr", u"sr",
    u"mme", u"mlle", u"sra", u"srta", u"hr", u"fr", u"vs", u"inc", u"ltd", u"co"};
// These hold a sentence together only before a digit: "No. 5" stays whole, while "no. Then" is
// broken.
constexpr std::array<std::u16string_view, 6> kNumberedAbbreviations{u"no", u"nr", u"fig", u"vol", u"ca", u"approx"};

// Whether the lower-case form of `word` is in `list` (all entries are short ASCII words).
template <size_t N>
bool isListedAbbreviation(QStringView word, const std::array<std::u16string_view, N> &list) {
    // Six is the length of the longest entry, "approx", and also the size of the buffer below. A
    // longer entry needs both raised, or it is never matched.
    if (word.size() > 6) return false;
    char16_t lower[6];
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = word[i].unicode();
        if (c >= 0x80) {
            // Rare: let the full lower-casing decide (it may change the length).
            const QString full = word.toString().toLower();
            const std::u16string_view w(reinterpret_cast<const char16_t *>(full.utf16()), size_t(full.size()));
            for (const auto &entry : list)
                if (entry == w) return true;
            return false;
        }
        lower[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    const std::u16string_view w(lower, size_t(word.size()));
    for (const auto &entry : list)
        if (entry == w) return true;
    return false;
}

bool isWideScript(char32_t cp) {
    return (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x20000 && cp <= 0x3134F) ||
           (cp >= 0xFF01 && cp <= 0xFF60);
}

bool isTrailingWordChar(char32_t cp) {
    return isLetter(cp) || (cp >= '0' && cp <= '9') || cp == U'\'' || cp == U'’' || cp == U'-';
}

// Steps shared by both sentence decisions once only "." or "…" ended the text before `runStart`:
// an initial, an abbreviation, or a numbered abbreviation before a digit keep the sentence going.
bool breaksAfterTrailingWord(QStringView text, qsizetype runStart, char16_t nextUnit) {
    qsizetype begin = runStart;
    while (begin > 0) {
        qsizetype cpStart = 0;
        const char32_t cp = codePointBefore(text, begin, &cpStart);
        if (!isTrailingWordChar(cp)) break;
        begin = cpStart;
    }
    if (begin == runStart) return true;
    const QStringView word = text.sliced(begin, runStart - begin);
    const char32_t first = codePointAt(word, 0);
    const qsizetype firstLen = first > 0xFFFF ? 2 : 1;
    // A lone letter is taken as an initial, as in "J. Smith". This also covers "e.g. Paris", since
    // the inner dot ends the walk back and leaves just "g" as the word.
    if (firstLen == word.size() && isLetter(first)) return false;
    if (isListedAbbreviation(word, kAbbreviations)) return false;
    if (nextUnit >= u'0' && nextUnit <= u'9' && isListedAbbreviation(word, kNumberedAbbreviations)) return false;
    return true;
}

// Needs next to be inside text and past the whitespace after the run. The tests go from strong to
// weak marks, and only a run of "." or "…" looks at the words around it.
bool shouldBreakAfter(QStringView text, qsizetype runStart, qsizetype runEnd, qsizetype next) {
    bool wide = false, loud = false;
    for (qsizetype i = runStart; i < runEnd; ++i) {
        const char16_t c = text[i].unicode();
        wide = wide || isWideSentenceMark(c);
        loud = loud || c == u'!' || c == u'?';
    }
    // A closer after a wide mark belongs to the same sentence, so "。」" is not torn apart.
    if (wide) return !isCloser(text[next].unicode());
    if (loud) return true;
    // A lower-case letter shows the sentence going on, as in "Well... maybe". "What? no" has
    // already returned true above.
    if (isLowercaseLetter(codePointAt(text, next))) return false;
    return breaksAfterTrailingWord(text, runStart, text[next].unicode());
}

bool shouldAttachToPrevious(QStringView b) {
    const char16_t first = b[0].unicode();
    if (isLeadingPunctuation(first)) return true;
    if (!isCloser(first)) return false;
    if (first != u'"' && first != u'\'') return true;
    // A straight quote directly before a word opens a quotation, so it is not attached. Directly
    // before punctuation, before a space or at the end it closes one and is attached.
    if (b.size() > 1 && !isTrimWhitespace(b[1].unicode())) return isLeadingPunctuation(b[1].unicode());
    return true;
}

bool shouldBreakBetweenParts(QStringView a, QStringView b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    // Closers are stepped over so that a part ending in a full stop and a quote is judged by the
    // full stop.
    qsizetype end = a.size();
    while (end > 0 && isCloser(a[end - 1].unicode())) --end;
    if (end == 0) return false;
    const char16_t last = a[end - 1].unicode();
    if (isWideSentenceMark(last) || last == u'!' || last == u'?' || last == u'…') return true;
    if (last != u'.') return false;
    if (isLowercaseLetter(codePointAt(b, 0))) return false;
    // "Dr." followed by "Smith" gives no break here, and the caller puts in a space instead.
    return breaksAfterTrailingWord(a, end - 1, b[0].unicode());
}

constexpr bool isPunctuationAfterSpace(char16_t c) { return c == u'.' || c == u',' || c == u')' || c == u']'; }

// Removes runs of spaces and tabs that stand directly before ".", ",", ")" or "]".
QString dropSpaceBeforePunctuation(const QString &text) {
    const qsizetype n = text.size();
    const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype first = -1;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if ((u[i] == u' ' || u[i] == u'\t') && isPunctuationAfterSpace(u[i + 1])) {
            first = i;
            break;
        }
    }
    if (first < 0) return text;  // the common case: shared, not copied
    while (first > 0 && (u[first - 1] == u' ' || u[first - 1] == u'\t')) --first;
    QString out;
    out.reserve(n);
    qsizetype copied = 0;  // text before this position is in `out` or dropped
    // Text is copied in stretches that end where a dropped run begins. For "a  ,b" first is 1 and
    // j is 3, so "a" is copied, copied becomes 3 and the tail adds ",b". A run at the end of the
    // text is kept.
    for (qsizetype i = first; i < n;) {
        if (u[i] != u' ' && u[i] != u'\t') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && (u[j] == u' ' || u[j] == u'\t')) ++j;
        if (j < n && isPunctuationAfterSpace(u[j])) {
            out.append(QStringView(text).sliced(copied, i - copied));
            copied = j;
        }
        i = j;
    }
    out.append(QStringView(text).sliced(copied));
    return out;
}

}  // namespace

// Both sides must be wide: "日本" and "語" join directly, but "日本" and "OK" get a space.
bool TranscriptTurnCoalescer::joinsWithoutWordSpace(QStringView left, QStringView right) {
    if (left.isEmpty() || right.isEmpty()) return false;
    return isWideScript(codePointBefore(left, left.size())) && isWideScript(codePointAt(right, 0));
}

TranscriptTurnList TranscriptTurnCoalescer::coalesce(const TranscriptTurnList &turns) {
    TranscriptTurnList out;
    for (const TranscriptTurn &turn : turns) {
        const QStringView text = trimmedView(turn.text);
        if (text.isEmpty()) continue;
        const auto startNew = [&] {
            TranscriptTurn t = turn;
            t.text = text.toString();
            if (t.isTimingGap) t.startTime = t.endTime = 0.0;
            out.push_back(std::move(t));
        };
        if (out.isEmpty()) {
            // Stray punctuation before any real text has no turn to attach to and is dropped; a
            // timing gap may come first.
            if (!turn.isTimingGap && !hasLetterOrNumber(text)) continue;
            startNew();
            continue;
        }
        TranscriptTurn &last = out.last();
        // A negative id does not count as a new speaker, so unlabelled text takes on the speaker
        // before it. The reverse is a change: id 0 after an unlabelled turn starts a new turn.
        const bool newSpeaker = turn.speakerId >= 0 && turn.speakerId != last.speakerId;
        if (newSpeaker || last.isUntimed() != turn.isUntimed() || last.isTimingGap != turn.isTimingGap) {
            startNew();
            continue;
        }
        const bool noSpace = last.text.isEmpty() || isLeadingPunctuation(text[0].unicode()) ||
                             joinsWithoutWordSpace(last.text, text);
        if (!noSpace) last.text.append(u' ');
        last.text.append(text);
        if (last.isTimingGap) last.startTime = 0.0;
        last.endTime = turn.isTimingGap ? 0.0 : turn.endTime;
        last.isTimingGap = turn.isTimingGap;
    }
    // Formatting waits for the merge because a mark at the very end of a text gets no break.
    // "Yes." and "Go on." formatted apart would end up with just a space between them.
    for (TranscriptTurn &t : out) {
        t.text = formatSentenceBreaks(t.text);
        if (t.isTimingGap) t.startTime = t.endTime = 0.0;
    }
    return out;
}

QString TranscriptTurnCoalescer::toLabeledText(const TranscriptTurnList &turns) {
    const TranscriptTurnList coalesced = coalesce(turns);
    QString out;
    for (qsizetype i = 0; i < coalesced.size(); ++i) {
        const TranscriptTurn &t = coalesced[i];
        if (i > 0) out.append(u"\n\n");
        if (t.speakerId >= 0) {
            out.append(t.speakerName);
            out.append(u":\n");
        }
        out.append(t.text);
    }
    return out;
}

QString TranscriptTurnCoalescer::toLabeledTextOr(const TranscriptTurnList &turns, const QString &fallback) {
    QString labeled = toLabeledText(turns);
    return labeled.isEmpty() ? formatSentenceBreaks(fallback) : labeled;
}

QString TranscriptTurnCoalescer::formatSentenceBreaks(const QString &input) {
    if (input.isEmpty()) return input;
    const QString text = dropSpaceBeforePunctuation(input);
    const QStringView s(text);
    const qsizetype n = s.size();
    QString out;
    // Text before this position is already in out. In "Hi. You" the run ends at 3 and next is 4:
    // "Hi." and a blank line are written, this becomes 4 and the tail adds "You".
    qsizetype paragraphStart = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i].unicode();
        qsizetype runEnd = i;
        bool matched = false;
        if (isLatinSentenceMark(c)) {
            while (runEnd < n && isLatinSentenceMark(s[runEnd].unicode())) ++runEnd;
            // The run must be followed by whitespace or the end, so "3.14" and "file.txt" are
            // passed over.
            matched = runEnd == n || isPatternWhitespace(s[runEnd].unicode());
        } else if (isWideSentenceMark(c)) {
            while (runEnd < n && isWideSentenceMark(s[runEnd].unicode())) ++runEnd;
            matched = true;
        } else {
            ++i;
            continue;
        }
        if (matched) {
            qsizetype next = runEnd;
            while (next < n && isTrimWhitespace(s[next].unicode())) ++next;
            if (next == n) break;
            if (shouldBreakAfter(s, i, runEnd, next)) {
                if (out.isEmpty()) out.reserve(n + 64);
                out.append(s.sliced(paragraphStart, runEnd - paragraphStart));
                out.append(u"\n\n");
                // Moving to next drops the old whitespace, so a blank line already there is
                // replaced, not doubled.
                paragraphStart = next;
            }
        }
        i = runEnd;
    }
    if (paragraphStart == 0) return text;  // no break: shared, not copied
    out.append(s.sliced(paragraphStart));
    return out;
}

QString TranscriptTurnCoalescer::joinPreformattedTranscriptParts(const QString &a, const QString &b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    QStringView at(a), bt(b);
    while (!at.isEmpty() && isTrimWhitespace(at.back().unicode())) at.chop(1);
    while (!bt.isEmpty() && isTrimWhitespace(bt.front().unicode())) bt = bt.sliced(1);
    QString separator;
    // Attaching is tested first, so a part that opens with a comma or a closing bracket does not
    // start a new paragraph after a full stop.
    if (at.isEmpty() || bt.isEmpty() || shouldAttachToPrevious(bt)) separator = QString();
    else if (shouldBreakBetweenParts(at, bt)) separator = QStringLiteral("\n\n");
    else separator = QStringLiteral(" ");
    return a + separator + b;
}

// The joined text starts with permanent and ends with temporary; the separator between them is in
// neither part.
FlatTranscriptParts TranscriptTurnCoalescer::formatFlatTranscriptParts(const QString &permanent,
                                                                       const QString &temporary) {
    FlatTranscriptParts parts;
    parts.permanent = formatSentenceBreaks(trimmed(permanent));
    parts.temporary = formatSentenceBreaks(trimmed(temporary));
    parts.joined = joinPreformattedTranscriptParts(parts.permanent, parts.temporary);
    return parts;
}

QHash<qint64, qint64> TranscriptTurnCoalescer::speakerRemapByAppearance(const TranscriptTurnList &turns) {
    QHash<qint64, qint64> map;
    // The map's size is read before the insert, which makes it the next free number: ids 7, 3, 7
    // turn 7 into 0 and 3 into 1.
    for (const auto &t : turns)
        if (t.speakerId >= 0 && !map.contains(t.speakerId)) map.insert(t.speakerId, map.size());
    return map;
}

namespace {
QString speakerLabelName(qint64 id) { return QStringLiteral("Speaker ") + QString::number(id + 1); }

TranscriptTurnList renumberWith(const TranscriptTurnList &turns, const QHash<qint64, qint64> &map) {
    TranscriptTurnList out;
    out.reserve(turns.size());
    for (const auto &t : turns) {
        if (t.speakerId < 0) {
            out.push_back(t);
            continue;
        }
        TranscriptTurn r = t;
        // The map must hold each non-negative id in turns. A missing id would yield 0 and be
        // merged with the first speaker without notice.
        r.speakerId = map.value(t.speakerId);
        r.speakerName = speakerLabelName(r.speakerId);
        out.push_back(std::move(r));
    }
    return out;
}
}  // namespace

TranscriptTurnList TranscriptTurnCoalescer::renumberByAppearance(const TranscriptTurnList &turns) {
    return renumberWith(turns, speakerRemapByAppearance(turns));
}

RenumberedLiveTranscript TranscriptTurnCoalescer::renumberLiveByAppearance(const TranscriptTurnList &turns,
                                                                           const QList<SpeakerSegment> &segments) {
    const auto map = speakerRemapByAppearance(turns);
    RenumberedLiveTranscript out;
    out.turns = renumberWith(turns, map);
    out.segments.reserve(segments.size());
    for (const auto &s : segments) {
        SpeakerSegment r = s;
        if (s.speakerId >= 0 && map.contains(s.speakerId)) {
            r.speakerId = map.value(s.speakerId);
            r.speakerName = speakerLabelName(r.speakerId);
        } else {
            // A speaker found only in the segments has no number in the turns, so the segment
            // becomes unlabelled rather than clash with a number in use.
            r.speakerId = -1;
            r.speakerName.clear();
        }
        out.segments.push_back(std::move(r));
    }
    return out;
}
