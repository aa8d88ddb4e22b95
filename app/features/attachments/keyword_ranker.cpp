/*
 * Splits text into folded tokens, picks the terms worth searching and ranks documents by BM25.
 * Index, query and scoring share foldForIndex and one token rule, and they must stay in step, or
 * terms stop matching the text. scoreStreamed reads the corpus twice: first for document
 * frequencies and the average length, then for scores, keeping the best `limit` in a heap.
 * TermCounter does the counting in both passes and avoids a string per token.
 */
#include "keyword_ranker.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The folding table: 45 lower-case letters and their replacements.
const QHash<char32_t, QString> &foldTable() {
    // The rows read (replacement, letters). One letter may become two, as "ß" becomes "ss".
    static const QHash<char32_t, QString> table = [] {
        QHash<char32_t, QString> t;
        const std::pair<const char *, const char *> rows[] = {
            {"a", "äàáâãåą"}, {"c", "çćč"}, {"e", "èéêëęě"}, {"i", "ìíîï"},   {"l", "ł"},  {"n", "ñń"},  {"o", "òóôõöø"}, {"r", "ř"},
            {"s", "śš"},      {"u", "ùúûüů"}, {"y", "ýÿ"},   {"z", "źżž"}, {"ss", "ß"}, {"oe", "œ"}, {"ae", "æ"},
        };
        for (const auto &[to, from] : rows)
            for (char32_t c : QString::fromUtf8(from).toUcs4()) t.insert(c, QString::fromLatin1(to));
        return t;
    }();
    return table;
}

}  // namespace

// "Über" becomes "uber" and "Straße" becomes "strasse". The result can be longer or shorter than
// the text, so positions in it don't carry over to the original.
QString KeywordRanker::foldForIndex(const QString &text) {
    const QHash<char32_t, QString> &table = foldTable();
    const qsizetype n = text.size();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    // The ASCII run at the start is written in place; the rest, if any, by code point.
    QString out(n, Qt::Uninitialized);
    char16_t *ascii = reinterpret_cast<char16_t *>(out.data());
    qsizetype i = 0;
    for (; i < n && in[i] < 0x80; ++i) {
        const char16_t u = in[i];
        ascii[i] = u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
    }
    if (i == n) return out;
    // Cuts off the tail that was never written; from here on the string grows by appending.
    out.truncate(i);
    out.reserve(n);
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {  // ASCII: lower case is all there is to it
            out += QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u);
            continue;
        }
        char32_t cp = u;
        // The inner ++i uses up the low half of the pair, so the loop doesn't see it again.
        if (QChar::isHighSurrogate(u) && i + 1 < n && text.at(i + 1).isLowSurrogate()) cp = QChar::surrogateToUcs4(u, text.at(++i).unicode());
        const char32_t lower = simpleLower(cp);
        // Combining marks are dropped: "e" followed by U+0301 folds to "e", just as the single
        // letter "é" does.
        if (lower >= 0x0300 && lower <= 0x036F) continue;
        const auto hit = table.constFind(lower);
        if (hit != table.constEnd()) {
            out += *hit;
        } else if (QChar::requiresSurrogates(lower)) {
            out += QChar(QChar::highSurrogate(lower));
            out += QChar(QChar::lowSurrogate(lower));
        } else {
            out += QChar(char16_t(lower));
        }
    }
    return out;
}

namespace {

// Calls visit(start, length) for every token of folded text: each run of letters and digits of two
// or more UTF-16 units, in text order.
template <typename Visit>
void forEachToken(const QString &folded, Visit &&visit) {
    const char16_t *const text = reinterpret_cast<const char16_t *>(folded.constData());
    const qsizetype n = folded.size();
    // -1 means that no token is open.
    qsizetype start = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i];
        char32_t cp = u;
        qsizetype width = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1])) {
            cp = QChar::surrogateToUcs4(u, text[i + 1]);
            width = 2;
        }
        // Upper-case ASCII is not accepted here, so unfolded text would be split at its capitals.
        const bool word = u < 0x80 ? ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) : QChar::isLetterOrNumber(cp);
        if (word) {
            if (start < 0) start = i;
        } else {
            if (start >= 0 && i - start >= 2) visit(start, i - start);
            start = -1;
        }
        i += width - 1;
    }
    // A token that runs to the end has no separator after it to close it.
    if (start >= 0 && n - start >= 2) visit(start, n - start);
}

// The asked terms, found by a token's characters in place: counting needs no string per token.
class TermCounter {
public:
    // Terms are taken as they are, so they must be folded already to match. A repeated term keeps
    // its first index. The views in `index_` stay valid while `terms_` grows, because the copied
    // QString shares its characters and moving it leaves them in place.
    template <typename Terms>
    explicit TermCounter(const Terms &terms) {
        for (const QString &t : terms) {
            const std::u16string_view view(reinterpret_cast<const char16_t *>(t.constData()), std::size_t(t.size()));
            if (index_.emplace(view, terms_.size()).second) terms_.push_back(t);
            if (!t.isEmpty()) maybe_.set(slot(t.front().unicode(), t.size()));
        }
        counts_.assign(terms_.size(), 0);
    }

    // `length` counts all tokens of the text, `frequencies` only the asked terms that occur. One
    // counter can serve many texts, as its counts are back at zero on return.
    TokenStats stats(const QString &text) {
        TokenStats stats;
        const char16_t *const in = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        if (!countAscii(in, n, stats)) {
            // A unit above ASCII: what was counted so far is dropped and the text folded whole.
            stats = TokenStats();
            for (const std::size_t i : seen_) counts_[i] = 0;
            seen_.clear();
            const QString folded = KeywordRanker::foldForIndex(text);
            const char16_t *const chars = reinterpret_cast<const char16_t *>(folded.constData());
            forEachToken(folded, [&](qsizetype start, qsizetype length) {
                ++stats.length;
                count(chars + start, length);
            });
        }
        // Only the counts that were touched are read and reset, so a long term list costs nothing
        // for a text that holds few of them.
        for (const std::size_t i : seen_) {
            stats.frequencies.insert(terms_[i], counts_[i]);
            counts_[i] = 0;
        }
        seen_.clear();
        return stats;
    }

private:
    // One token of folded text: counted when it is an asked term.
    void count(const char16_t *token, qsizetype length) {
        // Most tokens share neither first unit nor length with any term: no lookup for them.
        if (!maybe_.test(slot(token[0], length))) return;
        const auto found = index_.find(std::u16string_view(token, std::size_t(length)));
        // The old count is 0 only at the first occurrence, so an index enters `seen_` once per
        // text.
        if (found != index_.end() && counts_[found->second]++ == 0) seen_.push_back(found->second);
    }

    // ASCII text folds to its lower case and nothing else, so its tokens are the runs of ASCII
    // letters and digits: they are found in the text itself, and only a token that may be a term is
    // lower-cased (into a buffer kept for the next one) to be looked up. False at the first unit
    // above ASCII, with the tokens before it counted.
    bool countAscii(const char16_t *in, qsizetype n, TokenStats &stats) {
        // Both cases count as word characters here, since this path reads the text before it is
        // lower-cased.
        static constexpr std::array<bool, 128> kWord = [] {
            std::array<bool, 128> word{};
            for (char16_t u = 0; u < 128; ++u) word[u] = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
            return word;
        }();
        const auto lower = [](char16_t u) { return u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u; };
        qsizetype i = 0;
        while (i < n) {
            while (i < n && in[i] < 0x80 && !kWord[in[i]]) ++i;
            const qsizetype start = i;
            while (i < n && in[i] < 0x80 && kWord[in[i]]) ++i;
            // Checked before the token is counted: in "café" the run "caf" is only part of a word,
            // which folding the whole text will read as "cafe".
            if (i < n && in[i] >= 0x80) return false;
            const qsizetype length = i - start;
            // Drops single characters, and also the empty run left when the text ends in
            // separators.
            if (length < 2) continue;
            ++stats.length;
            if (!maybe_.test(slot(lower(in[start]), length))) continue;
            folded_.resize(std::size_t(length));
            for (qsizetype k = 0; k < length; ++k) folded_[std::size_t(k)] = lower(in[start + k]);
            count(folded_.data(), length);
        }
        return true;
    }

    // A filter on (first UTF-16 unit, length): a clear bit means no term starts and ends so.
    static std::size_t slot(char16_t first, qsizetype length) { return std::size_t(first & 127) * 32 + std::size_t(std::min<qsizetype>(length, 31)); }
    // First units that agree in their low seven bits share a slot, as do lengths from 31 up, so a
    // set bit still needs the lookup. "abc" sets bit 97 * 32 + 3 = 3107.
    std::bitset<128 * 32> maybe_;
    std::vector<QString> terms_;  // the views of `index_` point into these
    std::unordered_map<std::u16string_view, std::size_t> index_;
    // Runs parallel to `terms_` and is all zero between texts; `seen_` lists the indexes that are
    // not zero at the moment.
    std::vector<qint64> counts_;
    std::vector<std::size_t> seen_;
    std::u16string folded_;
};

}  // namespace

// "Größe 5 kg" gives "grosse" and "kg"; "5" is too short. Repeated tokens are kept, in text order.
QStringList KeywordRanker::indexTokens(const QString &text) {
    const QString folded = foldForIndex(text);
    QStringList out;
    forEachToken(folded, [&](qsizetype start, qsizetype length) { out.append(folded.mid(start, length)); });
    return out;
}

// Builds a counter for this one text. For a batch, LocalChunkTokenizer builds it once.
TokenStats KeywordRanker::tokenStats(const QString &text, const QSet<QString> &terms) { return TermCounter(terms).stats(text); }

// Answers one result per text in the same order, which scoreStreamed relies on to match them to
// documents.
QList<TokenStats> LocalChunkTokenizer::compute(const QStringList &texts, const QStringList &terms) {
    TermCounter counter(terms);
    QList<TokenStats> out;
    out.reserve(texts.size());
    for (const QString &text : texts) out.append(counter.stats(text));
    return out;
}

// Does all the work without suspending, so a large batch holds up the thread that runs it.
QCoro::Task<QList<TokenStats>> LocalChunkTokenizer::stats(QStringList texts, QStringList terms) {
    co_return compute(texts, terms);
}

namespace {

// The added 1 keeps the result above zero even for a term in every document: for n = 10, df = 1
// gives about 1.99 and df = 10 about 0.05.
double idf(double n, double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1.0); }

// Below 20 documents, or with an unknown count, no term is ubiquitous. Of 20 documents, 18 with
// the term are enough and 17 are not.
bool ubiquitous(const std::optional<qint64> &n, qint64 df) { return n && *n >= 20 && double(df) >= 0.9 * double(*n); }

}  // namespace

// Ranks the distinct tokens of the text by count times idf and returns the first maxTerms. Unless
// both the document count and the frequencies are given, the plain count is the weight.
QStringList KeywordRanker::queryTerms(const QString &text, TermOptions options) {
    const QStringList tokens = indexTokens(text);
    QHash<QString, qint64> tf;
    QStringList order;  // distinct tokens by first occurrence
    for (const QString &token : tokens) {
        if (!tf.contains(token)) order.append(token);
        ++tf[token];
    }
    const auto df = [&](const QString &t) -> qint64 {
        return options.documentFrequencies ? options.documentFrequencies->value(t, 0) : 0;
    };
    bool suppress = options.dropUbiquitousTerms;
    // Even when not asked to, ubiquitous terms are dropped if the query also has a rarer term that
    // occurs in the corpus. If its known terms are all ubiquitous they stay, so such a query can
    // still find something.
    if (!suppress)
        suppress = std::any_of(order.begin(), order.end(), [&](const QString &t) { return df(t) >= 1 && !ubiquitous(options.documentCount, df(t)); });
    const bool informed = options.documentCount && options.documentFrequencies;
    struct Weighted {
        QString term;
        double weight;
        qsizetype position;
    };
    std::vector<Weighted> kept;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString &t = order.at(i);
        double weight = double(tf.value(t));
        if (informed) {
            const qint64 d = df(t);
            // A term that occurs in no document can't match, so it must not take one of the
            // maxTerms places.
            if (d == 0 || (ubiquitous(options.documentCount, d) && suppress)) weight = 0;
            else weight = double(tf.value(t)) * idf(double(*options.documentCount), double(d));
        }
        if (weight > 0) kept.push_back({t, weight, i});
    }
    // `kept` is in order of first occurrence, and the stable sort leaves equal weights that way,
    // so the same text gives the same terms.
    std::stable_sort(kept.begin(), kept.end(), [](const Weighted &a, const Weighted &b) { return a.weight > b.weight; });
    QStringList out;
    for (const Weighted &w : kept) {
        if (out.size() >= options.maxTerms) break;
        out.append(w.term);
    }
    return out;
}

namespace {

// `ordinal` is the document's place in the second pass, from 0. It settles equal scores and is
// what the `after` cursor compares.
struct Scored {
    KeywordResult result;
    qint64 ordinal = 0;
};

// True when a ranks before b: the higher score, then the earlier position in the stream.
bool better(const Scored &a, const Scored &b) {
    if (a.result.score != b.result.score) return a.result.score > b.result.score;
    return a.ordinal < b.ordinal;
}

// The terms that occur in the corpus, in the asked order, each with its idf: a document's score
// then looks up only these, and the logarithms are taken once per corpus.
struct WeightedTerm {
    // Points into the caller's term list, which must outlive this entry and not be changed
    // meanwhile.
    const QString *term;
    double idf;
};

// Terms with a frequency of 0 are left out, as they can't add to a score.
std::vector<WeightedTerm> weightedTerms(const QStringList &terms, const QHash<QString, qint64> &df, double n) {
    std::vector<WeightedTerm> out;
    for (const QString &t : terms)
        if (const qint64 d = df.value(t, 0); d != 0) out.push_back({&t, idf(n, double(d))});
    return out;
}

double bm25(const TokenStats &stats, const std::vector<WeightedTerm> &terms, double avgdl) {
    // The average is 0 when no document holds a token; 1 stands in to avoid dividing by zero.
    if (avgdl == 0) avgdl = 1;
    double score = 0;
    if (stats.frequencies.isEmpty()) return score;
    for (const WeightedTerm &w : terms) {
        const qint64 tf = stats.frequencies.value(*w.term, 0);
        if (tf == 0) continue;
        // BM25 with k1 = 1.2 and b = 0.75. In a document of average length one occurrence gives
        // 2.2 / 2.2 = 1 times the idf, and two give 4.4 / 3.2 = 1.375 times. Longer documents get
        // less for the same count.
        score += w.idf * double(tf) * 2.2 / (double(tf) + (0.75 * double(stats.length) / avgdl + 0.25) * 1.2);
    }
    return score;
}

// Counts are matched to documents by index, so a missing or extra answer would score the wrong
// document or read past the end.
QList<TokenStats> checkedStats(const QList<TokenStats> &stats, qsizetype expected) {
    if (stats.size() != expected) throw std::runtime_error("The tokenizer answered another number of texts");
    return stats;
}

}  // namespace

// `openPages` is called twice and should give the same documents in the same order both times,
// since the second pass is scored with the statistics of the first. An empty term list, a limit
// below 1 or an empty corpus gives an empty result. Errors from the pages or the tokenizer reach
// the caller.
QCoro::Task<QList<KeywordResult>> KeywordRanker::scoreStreamed(OpenKeywordPages openPages, QStringList terms, int limit, StreamOptions options) {
    if (terms.isEmpty() || limit <= 0) co_return QList<KeywordResult>();
    terms.removeDuplicates();
    LocalChunkTokenizer local;
    ChunkTokenizer *tokenizer = options.tokenizer ? options.tokenizer : &local;

    QHash<QString, qint64> df;
    // Seeding with 0 makes this map the list of asked terms, so other keys a tokenizer might
    // report are ignored below.
    for (const QString &t : terms) df.insert(t, 0);
    qint64 documents = 0;
    qint64 totalLength = 0;
    {
        // Lives in its own block, so the first stream is destroyed before the second is opened.
        std::unique_ptr<KeywordPages> pages = openPages();
        while (true) {
            QCoro::Task<std::optional<QList<KeywordDocument>>> nextPage = pages->next();
            const std::optional<QList<KeywordDocument>> page = co_await std::move(nextPage);
            if (!page) break;
            QStringList texts;
            for (const KeywordDocument &d : *page) texts.append(d.text);
            QCoro::Task<QList<TokenStats>> asked = tokenizer->stats(texts, terms);
            const QList<TokenStats> stats = checkedStats(co_await std::move(asked), texts.size());
            for (const TokenStats &s : stats) {
                for (auto it = s.frequencies.constBegin(); it != s.frequencies.constEnd(); ++it)
                    if (df.contains(it.key())) ++df[it.key()];
                totalLength += s.length;
                ++documents;
            }
        }
    }
    if (documents == 0) co_return QList<KeywordResult>();
    const double n = double(documents);
    const double avgdl = double(totalLength) / n;

    // The terms are chosen again from the transcript, now with real frequencies. Only asked terms
    // were counted, so a transcript word outside `terms` has frequency 0 and drops out.
    if (options.transcript) {
        TermOptions chosen;
        chosen.documentCount = documents;
        chosen.documentFrequencies = df;
        chosen.dropUbiquitousTerms = options.dropUbiquitousTerms;
        terms = queryTerms(*options.transcript, chosen);
        QHash<QString, qint64> kept;
        for (const QString &t : terms) kept.insert(t, df.value(t, 0));
        df = kept;
    }
    if (terms.isEmpty()) co_return QList<KeywordResult>();
    // Runs before the second pass and is given the terms that are really scored; it is not called
    // when none are left.
    if (options.onTermsSelected) options.onTermsSelected(terms);

    // Holds pointers into `terms`, so `terms` must not change from here on.
    const std::vector<WeightedTerm> weighted = weightedTerms(terms, df, n);
    std::vector<Scored> heap;
    heap.reserve(std::size_t(limit) + 1);
    // With "better" in the place of "less", the root is the worst result held, the one a newcomer
    // has to beat.
    const auto worseAtRoot = [](const Scored &a, const Scored &b) { return better(a, b); };
    qint64 ordinal = 0;
    {
        std::unique_ptr<KeywordPages> pages = openPages();
        while (true) {
            QCoro::Task<std::optional<QList<KeywordDocument>>> nextPage = pages->next();
            const std::optional<QList<KeywordDocument>> page = co_await std::move(nextPage);
            if (!page) break;
            QStringList texts;
            for (const KeywordDocument &d : *page) texts.append(d.text);
            QCoro::Task<QList<TokenStats>> asked = tokenizer->stats(texts, terms);
            const QList<TokenStats> stats = checkedStats(co_await std::move(asked), texts.size());
            for (qsizetype i = 0; i < page->size(); ++i) {
                // The ordinal grows for each document, also for those skipped below, so positions
                // stay comparable between calls with different cursors.
                Scored s{{page->at(i).key, page->at(i).sequence, bm25(stats.at(i), weighted, avgdl)}, ordinal++};
                if (!(s.result.score > 0)) continue;
                // Lets through only what ranks after the cursor. After score 2.5 at ordinal 7, a
                // 2.5 at ordinal 9 and a 2.4 anywhere pass, while a 2.5 at ordinal 3 or 7 does
                // not.
                if (options.after && !(s.result.score < options.after->score ||
                                       (s.result.score == options.after->score && s.ordinal > options.after->ordinal)))
                    continue;
                if (heap.size() < std::size_t(limit)) {
                    heap.push_back(std::move(s));
                    std::push_heap(heap.begin(), heap.end(), worseAtRoot);
                } else if (better(s, heap.front())) {
                    // pop_heap moves the worst result to the back, where it is overwritten;
                    // push_heap then restores the heap order.
                    std::pop_heap(heap.begin(), heap.end(), worseAtRoot);
                    heap.back() = std::move(s);
                    std::push_heap(heap.begin(), heap.end(), worseAtRoot);
                }
            }
        }
    }
    // A heap is only partly ordered, so the results still need sorting, best first.
    std::sort(heap.begin(), heap.end(), better);
    QList<KeywordResult> out;
    out.reserve(qsizetype(heap.size()));
    for (const Scored &s : heap) out.append(s.result);
    co_return out;
}
