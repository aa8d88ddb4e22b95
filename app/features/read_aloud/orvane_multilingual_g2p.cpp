/*
 * Turns a French, Spanish or Hindi sentence into phonemes and keeps the punctuation around its
 * words. phonemize cleans the text, splits it at white space, strips each word to a core and cuts
 * the core into digit runs and other runs. Digit runs are read out at once through the number
 * tables; the others are looked up in the lexicon with their neighbouring letters, and those it
 * lacks go to the network in batches. Segments refer to lookups by index, so the output is put
 * together only after the last batch has filled them in.
 */
#include "features/read_aloud/orvane_multilingual_g2p.h"

#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_errors.h"

#include <QStringList>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;
using Points = std::vector<char32_t>;

constexpr qsizetype kMaxAnswerUnits = 65536;
// Also the longest stretch of network work between two cancellation checks, counted in words.
constexpr std::size_t kBatch = 64;

Points pointsOf(const QString &s) {
    Points out;
    for (uint c : s.toUcs4()) out.push_back(char32_t(c));
    return out;
}
QString textOf(const Points &p) { return QString::fromUcs4(p.data(), qsizetype(p.size())); }
QString textOf(char32_t c) { return QString::fromUcs4(&c, 1); }

// ASCII digits only; phonemize maps Devanagari digits to these before anything calls it.
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }


bool isZeroWidth(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; }

// Combining marks are not edges, so a vowel sign at the end of a Hindi word stays in its core.
bool isEdge(char32_t c) {
    if (isZeroWidth(c)) return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector: case QChar::Punctuation_Dash: case QChar::Punctuation_Open: case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote: case QChar::Punctuation_FinalQuote: case QChar::Punctuation_Other:
    case QChar::Symbol_Math: case QChar::Symbol_Currency: case QChar::Symbol_Modifier: case QChar::Symbol_Other:
    case QChar::Separator_Space: case QChar::Separator_Line: case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

bool isLetterOrNumber(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase: case QChar::Letter_Modifier:
    case QChar::Letter_Other: case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other: return true;
    default: return false;
    }
}

// Marks do not count, so a run made only of combining signs has nothing to pronounce.
bool hasLetterOrNumber(const Points &p) {
    for (char32_t c : p)
        if (isLetterOrNumber(c)) return true;
    return false;
}

// The code points between the leading and trailing ones for which `test` holds.
std::pair<std::size_t, std::size_t> stripRange(const Points &p, const std::function<bool(char32_t)> &test) {
    // When every code point passes the test, both ends meet at p.size() and the range is empty.
    std::size_t begin = 0, end = p.size();
    while (begin < end && test(p[begin])) ++begin;
    while (end > begin && test(p[end - 1])) --end;
    return {begin, end};
}

char32_t lowerOf(char32_t c) { return char32_t(QChar::toLower(c)); }

bool isWordChar(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || isDigit(c) || c == U'_'; }

// The result refers into `parent`, so it is valid only as long as that JSON value is.
const Json &object(const Json &parent, const char *key) {
    if (!parent.is_object() || !parent.contains(key) || !parent[key].is_object()) throw OrvaneTypeError("Multilingual data without a needed map");
    return parent[key];
}

// Any language but French and Spanish gets the Hindi word, which holds because phonemize has
// already refused all others.
QString percentWord(const QString &language) {
    if (language == u"fr") return QStringLiteral("pour cent");
    if (language == u"es") return QStringLiteral("por ciento");
    return QStringLiteral("\u092a\u094d\u0930\u0924\u093f\u0936\u0924");
}

struct Part {
    bool resolved = false;
    QString text;  // phonemes, or the index of the lookup
};
// Without parts, `prefix` holds the whole word, which is written out as it stands. With parts,
// prefix and suffix are the punctuation stripped from either side of the core.
struct Segment {
    QString prefix;
    std::vector<Part> parts;
    bool hasParts = false;
    QString suffix;
};

}  // namespace

OrvaneMultilingualG2p::OrvaneMultilingualG2p(QByteArray networkBytes, Json config, QString expectedSourceSha256)
    : config_(std::move(config)), network_(std::move(networkBytes), std::move(expectedSourceSha256)) {
    auto bad = [] { throw OrvaneFormatError("Invalid Orvane multilingual vocabulary"); };
    if (!config_.is_object() || !config_.contains("vocab") || !config_["vocab"].is_object()) bad();
    const Json &vocab = config_["vocab"];
    // The position in each list is the id the network uses, so the counts are fixed and the order
    // matters. A symbol listed twice in "in" keeps its later id.
    if (!vocab.contains("in") || !vocab["in"].is_array() || vocab["in"].size() != 904) bad();
    if (!vocab.contains("out") || !vocab["out"].is_array() || vocab["out"].size() != 109) bad();
    int index = 0;
    for (const Json &s : vocab["in"]) {
        if (!s.is_string()) bad();
        inputIds_.insert(QString::fromStdString(s.get<std::string>()), index++);
    }
    // symbol() falls back on "<unk>" and predict() builds its input around the other markers, so
    // their presence is settled here once.
    for (const char *required : {"<unk>", "<s1>", "<s2>", "<hi>", "<fr>", "<es>"})
        if (!inputIds_.contains(QString::fromLatin1(required))) bad();
    for (const Json &s : vocab["out"]) {
        if (!s.is_string()) bad();
        outputs_.push_back(QString::fromStdString(s.get<std::string>()));
    }
}

int OrvaneMultilingualG2p::symbol(const QString &s) const { return inputIds_.value(s, inputIds_.value(QStringLiteral("<unk>"))); }

// Returns one phoneme string per request, in request order, which the caller relies on to put
// results back in place.
std::vector<QString> OrvaneMultilingualG2p::predict(const std::vector<Request> &requests) const {
    if (requests.empty()) return {};
    std::vector<std::vector<int>> lists;
    for (const Request &r : requests) {
        // The layout is language, letter before, "<s1>", the word's letters, "<s2>", letter after.
        // A neighbour of "#" stands for no adjoining word.
        std::vector<int> ids{symbol(u'<' + r.language + u'>'), symbol(r.before), symbol(QStringLiteral("<s1>"))};
        const Points word = pointsOf(r.word.toLower());
        // Letters past the sixtieth are dropped, so a list never has more than 65 ids.
        for (std::size_t i = 0; i < word.size() && i < 60; ++i) ids.push_back(symbol(textOf(word[i])));
        ids.push_back(symbol(QStringLiteral("<s2>")));
        ids.push_back(symbol(r.after));
        lists.push_back(std::move(ids));
    }
    std::vector<QString> out;
    for (const std::vector<int> &ids : network_.predict(lists)) {
        QString phones;
        int previous = 0;
        for (int id : ids) {
            // Id 0 is the blank and a repeated id is one sound held on. As `previous` also takes
            // the blank, 5 5 0 5 gives symbol 5 twice, while 5 5 5 gives it once.
            if (id != 0 && id != previous && id < int(outputs_.size())) phones += outputs_[std::size_t(id)];
            previous = id;
        }
        out.push_back(phones);
    }
    return out;
}

// Keys are number strings such as "67" or names such as "thousand". A missing key throws, so a gap
// in the tables fails the request instead of dropping a word.
QString OrvaneMultilingualG2p::table(const QString &language, const QString &key) const {
    const Json &numbers = object(object(config_, "numbers"), language.toStdString().c_str());
    const std::string k = key.toStdString();
    if (!numbers.contains(k) || !numbers[k].is_string()) throw OrvaneTypeError("Missing number word");
    return QString::fromStdString(numbers[k].get<std::string>());
}

// Breaks n into the pieces the language has words for, largest first, calling itself for the count
// in front of a scale word. `top` is true only for the outermost call.
std::vector<QString> OrvaneMultilingualG2p::read(quint64 n, const QString &language, bool top) const {
    std::vector<QString> words;
    auto t = [&](const QString &key) { return table(language, key); };
    auto append = [&words](const std::vector<QString> &more) { words.insert(words.end(), more.begin(), more.end()); };
    if (language == u"hi") {
        if (n < 100) return {t(QString::number(n))};
        // Hindi groups by crore, lakh and thousand: 1234567 reads as 12 lakh, 34 thousand, 500,
        // 67. Every value below 100 has its own table entry, zero included.
        const std::pair<quint64, const char *> scales[] = {{10'000'000, "crore"}, {100'000, "lakh"}, {1'000, "thousand"}};
        for (const auto &[value, name] : scales)
            if (n >= value) {
                append(read(n / value, language, false));
                words.push_back(t(QString::fromLatin1(name)));
                n %= value;
            }
        if (n > 99) {
            words.push_back(t(QString::number(n / 100 * 100)));
            n %= 100;
        }
        // A zero remainder is silent here; zero itself has already returned above.
        if (n != 0) words.push_back(t(QString::number(n)));
        return words;
    }
    if (language == u"fr") {
        const std::tuple<quint64, const char *, const char *> scales[] = {{1'000'000'000, "milliard", "milliards"},
                                                                           {1'000'000, "million", "millions"}};
        for (const auto &[value, singular, plural] : scales)
            if (n >= value) {
                const quint64 q = n / value;
                // One million is said with "one" and the singular scale word, two million with the
                // table's 2 and the plural.
                if (q == 1) words.push_back(QStringLiteral("\u0153\u0303"));
                else append(read(q, language, false));
                words.push_back(t(QString::fromLatin1(q == 1 ? singular : plural)));
                n %= value;
            }
        if (n > 999) {
            const quint64 q = n / 1000;
            // 1000 is the bare word for thousand, with no "one" before it; 2000 reads as 2,
            // thousand.
            if (q != 1) append(read(q, language, false));
            words.push_back(t(QStringLiteral("thousand")));
            n %= 1000;
        }
        if (n > 99) {
            words.push_back(t(QString::number(n / 100 * 100)));
            n %= 100;
        }
        // `words` is empty only if n was 0 from the start, so 0 is spoken but the zero remainder
        // of 200 is not.
        if (n != 0 || words.empty()) words.push_back(t(QString::number(n)));
        // Primary and secondary stress marks stay only on the last word, so a French number is
        // stressed as one group. Inner calls leave this to the outermost one, which sees all the
        // words.
        if (top)
            for (std::size_t i = 0; i + 1 < words.size(); ++i) words[i].remove(u'\u02c8').remove(u'\u02cc');
        return words;
    }
    // "es"
    if (n > 999'999) {
        const quint64 q = n / 1'000'000;
        // The entry for one million stands alone, with no separate word for "one".
        if (q == 1) words.push_back(t(QStringLiteral("mill\u00f3n")));
        else {
            append(read(q, language, false));
            words.push_back(t(QStringLiteral("millones")));
        }
        n %= 1'000'000;
    }
    if (n > 999) {
        const quint64 q = n / 1000;
        if (q != 1) {
            std::vector<QString> thousands = read(q, language, false);
            // Before thousand, a count ending in one loses its final o: 21000 and 31000 are
            // shortened this way, while 11000 is not because 11 has a word of its own.
            if (q % 10 == 1 && q % 100 != 11 && !thousands.empty() && thousands.back().endsWith(u'o')) thousands.back().chop(1);
            append(thousands);
        }
        words.push_back(t(QStringLiteral("thousand")));
        n %= 1000;
    }
    if (n > 99) {
        const quint64 h = n / 100 * 100, r = n % 100;
        // Exactly 100 and 100 with a remainder have different words: 100 uses the key "100", 105
        // uses "100+" followed by "5".
        words.push_back(h == 100 && r != 0 ? t(QStringLiteral("100+")) : t(QString::number(h)));
        n = r;
    }
    if (n != 0 || words.empty()) words.push_back(t(QString::number(n)));
    return words;
}

// Joins the words of n with spaces. For Spanish it also softens the first consonant of each word
// according to the sound before it, starting from `before`.
QString OrvaneMultilingualG2p::number(quint64 n, const QString &language, const QString &before) const {
    std::vector<QString> words = read(n, language, true);
    if (language == u"es") {
        QString context = before;
        for (QString &word : words) {
            Points p = pointsOf(word);
            // A leading stress mark is stepped over, so the test looks at the consonant behind it.
            const std::size_t s = !p.empty() && (p[0] == U'\u02c8' || p[0] == U'\u02cc') ? 1 : 0;
            if (s < p.size()) {
                const char32_t first = p[s];
                const char32_t c = context.isEmpty() ? U'#' : pointsOf(context).back();
                // b, d and ɡ stay hard at the start, where the context is "#", and after a nasal;
                // d also stays hard after l. Elsewhere they become β, ð and ɣ, so a d after a
                // vowel turns into ð.
                const bool softens = c != U'#' && c != U'n' && c != U'm' && c != U'\u0272' && c != U'\u014b' && !(first == U'd' && c == U'l');
                if (softens && first == U'b') p[s] = U'\u03b2';
                else if (softens && first == U'd') p[s] = U'\u00f0';
                else if (softens && first == U'\u0261') p[s] = U'\u0263';
                word = textOf(p);
            }
            const Points adjusted = pointsOf(word);
            // The last sound of this word is the context of the next; an empty word passes the
            // earlier context on.
            context = adjusted.empty() ? context : textOf(adjusted.back());
        }
    }
    QStringList joined;
    for (const QString &w : words) joined << w;
    return joined.join(u' ');
}

QString OrvaneMultilingualG2p::phonemize(const QString &sentence, const QString &language, const std::function<bool()> &isCancelled) const {
    if (language != u"fr" && language != u"es" && language != u"hi") throw OrvaneArgumentError("language");
    if (sentence.size() > kMaxAnswerUnits) throw OrvaneFormatError("Answer exceeds supported length");
    // An empty callback is allowed and means the request cannot be cancelled.
    auto cancelled = [&] {
        if (isCancelled && isCancelled()) throw OrvaneStateError("Speech request cancelled");
    };

    // Clean the text.
    Points text;
    for (char32_t c : pointsOf(normalize(sentence))) {
        // Devanagari digits become ASCII first, since the digit grouping, percent and
        // run-splitting steps below recognise no others.
        if (c >= 0x0966 && c <= 0x096F) c = U'0' + (c - 0x0966);
        else if (c == U'\u00ab') c = U'\u201c';
        else if (c == U'\u00bb') c = U'\u201d';
        if (isZeroWidth(c)) continue;
        text.push_back(c);
    }
    {
        Points spaced;
        for (std::size_t i = 0; i < text.size(); ++i) {
            spaced.push_back(text[i]);
            // A danda or double danda written tight against the next word gets a space, or the two
            // sentences would be taken as one word.
            if ((text[i] == U'\u0964' || text[i] == U'\u0965') && i + 1 < text.size() && !isPatternSpace(text[i + 1])) spaced.push_back(U' ');
        }
        text = std::move(spaced);
    }
    if (language == u"fr") {
        Points joined;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            // A space is dropped only between a digit and exactly three digits: "1 234 567"
            // becomes "1234567", while "12 3456" keeps its space. Looking at `text` and not at
            // `joined` lets each space of a long number be judged on its own.
            const bool groupSpace = (c == U' ' || c == U'\u00a0' || c == U'\u202f') && i > 0 && isDigit(text[i - 1]) && i + 3 < text.size() + 0 &&
                                    isDigit(text[i + 1]) && isDigit(text[i + 2]) && isDigit(text[i + 3]) &&
                                    (i + 4 == text.size() || !isWordChar(text[i + 4]));
            if (!groupSpace) joined.push_back(c);
        }
        text = std::move(joined);
    }
    {
        Points percent;
        const Points word = pointsOf(percentWord(language));
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (isDigit(text[i])) {
                std::size_t j = i + 1;
                // One space between the number and the sign is accepted, so "50%" and "50 %" both
                // become "50 pour cent" in French.
                if (j < text.size() && isPatternSpace(text[j]) && j + 1 < text.size() && text[j + 1] == U'%') ++j;
                if (j < text.size() && text[j] == U'%') {
                    percent.push_back(text[i]);
                    percent.push_back(U' ');
                    percent.insert(percent.end(), word.begin(), word.end());
                    // Skips the optional space and the sign; the loop's own increment then moves
                    // past the sign.
                    i = j;
                    continue;
                }
            }
            percent.push_back(text[i]);
        }
        text = std::move(percent);
    }

    // Words and their cores.
    std::vector<Points> words;
    {
        Points current;
        for (char32_t c : text) {
            // The line and paragraph separators are tested by number beside the white-space test,
            // so they too end a word.
            if (isPatternSpace(c) || c == 0x2028 || c == 0x2029) {
                if (!current.empty()) words.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) words.push_back(std::move(current));
    }
    struct Core {
        bool present = false;
        std::size_t begin = 0, end = 0;
    };
    std::vector<Core> cores;
    for (const Points &w : words) {
        const auto [b, e] = stripRange(w, isEdge);
        Core core{false, b, e};
        // A word made only of punctuation or symbols has no core and later passes through without
        // being pronounced.
        core.present = e > b && hasLetterOrNumber(Points(w.begin() + std::ptrdiff_t(b), w.begin() + std::ptrdiff_t(e)));
        cores.push_back(core);
    }

    const Json &lexicon = object(object(config_, "lexicon"), language.toStdString().c_str());
    const Json &contextual = object(lexicon, "c");
    const Json &plain = object(lexicon, "w");
    std::vector<std::optional<QString>> lookups;
    std::vector<Request> requests;
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Points &w = words[i];
        const Core &core = cores[i];
        Segment segment;
        // Such a word still takes its place in `segments`, which keeps the output in sentence
        // order.
        if (!core.present) {
            segment.prefix = textOf(w);
            segments.push_back(std::move(segment));
            continue;
        }
        segment.hasParts = true;
        segment.prefix = textOf(Points(w.begin(), w.begin() + std::ptrdiff_t(core.begin)));
        segment.suffix = textOf(Points(w.begin() + std::ptrdiff_t(core.end), w.end()));
        const Points coreText(w.begin() + std::ptrdiff_t(core.begin), w.begin() + std::ptrdiff_t(core.end));
        QString before = QStringLiteral("#");
        // A neighbour counts only if no punctuation lies between: in "les amis" the word "amis"
        // has "s" before it, in "les, amis" it has "#".
        if (i > 0 && core.begin == 0 && cores[i - 1].present && cores[i - 1].end == words[i - 1].size())
            before = textOf(lowerOf(words[i - 1][cores[i - 1].end - 1]));
        QString after = QStringLiteral("#");
        if (i + 1 < words.size() && core.end == w.size() && cores[i + 1].present && cores[i + 1].begin == 0)
            after = textOf(lowerOf(words[i + 1][0]));

        // Runs of digits and of other characters.
        std::vector<std::pair<bool, QString>> runs;
        for (std::size_t k = 0; k < coreText.size();) {
            const bool digits = isDigit(coreText[k]);
            std::size_t end = k;
            while (end < coreText.size() && isDigit(coreText[end]) == digits) ++end;
            Points run(coreText.begin() + std::ptrdiff_t(k), coreText.begin() + std::ptrdiff_t(end));
            k = end;
            if (!digits) {
                static const QString marks = QStringLiteral("-.,/:");
                // Joining marks at the ends of a run are dropped, so "covid-19" gives "covid" and
                // 19, and the point in "3.5" disappears, leaving 3 and 5. Marks inside a run stay.
                const auto [b, e] = stripRange(run, [](char32_t c) { return c < 0x80 && marks.contains(QChar(c)); });
                run = Points(run.begin() + std::ptrdiff_t(b), run.begin() + std::ptrdiff_t(e));
                if (!hasLetterOrNumber(run)) continue;
            }
            runs.emplace_back(digits, textOf(run));
        }
        for (const auto &[digits, run] : runs) {
            const QString runBefore = run == runs.front().second ? before : QStringLiteral("#");
            const QString runAfter = run == runs.back().second ? after : QStringLiteral("#");
            if (digits) {
                QString phones;
                // Ten or more digits, as in a phone number, are read one by one. Shorter runs are
                // read as a number, which at nine digits at most fits easily into 64 bits.
                if (run.size() >= 10) {
                    QStringList each;
                    for (QChar d : run) each << number(quint64(d.unicode() - u'0'), language);
                    phones = each.join(u' ');
                } else {
                    phones = number(run.toULongLong(), language, runBefore);
                }
                segment.parts.push_back({true, phones});
                continue;
            }
            std::optional<QString> found;
            const std::string key = (run + u'\t' + runBefore + u'\t' + runAfter).toStdString();
            // The entry for this word between these exact neighbours comes first; an empty one
            // counts as absent and leaves the choice to the plain map. Both maps are searched with
            // the word's case as written, while predict() lower-cases it.
            if (contextual.contains(key) && contextual[key].is_string() && !contextual[key].get<std::string>().empty())
                found = QString::fromStdString(contextual[key].get<std::string>());
            else if (plain.contains(run.toStdString()) && plain[run.toStdString()].is_string())
                found = QString::fromStdString(plain[run.toStdString()].get<std::string>());
            // The part keeps its index into `lookups`. `lookups` and `requests` grow together, so
            // one index serves both.
            segment.parts.push_back({false, QString::number(lookups.size())});
            lookups.push_back(found);
            requests.push_back({language, runBefore, run, runAfter});
        }
        segments.push_back(std::move(segment));
    }

    cancelled();
    std::vector<std::size_t> missing;
    for (std::size_t k = 0; k < lookups.size(); ++k)
        if (!lookups[k]) missing.push_back(k);
    // Only words the lexicon lacks reach the network, so a sentence it covers in full costs no
    // pass at all.
    for (std::size_t start = 0; start < missing.size(); start += kBatch) {
        cancelled();
        std::vector<Request> batch;
        for (std::size_t k = start; k < missing.size() && k < start + kBatch; ++k) batch.push_back(requests[missing[k]]);
        const std::vector<QString> predicted = predict(batch);
        // Entry k of the batch came from missing[start + k], so the answer goes back to the same
        // slot.
        for (std::size_t k = 0; k < predicted.size(); ++k) lookups[missing[start + k]] = predicted[k];
    }
    // Catches a cancellation that came during the last batch, before any output is built.
    cancelled();

    QStringList written;
    for (const Segment &segment : segments) {
        if (!segment.hasParts) {
            written << segment.prefix;
            continue;
        }
        QStringList phones;
        for (const Part &part : segment.parts) phones << (part.resolved ? part.text : lookups[std::size_t(part.text.toULongLong())].value_or(QString()));
        written << segment.prefix + phones.join(u' ') + segment.suffix;
    }
    // Words are joined by single spaces whatever white space stood between them, and every ASCII
    // hyphen is removed, including those in the punctuation carried over.
    return written.join(u' ').remove(u'-');
}

}  // namespace orvane
