/*
 * Turns an English answer into phoneme chunks, one line of text at a time. phonemize spells
 * numbers as words, reduces typographic quotes and dashes to ASCII, then walks the code points,
 * gathering a word until a pause mark or separator ends it. Each finished word goes to resolve,
 * which tries the lexicon first, then splits at hyphens, then spells letter by letter, and last
 * asks the word model. The finished line is checked against the voice's symbols and cut into
 * chunks. Per-request state lives in Call, so the front end itself stays unchanged.
 */
#include "features/read_aloud/orvane_english_frontend.h"

#include "features/read_aloud/answer_speech_text.h"
#include "features/read_aloud/orvane_errors.h"
#include "features/read_aloud/orvane_number_normalizer.h"

#include <QStringList>

namespace orvane {

namespace {

// Counted in UTF-16 units, as QString::size() does, so a character outside the basic plane counts
// twice.
constexpr qsizetype kMaxAnswerUnits = 65536;
const char *const kDigitWords[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

bool isAsciiLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

QHash<QString, QString> readGroup(const nlohmann::ordered_json &json, const char *name) {
    if (!json.is_object() || !json.contains(name) || !json[name].is_object()) throw OrvaneFormatError("Missing Apple lexicon group");
    QHash<QString, QString> out;
    for (const auto &[key, value] : json[name].items()) {
        const QString word = QString::fromStdString(key);
        if (!value.is_array() || value.empty()) throw OrvaneFormatError("Invalid Apple lexicon entry", word);
        QString phones;
        for (const auto &symbol : value) {
            if (!symbol.is_string()) throw OrvaneFormatError("Invalid Apple lexicon entry", word);
            const QString text = QString::fromStdString(symbol.get<std::string>());
            // Counted in code points, so a symbol stored as a surrogate pair still passes as one.
            if (text.toUcs4().size() != 1) throw OrvaneFormatError("Invalid Apple lexicon entry", word);
            phones += text;
        }
        out.insert(word, phones);
    }
    return out;
}

bool isSeparator(char32_t c) {
    switch (c) {
    case U' ': case U'\t': case U'\r': case U'\n': case U'"': case U'\u201c': case U'\u201d':
    case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'`': return true;
    default: return false;
    }
}

bool isPause(char32_t c) {
    switch (c) {
    case U'.': case U',': case U'!': case U'?': case U';': case U':': case U'\u2026': return true;
    default: return false;
    }
}

bool isWordChar(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'; }

}  // namespace

AppleLexicon::AppleLexicon(const nlohmann::ordered_json &json) : caseSensitive_(readGroup(json, "caseSensitive")), lower_(readGroup(json, "lower")) {}

// The exact spelling wins, so a capitalised entry can sound different from its lower-case twin.
// Only the query is lower-cased, not the keys, so an entry in the "lower" group is found only if
// its key is already in lower case.
std::optional<std::pair<QString, QString>> AppleLexicon::lookup(const QString &word) const {
    if (auto it = caseSensitive_.constFind(word); it != caseSensitive_.constEnd()) return std::pair(*it, QStringLiteral("caseSensitive"));
    if (auto it = lower_.constFind(word.toLower()); it != lower_.constEnd()) return std::pair(*it, QStringLiteral("lower"));
    return std::nullopt;
}

// Lives for one phonemize call and holds the caller's callback by reference.
struct EnglishFrontend::Call {
    const std::function<bool()> &isCancelled;
    int resolved = 0;  // the words resolved during the call
};

QString EnglishFrontend::resolve(const QString &word, Call &call) const {
    if (call.isCancelled && call.isCancelled()) throw OrvaneStateError("Speech request cancelled");
    // The whole word is tried before any splitting, so an entry that contains a hyphen beats its
    // parts.
    if (const auto hit = lexicon_.lookup(word)) {
        ++call.resolved;
        return hit->first;
    }
    if (word.contains(u'-')) {
        QStringList phones;
        // The parts hold no hyphen, so the recursion goes one level deep. Each part adds to the
        // resolved count itself: "well-known" without an entry of its own counts as two words. A
        // word of hyphens alone has no parts and throws.
        for (const QString &part : word.split(u'-', Qt::SkipEmptyParts)) phones << resolve(part, call);
        if (phones.isEmpty()) throw OrvaneFormatError("No speakable word", word);
        return phones.join(u' ');
    }
    const QList<uint> points = word.toUcs4();
    // A single capital does not count as an abbreviation and goes on to the word model if the
    // lexicon lacks it.
    bool allCapitals = points.size() >= 2;
    bool hasDigit = false;
    bool alnumOnly = true;
    bool lettersAndApostrophes = true;
    for (uint c : points) {
        allCapitals = allCapitals && c >= U'A' && c <= U'Z';
        hasDigit = hasDigit || isAsciiDigit(c);
        alnumOnly = alnumOnly && (isAsciiLetter(c) || isAsciiDigit(c));
        lettersAndApostrophes = lettersAndApostrophes && (isAsciiLetter(c) || c == U'\'');
    }
    QString phones;
    // "USB" is spelled U, S, B and "B2" is spelled B, two. An apostrophe clears allCapitals, so
    // "DON'T" goes to the word model in lower case, while "B2's" has a digit and throws.
    if (allCapitals || hasDigit) {
        if (!alnumOnly) throw OrvaneFormatError("Unsupported spelling token", word);
        QStringList spelled;
        for (uint c : points) {
            // The lexicon must therefore hold the ten digit words and the single letters; a gap
            // fails the whole request.
            const QString key = isAsciiDigit(c) ? QString::fromLatin1(kDigitWords[c - U'0']) : QString(QChar(c)).toUpper();
            const auto hit = lexicon_.lookup(key);
            if (!hit) throw OrvaneFormatError("Missing spelling pronunciation", key);
            spelled << hit->first;
        }
        phones = spelled.join(u' ');
    } else {
        if (points.size() > 62 || !lettersAndApostrophes) throw OrvaneFormatError("Unsupported English word", word);
        phones = g2p_(word.toLower());
    }
    if (phones.isEmpty()) throw OrvaneFormatError("Empty pronunciation", word);
    ++call.resolved;
    return phones;
}

FrontendResult EnglishFrontend::phonemize(const QString &input, const std::function<bool()> &isCancelled) const {
    if (input.size() > kMaxAnswerUnits) throw OrvaneFormatError("Answer exceeds supported length");
    // Numbers spelled line by line; runs of line breaks become one.
    const EnglishNumberNormalizer normalizer;
    QStringList lines;
    QString current;
    bool inBreak = false;
    for (QChar c : input) {
        if (c == u'\r' || c == u'\n') {
            // Only the first character of a run of breaks closes a line, so "\r\n" and blank lines
            // give one break.
            if (!inBreak) lines << normalizer.normalize(current);
            current.clear();
            inBreak = true;
            continue;
        }
        inBreak = false;
        current += c;
    }
    lines << normalizer.normalize(current);
    QString text = lines.join(u'\n');
    // Must run before the dash pass and the word walk, which know only the ASCII forms: "it’s" has
    // to become "it's" to match the lexicon and the apostrophe test in resolve.
    text.replace(u'\u2019', u'\'').replace(u'\u2018', u'\'').replace(u'\u02bc', u'\'').replace(u'\u2013', u'-').replace(u'\u2014', u'-');
    // A free-standing dash is a pause; a hyphen inside a word stays.
    QString dashed;
    dashed.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != u'-') {
            dashed += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end] == u'-') ++end;
        // Both sides are judged on the source text around the whole run: "yes - no" becomes "yes ,
        // no", "well-known" keeps its hyphen, and "word- " keeps it too because one side touches a
        // word.
        const bool freeBefore = i == 0 || !isWordChar(text[i - 1]);
        const bool freeAfter = end == text.size() || !isWordChar(text[end]);
        if (freeBefore && freeAfter) dashed += u',';
        else dashed += text.mid(i, end - i);
        i = end;
    }

    Call call{isCancelled};
    std::vector<std::vector<char32_t>> chunks;
    QString word;
    QString line;
    auto flush = [&] {
        if (word.isEmpty()) return;
        const QString taken = word;
        word.clear();
        line += resolve(taken, call);
    };
    auto finishLine = [&] {
        const QString trimmed = line.trimmed();
        line.clear();
        std::vector<char32_t> points;
        // These two replacements come before the symbol check, so the check sees what the voice
        // will get.
        for (uint c : trimmed.toUcs4()) points.push_back(c == U'\u027e' ? U'T' : c == U'\u0294' ? U't' : char32_t(c));
        if (points.empty()) return;
        for (char32_t c : points)
            if (!symbols_.count(c)) throw OrvaneFormatError("Unsupported Kokoro pronunciation");
        // Chunks are cut per line, so none spans a line break.
        for (auto &chunk : answer_speech::answerSpeechChunks(points)) chunks.push_back(std::move(chunk));
    };
    for (uint c : dashed.toUcs4()) {
        if (isPause(c)) {
            // The pending word has to be written first, or the mark would come before the word it
            // follows.
            flush();
            line += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        } else if (!isSeparator(c)) {
            // Anything else joins the word, so a sign such as "&" is refused later by resolve
            // instead of being dropped.
            word += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        } else {
            flush();
            if (c == U'\r' || c == U'\n') finishLine();
            else if (!line.isEmpty() && !line.endsWith(u' ')) line += u' ';
        }
    }
    flush();
    finishLine();
    // Text of pause marks alone does give chunks, so the word count is tested as well.
    if (call.resolved == 0 || chunks.empty()) throw OrvaneFormatError("No speakable words");
    return FrontendResult{std::move(chunks)};
}

}  // namespace orvane
