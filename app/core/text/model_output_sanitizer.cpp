/*
 * Removes marked blocks, listed tags and LaTeX macros from text, and rewrites characters that have
 * a meaning in prompts. The streaming class has two states: outside a block it releases text up to
 * the next marker, inside one it discards text up to the end marker. pending_ holds what cannot be
 * decided yet, activeMarker_ is the state, and hasVisibleText_ tells whether leading whitespace is
 * still being dropped. Chunks must come in order, with close() last, because it releases or drops
 * what is held.
 */
#include "core/text/model_output_sanitizer.h"

#include <QRegularExpression>

#include "core/text/text_whitespace.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

const std::array<ReasoningBlockMarker, 2> &blockMarkers() {
    static const std::array<ReasoningBlockMarker, 2> markers{
        ReasoningBlockMarker{QStringLiteral("<think>"), QStringLiteral("</think>")},
        ReasoningBlockMarker{QStringLiteral("<|channel>thought"), QStringLiteral("<channel|>")}};
    return markers;
}

const QString kStrayEnd = QStringLiteral("</think>");

// blockMarker is empty for an end marker that no start marker opened; that marker is cut out alone
// and the text around it stays.
struct MarkerMatch {
    qsizetype matchIndex;
    QString markerText;
    std::optional<ReasoningBlockMarker> blockMarker;
};

// The earliest marker wins, so markers are handled in text order: in "a</think>b<think>c" the
// stray end at index 1 is taken before the start at index 10.
std::optional<MarkerMatch> findNextReasoningMarker(const QString &text) {
    std::optional<MarkerMatch> best;
    for (const ReasoningBlockMarker &m : blockMarkers()) {
        const qsizetype at = text.indexOf(m.startMarker);
        if (at >= 0 && (!best || at < best->matchIndex)) best = MarkerMatch{at, m.startMarker, m};
    }
    const qsizetype stray = text.indexOf(kStrayEnd);
    if (stray >= 0 && (!best || stray < best->matchIndex)) best = MarkerMatch{stray, kStrayEnd, std::nullopt};
    return best;
}

// Finds the longest tail of the text that could still grow into a marker: "x<th" gives "<th", and
// "x" gives an empty string.
QString trailingMarkerPrefix(const QString &text, const std::vector<QString> &markers) {
    qsizetype bestLength = 0;
    for (const QString &marker : markers) {
        // One less than the marker length, because both callers have already searched for complete
        // markers.
        const qsizetype maxLength = std::min(text.size(), marker.size() - 1);
        for (qsizetype length = 1; length <= maxLength; ++length)
            if (length > bestLength && marker.startsWith(QStringView(text).right(length))) bestLength = length;
    }
    return text.right(bestLength);
}

QString trimLeft(const QString &s) { return trimLeftWhitespace(s); }

}  // namespace

QString ReasoningStreamSanitizer::visibleText(QString piece) {
    if (piece.isEmpty()) return piece;
    // Leading whitespace is dropped up to the first visible character of the whole answer, across
    // chunks, so a piece of whitespace alone leaves the flag unset.
    if (!hasVisibleText_) {
        piece = trimLeft(piece);
        if (!piece.isEmpty()) hasVisibleText_ = true;
    }
    return piece;
}

// For the chunks "Hi <thi" and "nk>x</think>ok", the first call returns "Hi " and holds "<thi";
// the second completes the marker, discards "x" and returns "ok". A turn of the loop either
// removes a marker from pending_ and goes on, or ends the loop.
QString ReasoningStreamSanitizer::drain(bool flush) {
    QString out;
    while (!pending_.isEmpty()) {
        if (!activeMarker_) {
            if (auto match = findNextReasoningMarker(pending_)) {
                if (match->matchIndex > 0) out += visibleText(pending_.left(match->matchIndex));
                pending_.remove(0, match->matchIndex + match->markerText.size());
                // Empty for a stray end marker, which keeps the scan outside a block.
                activeMarker_ = match->blockMarker;
                continue;
            }
            // At the end a held prefix can no longer grow into a marker, so it is ordinary text.
            if (flush) {
                out += visibleText(pending_);
                pending_.clear();
                break;
            }
            // These are the start markers of blockMarkers() and the stray end. A marker added
            // there must be added here too, or its first part would be released when a chunk
            // boundary splits it.
            const QString hold = trailingMarkerPrefix(
                pending_, {QStringLiteral("<think>"), QStringLiteral("<|channel>thought"), QStringLiteral("</think>")});
            const QString before = pending_.left(pending_.size() - hold.size());
            if (!before.isEmpty()) out += visibleText(before);
            pending_ = hold;
            break;
        }
        const QString end = activeMarker_->endMarker;
        if (const qsizetype at = pending_.indexOf(end); at >= 0) {
            pending_.remove(0, at + end.size());
            activeMarker_.reset();
            continue;
        }
        // A block still open at the end is dropped with all its text.
        if (flush) {
            pending_.clear();
            activeMarker_.reset();
            break;
        }
        // Text inside the block is thrown away at once. Only a possible beginning of the end
        // marker is kept, so pending_ stays shorter than that marker.
        pending_ = trailingMarkerPrefix(pending_, {end});
        break;
    }
    return out;
}

QString ReasoningStreamSanitizer::addChunk(const QString &chunk) {
    if (chunk.isEmpty()) return {};
    // Every marker starts with '<': outside a block, with nothing held back, a chunk without one
    // is visible as it is (the usual streamed piece).
    if (!activeMarker_ && pending_.isEmpty() && !chunk.contains(QLatin1Char('<'))) return visibleText(chunk);
    pending_ += chunk;
    return drain(false);
}

QString ReasoningStreamSanitizer::close() {
    QString out = drain(true);
    pending_.clear();
    // drain() skips its loop when pending_ is empty, so a block opened by the very last characters
    // is still active here.
    activeMarker_.reset();
    return out;
}

QString stripReasoningBlocks(const QString &text) {
    if (text.isEmpty()) return text;
    ReasoningStreamSanitizer sanitizer;
    return trimLeft(sanitizer.addChunk(text) + sanitizer.close());
}

QString stripPromptTags(const QString &text) {
    // Every tag starts with '<': text without one (the usual streamed answer) skips the pattern.
    if (text.isEmpty() || !text.contains(QLatin1Char('<'))) return text;
    // Only the tags go; the text between them stays. Names are case-sensitive and may be followed
    // by spaces but not by attributes: "<task >" is removed, "<task id=1>" stays.
    static const QRegularExpression pattern(QStringLiteral(
        "</?(?:transcript|zuru_vuzeziza|vidi_darovude|user_message|user_question|task|conversation_history|user_context|"
        "topic_context_bundle|conversation_summary|recent_transcript|recent_verbatim_transcript|sample_response_format_[a-z])"
        "\\s*>|</?(?:start_of_turn|end_of_turn)\\s*>|<\\|(?:im_start|im_end)\\|>"));
    QString out = text;
    out.remove(pattern);
    return out;
}

namespace {

// Names stand without their backslash. latexPattern() is built from this table, so a new row is
// both matched and replaced.
const std::vector<std::pair<QString, QChar>> &latexTable() {
    static const std::vector<std::pair<QString, QChar>> table{
        {"longrightarrow", QChar(0x27F6)}, {"longleftarrow", QChar(0x27F5)}, {"Leftrightarrow", QChar(0x21D4)},
        {"leftrightarrow", QChar(0x2194)}, {"rightarrow", QChar(0x2192)},    {"leftarrow", QChar(0x2190)},
        {"Rightarrow", QChar(0x21D2)},     {"Leftarrow", QChar(0x21D0)},     {"implies", QChar(0x21D2)},
        {"mapsto", QChar(0x21A6)},         {"gets", QChar(0x2190)},          {"iff", QChar(0x21D4)},
        {"to", QChar(0x2192)},             {"approx", QChar(0x2248)},        {"equiv", QChar(0x2261)},
        {"leq", QChar(0x2264)},            {"geq", QChar(0x2265)},           {"neq", QChar(0x2260)},
        {"sim", QChar(0x223C)},            {"le", QChar(0x2264)},            {"ge", QChar(0x2265)},
        {"ne", QChar(0x2260)},             {"emptyset", QChar(0x2205)},      {"nexists", QChar(0x2204)},
        {"exists", QChar(0x2203)},         {"forall", QChar(0x2200)},        {"subseteq", QChar(0x2286)},
        {"supseteq", QChar(0x2287)},       {"subset", QChar(0x2282)},        {"supset", QChar(0x2283)},
        {"notin", QChar(0x2209)},          {"infty", QChar(0x221E)},         {"times", QChar(0x00D7)},
        {"cdot", QChar(0x00B7)},           {"div", QChar(0x00F7)},           {"pm", QChar(0x00B1)},
        {"mp", QChar(0x2213)},             {"in", QChar(0x2208)},            {"ldots", QChar(0x2026)},
        {"cdots", QChar(0x22EF)},          {"dots", QChar(0x2026)},
    };
    return table;
}

// Two forms match: a macro alone between math delimiters (group 1), which takes the delimiters
// with it, and a bare macro (group 2). A bare macro must not follow a letter, digit, colon, dot or
// backslash, which leaves a path such as C:\to alone, and must not run on into a letter, so \total
// is not read as \to. An empty {} after the name is swallowed in both forms.
const QRegularExpression &latexPattern() {
    static const QRegularExpression pattern = [] {
        std::vector<QString> names;
        for (const auto &[name, ch] : latexTable()) names.push_back(name);
        std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        QStringList list(names.begin(), names.end());
        const QString alternation = list.join(QLatin1Char('|'));
        return QRegularExpression(QStringLiteral("(?:\\$\\$|\\$|\\\\\\(|\\\\\\[)\\s*\\\\(") + alternation +
                                  QStringLiteral(")(?:\\{\\})?\\s*(?:\\$\\$|\\$|\\\\\\)|\\\\\\])|(?<![A-Za-z0-9:.\\\\])\\\\(") +
                                  alternation + QStringLiteral(")(?:\\{\\})?(?![A-Za-z])"));
    }();
    return pattern;
}

}  // namespace

QString normalizeLatexSymbols(const QString &text) {
    if (text.isEmpty() || !text.contains(QLatin1Char('\\'))) return text;
    QString out;
    qsizetype last = 0;
    auto it = latexPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // "$\to$" becomes the arrow alone through group 1, while "$x \to y$" matches as a bare
        // macro and keeps its dollar signs.
        const QString name = m.hasCaptured(1) ? m.captured(1) : m.captured(2);
        out += QStringView(text).mid(last, m.capturedStart() - last);
        for (const auto &[macro, ch] : latexTable())
            if (macro == name) {
                out += ch;
                break;
            }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString PromptSanitizer::sanitize(const QString &text, int maxLength) {
    QString out = trimWhitespace(text);
    if (out.isEmpty()) return out;
    if (out.size() > maxLength) {
        // The limit applies after trimming, so surrounding whitespace does not use it up; a
        // negative limit counts as 0 and gives an empty string.
        qsizetype cut = std::max(0, maxLength);
        // With a limit of 2, "a" followed by a two-unit emoji would end in half a character, so
        // the cut moves back to 1 and leaves "a".
        if (cut > 0 && out[cut - 1].isHighSurrogate()) --cut;
        if (cut <= 0) return {};
        out.truncate(cut);
    }
    // Each replacement keeps the length, one unit for one and three for three, so the limit still
    // holds afterwards.
    out.replace(QLatin1Char('<'), QChar(0xFE64));
    out.replace(QLatin1Char('>'), QChar(0xFE65));
    out.replace(QStringLiteral("```"), QString(3, QChar(0x02CB)));
    return out;
}
