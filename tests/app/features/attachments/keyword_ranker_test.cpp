// Keyword ranking: the fold of index bodies and queries, tokens, query-term choice and streamed BM25.
#include "features/attachments/keyword_ranker.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rozi::test;

namespace {

// A corpus read page by page; counts its readings and how many are still open.
struct Corpus {
    QList<QStringList> pages;
    int opened = 0;
    int open = 0;

    class Reading : public KeywordPages {
    public:
        Reading(Corpus *corpus) : corpus_(corpus) { ++corpus_->opened, ++corpus_->open; }
        ~Reading() override { --corpus_->open; }
        QCoro::Task<std::optional<QList<KeywordDocument>>> next() override {
            if (page_ >= corpus_->pages.size()) co_return std::nullopt;
            QList<KeywordDocument> out;
            for (const QString &text : corpus_->pages.at(page_)) {
                out.append({{QStringLiteral("a%1").arg(sequence_), sequence_}, sequence_, text});
                ++sequence_;
            }
            ++page_;
            co_return out;
        }

    private:
        Corpus *corpus_;
        qsizetype page_ = 0;
        qint64 sequence_ = 0;
    };

    OpenKeywordPages opener() {
        return [this] { return std::unique_ptr<KeywordPages>(new Reading(this)); };
    }
};

QStringList keys(const QList<KeywordResult> &results) {
    QStringList out;
    for (const KeywordResult &r : results) out << r.key.first;
    return out;
}

class FailingTokenizer : public ChunkTokenizer {
public:
    QCoro::Task<QList<TokenStats>> stats(QStringList, QStringList) override {
        throw std::runtime_error("worker gone");
        co_return QList<TokenStats>();
    }
};

}  // namespace

TEST(KeywordRankerFold, FoldsOnlyByTheTableAndTheCombiningMarks) {
    const std::pair<const char *, const char *> cases[] = {
        {"Ça Straße Œuvre", "ca strasse oeuvre"},
        {"e\u0301te\u0301", "ete"},             // decomposed marks are dropped
        {"Ő ğ ı đ ð þ", "ő ğ ı đ ð þ"},         // letters outside the table stay as they are
        {"한국어", "한국어"},                   // Hangul syllables are not decomposed
        {"ÄÀÁÂÃÅĄ ŁŘŽÆ", "aaaaaaa lrzae"},
        {"Ünïcödé 𝐀", "unicode 𝐀"},             // a letter outside the BMP survives whole
        {"İSTANBUL 𐐀", "istanbul 𐐨"},          // simple lower case per code point
        {"Budget PLAN", "budget plan"},         // all ASCII
        {"Budget Straße Ő", "budget strasse ő"},  // an ASCII start, then the rest by code point
        {"", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(KeywordRanker::foldForIndex(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(KeywordRankerTokens, SplitsAtNonLettersAndKeepsTokensOfTwoOrMore) {
    EXPECT_EQ(KeywordRanker::indexTokens("E-mail and R&D"), QStringList({"mail", "and"}));
    EXPECT_EQ(KeywordRanker::indexTokens("Q3 2024 x"), QStringList({"q3", "2024"}));
    EXPECT_TRUE(KeywordRanker::indexTokens("a b c -- !").isEmpty());
}

// Every asked term is counted wherever it stands, whatever its first letter or length (the short,
// the long past 31 units, one that starts above ASCII or outside the basic plane), and tokens that
// are no term only add to the length.
TEST(KeywordRankerTokens, CountsEachAskedTermWhateverItsFirstLetterOrLength) {
    const QString longer = QString(40, QLatin1Char('k')), longest = QString(31, QLatin1Char('k')) + QStringLiteral("z");
    const QString accented = QString::fromUtf8("\xC5\x91rs"), outside = QString::fromUtf8("\xF0\x9D\x94\xB8x");
    const QString text = QStringLiteral("ab ") + longer + QLatin1Char(' ') + longest + QStringLiteral(" AB ") + QString::fromUtf8("\xC5\x90rs ") +
                         outside + QStringLiteral(" ac ") + QString(31, QLatin1Char('k')) + QStringLiteral(" ab");
    const TokenStats stats = KeywordRanker::tokenStats(text, {QStringLiteral("ab"), longer, longest, accented, outside, QStringLiteral("zz")});
    EXPECT_EQ(stats.length, 9);
    EXPECT_EQ(stats.frequencies,
              (QHash<QString, qint64>{{QStringLiteral("ab"), 3}, {longer, 1}, {longest, 1}, {accented, 1}, {outside, 1}}));
}

// The counts of a text are those of its index tokens, for ASCII text (counted where it stands) as
// for any other: upper case, digits, punctuation runs, one-letter words, terms at either end, a term
// inside a longer token, and the same words with a letter above ASCII somewhere in the text.
TEST(KeywordRankerTokens, CountsTheSameTokensAsTheIndexSplitsThemInto) {
    const QStringList terms = {QStringLiteral("budget"), QStringLiteral("q3"), QStringLiteral("plan"), QStringLiteral("2024"),
                               QStringLiteral("ab"), QStringLiteral("strasse"), QStringLiteral("ete")};
    const char *const texts[] = {
        "Budget plan for Q3 2024: BUDGET, budget; budgets & a plan.",
        "budget",
        "x Budget-PLAN_q3 ab9 AB a b 2024x 2024 ",
        "--Q3--q3--",
        "Budget plan for Q3 \u00e9t\u00e9 2024: BUDGET, Stra\u00dfe",
        "\u00c9 budget",
        "budget \U0001D400",
        "",
        "  ,; ",
    };
    for (const char *utf8 : texts) {
        const QString text = QString::fromUtf8(utf8);
        TokenStats expected;
        for (const QString &token : KeywordRanker::indexTokens(text)) {
            ++expected.length;
            if (terms.contains(token)) ++expected.frequencies[token];
        }
        const TokenStats stats = KeywordRanker::tokenStats(text, QSet<QString>(terms.begin(), terms.end()));
        EXPECT_EQ(stats.length, expected.length) << utf8;
        EXPECT_EQ(stats.frequencies, expected.frequencies) << utf8;
    }
    // Texts counted one after another by one counter keep nothing of each other.
    const QList<TokenStats> batch = LocalChunkTokenizer::compute({QStringLiteral("Budget budget"), QStringLiteral("plan"), QString()}, terms);
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(batch[0].frequencies, (QHash<QString, qint64>{{QStringLiteral("budget"), 2}}));
    EXPECT_EQ(batch[1].frequencies, (QHash<QString, qint64>{{QStringLiteral("plan"), 1}}));
    EXPECT_TRUE(batch[2].frequencies.isEmpty());
    EXPECT_EQ(batch[2].length, 0);
}

TEST(KeywordRankerQueryTerms, WeighsByCountOrTfIdfAndDropsUbiquitousTerms) {
    using Options = KeywordRanker::TermOptions;
    const auto with = [](qint64 n, QHash<QString, qint64> df, bool drop = true, int max = 64) {
        Options o;
        o.documentCount = n;
        o.documentFrequencies = std::move(df);
        o.dropUbiquitousTerms = drop;
        o.maxTerms = max;
        return o;
    };
    struct Case {
        const char *name;
        const char *text;
        Options options;
        QStringList expected;
    };
    const Case cases[] = {
        {"count then first occurrence", "plan budget budget review plan notes", Options(), {"plan", "budget", "review", "notes"}},
        {"capped", "plan budget budget review", [] { Options o; o.maxTerms = 1; return o; }(), {"budget"}},
        {"ubiquitous at 20", "budget plan", with(20, {{"budget", 18}, {"plan", 2}}), {"plan"}},
        {"never ubiquitous below 20", "budget plan", with(19, {{"budget", 18}, {"plan", 18}}), {"budget", "plan"}},
        {"absent from the corpus", "budget unknown", with(30, {{"budget", 3}}), {"budget"}},
        {"rare first", "common rare", with(40, {{"common", 30}, {"rare", 1}}), {"rare", "common"}},
        {"kept when all are ubiquitous", "budget plan plan", with(20, {{"budget", 19}, {"plan", 18}}, false), {"plan", "budget"}},
        {"dropped beside an informative one", "budget plan", with(20, {{"budget", 19}, {"plan", 2}}, false), {"plan"}},
    };
    for (const Case &c : cases) EXPECT_EQ(KeywordRanker::queryTerms(c.text, c.options), c.expected) << c.name;
}

TEST(KeywordRankerStreamed, ScoresBm25OverTheWholeCorpusReadTwice) {
    Corpus corpus{{{"budget budget plan", "plan review"}, {"travel notes today"}}};
    const QList<KeywordResult> results = runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"budget"}, 10, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].key.first, "a0");
    EXPECT_NEAR(results[0].score, 1.302837, 1e-6);
    EXPECT_EQ(corpus.opened, 2);
    EXPECT_EQ(corpus.open, 0);
}

TEST(KeywordRankerStreamed, NothingToScoreNeverOpensThePagesOrAnswersEmpty) {
    Corpus corpus{{{"budget"}}};
    EXPECT_TRUE(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {}, 10, {})).isEmpty());
    EXPECT_TRUE(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"budget"}, 0, {})).isEmpty());
    EXPECT_EQ(corpus.opened, 0);
    Corpus empty{{{}, {}}};
    EXPECT_TRUE(runTask(KeywordRanker::scoreStreamed(empty.opener(), {"budget"}, 10, {})).isEmpty());
    EXPECT_EQ(empty.opened, 1);
}

TEST(KeywordRankerStreamed, EqualScoresKeepStreamOrderAndACursorReturnsOnlyTheRest) {
    // Scores: a0 low, a1 = a2 high, a3 without the term.
    Corpus corpus{{{"alpha beta gamma", "alpha alpha"}, {"alpha alpha", "beta"}}};
    const QList<KeywordResult> all = runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"alpha", "alpha"}, 10, {}));
    EXPECT_EQ(keys(all), QStringList({"a1", "a2", "a0"}));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[1].score, all[0].score);
    EXPECT_EQ(keys(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"alpha"}, 1, {}))), QStringList({"a1"}));
    KeywordRanker::StreamOptions after;
    after.after = KeywordRanker::Cursor{all[0].score, all[0].sequence};
    EXPECT_EQ(keys(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"alpha"}, 10, after))), QStringList({"a2", "a0"}));
    after.after = KeywordRanker::Cursor{all[1].score, all[1].sequence};
    EXPECT_EQ(keys(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"alpha"}, 1, after))), QStringList({"a0"}));
}

TEST(KeywordRankerStreamed, ATranscriptReselectsTheTermsAgainstTheCorpus) {
    Corpus corpus{{{"budget plan", "travel plan"}, {"budget review"}}};
    QStringList selected;
    KeywordRanker::StreamOptions options;
    options.transcript = QStringLiteral("we talked about the budget and the weather");
    options.onTermsSelected = [&](const QStringList &terms) { selected = terms; };
    const QList<KeywordResult> results =
        runTask(KeywordRanker::scoreStreamed(corpus.opener(), KeywordRanker::indexTokens(*options.transcript), 10, options));
    EXPECT_EQ(selected, QStringList({"budget"}));  // the only transcript word the corpus holds
    EXPECT_EQ(keys(results), QStringList({"a0", "a2"}));
}

TEST(KeywordRankerStreamed, ATokenizerFailureReachesTheCallerAndClosesThePages) {
    Corpus corpus{{{"budget"}}};
    FailingTokenizer failing;
    KeywordRanker::StreamOptions options;
    options.tokenizer = &failing;
    EXPECT_THROW(runTask(KeywordRanker::scoreStreamed(corpus.opener(), {"budget"}, 10, options)), std::runtime_error);
    EXPECT_EQ(corpus.open, 0);
}
