// The vector half of retrieval and the reciprocal rank fusion of both halves.
#include "features/attachments/hybrid_ranker.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

using Key = HybridRanker::Key;

const EmbeddingProfile kProfile(QString(64, QLatin1Char('a')));
const EmbeddingProfile kOther(QString(64, QLatin1Char('b')));

// A unit vector at `angle` (radians) in the first two dimensions.
QuantizedEmbedding at(double angle, const EmbeddingProfile &profile = kProfile) {
    // All other dimensions stay zero, so the cosine of two such vectors is that of the angle
    // between them, up to quantization: against at(0.0) a larger angle, up to pi, means a lower
    // place.
    std::vector<float> f(768, 0.0f);
    f[0] = float(std::cos(angle));
    f[1] = float(std::sin(angle));
    return QuantizedEmbedding::fromFloat32(profile, f);
}

AttachmentVectorRecord record(QString id, qint64 ordinal, QuantizedEmbedding vector) {
    return AttachmentVectorRecord{"u1", std::move(id), ordinal, ordinal, AttachmentParentKind::session, "s1", "hash", std::move(vector), 1};
}

struct ListedPages : VectorPages {
    std::vector<std::vector<AttachmentVectorRecord>> pages;
    std::size_t next_ = 0;
    QCoro::Task<std::optional<std::vector<AttachmentVectorRecord>>> next() override {
        if (next_ >= pages.size()) co_return std::nullopt;
        co_return pages[next_++];
    }
};

std::vector<Key> keysOf(const std::vector<VectorHit> &hits) {
    std::vector<Key> out;
    for (const VectorHit &h : hits) out.emplace_back(h.record.attachmentId, h.record.ordinal);
    return out;
}

}  // namespace

TEST(HybridRankerFuse, AddsReciprocalRanksOfTheFirstThirtyDistinctEntries) {
    // "both" is first in both lists (2/61); "k" first only by keywords (1/61) ranks below "two",
    // second in both (2/62).
    const std::vector<Key> keyword{{"both", 0}, {"two", 0}, {"k", 0}};
    const std::vector<Key> vector{{"both", 0}, {"two", 0}};
    EXPECT_EQ(HybridRanker::fuse(keyword, vector), (std::vector<Key>{{"both", 0}, {"two", 0}, {"k", 0}}));
    // Two second places, 2/62 (about 0.0323), beat one first place, 1/61 (about 0.0164), so "both"
    // leads although neither list puts it first.
    const std::vector<Key> vectorFirst{{"v", 0}, {"both", 0}};
    const std::vector<Key> keywordFirst{{"k", 0}, {"both", 0}};
    // "k" and "v" both score 1/61: the attachment id decides; then the ordinal.
    EXPECT_EQ(HybridRanker::fuse(keywordFirst, vectorFirst), (std::vector<Key>{{"both", 0}, {"k", 0}, {"v", 0}}));
    EXPECT_EQ(HybridRanker::fuse({{"a", 2}}, {{"a", 1}}), (std::vector<Key>{{"a", 1}, {"a", 2}}));
    EXPECT_TRUE(HybridRanker::fuse(keyword, vector, 0).empty());
}

TEST(HybridRankerFuse, EntriesPastTheThirtiethAndRepeatsNeverContribute) {
    std::vector<Key> keyword;
    for (int i = 0; i < 40; ++i) keyword.emplace_back(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), 0);
    // The limit of 50 lies above the 40 entries, so the cut to 30 comes from the rank depth alone;
    // k29 is the last, with 1/90.
    const std::vector<Key> fused = HybridRanker::fuse(keyword, {}, 50);
    ASSERT_EQ(fused.size(), 30u);
    EXPECT_EQ(fused.back().first, "k29");
    // A repeat counts once at its first place and uses up no rank: "b" keeps rank 2 by keywords.
    const std::vector<Key> repeated{{"a", 0}, {"a", 0}, {"b", 0}};
    // "b" scores 1/62 + 1/62, about 0.03226. If the repeat of "a" counted again, "a" would reach
    // 1/61 + 1/62, about 0.03252, and come first; counted once, it ties with "c" at 1/61 and the
    // id decides.
    const std::vector<Key> other{{"c", 0}, {"b", 0}};
    EXPECT_EQ(HybridRanker::fuse(repeated, other), (std::vector<Key>{{"b", 0}, {"a", 0}, {"c", 0}}));
}

TEST(HybridRankerTopVectors, KeepsTheThirtyNearestAndSkipsForeignProfiles) {
    auto pages = std::make_unique<ListedPages>();
    std::vector<AttachmentVectorRecord> first, second;
    // Odd numbers go to the first page and even ones to the second, so the nearest thirty,
    // ordinals 0 to 29, come half from each and the second page must push out hits of the first.
    for (int i = 0; i < 45; ++i) (i % 2 ? first : second).push_back(record(QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')), i, at(i * 0.02)));
    // At angle 0 this would have cosine 1 and, by the id order, stand right behind a00; the
    // ordinal loop below would then find 0 at place 1.
    second.push_back(record("foreign", 0, at(0.0, kOther)));
    pages->pages = {first, second};
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const std::vector<VectorHit> hits = runTask(HybridRanker::topVectors(
        std::move(pages), at(0.0), [&](std::size_t size, std::size_t peak) { progress.emplace_back(size, peak); }, [] { return true; }));
    ASSERT_EQ(hits.size(), 30u);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].record.ordinal, qint64(i));
    EXPECT_EQ(hits[0].cosine, 1.0);
    // Each pair is a page's record count and the most hits held at once. The second page has 23
    // records plus the foreign one; 31 is the thirty kept plus one newcomer before the worst is
    // dropped.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{22, 22}, {24, 31}}));
}

TEST(HybridRankerTopVectors, EqualCosinesOrderByAttachmentThenOrdinal) {
    auto pages = std::make_unique<ListedPages>();
    // The three equal vectors arrive in the reverse of their expected order, so keeping the order
    // of arrival would fail here.
    pages->pages = {{record("b", 1, at(0.5)), record("a", 3, at(0.5)), record("a", 2, at(0.5)), record("c", 0, at(0.1))}};
    const std::vector<VectorHit> hits = runTask(HybridRanker::topVectors(std::move(pages), at(0.0), {}, [] { return true; }));
    EXPECT_EQ(keysOf(hits), (std::vector<Key>{{"c", 0}, {"a", 2}, {"a", 3}, {"b", 1}}));
}

TEST(HybridRankerTopVectors, AStaleRequestAnswersNothingEvenAfterHits) {
    for (int currentChecks : {1, 2}) {  // stale before the second page, or only at the end
        auto pages = std::make_unique<ListedPages>();
        pages->pages = {{record("a", 0, at(0.0))}};
        if (currentChecks == 1) pages->pages.push_back({record("b", 0, at(0.1))});
        int asked = 0;
        // The predicate is true for the first currentChecks calls only. With 2 and a single page a
        // third call must follow, or the hit "a" would be returned.
        const std::vector<VectorHit> hits =
            runTask(HybridRanker::topVectors(std::move(pages), at(0.0), {}, [&] { return ++asked <= currentChecks; }));
        EXPECT_TRUE(hits.empty()) << currentChecks;
    }
}
