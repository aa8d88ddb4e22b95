/*
 * Finds the stored vectors closest to a query and merges keyword and vector rankings into one.
 * topVectors reads page after page and keeps a short sorted list, so memory depends on a page and
 * not on the corpus. fuse works on ranks alone, so BM25 scores and cosines never need a common
 * scale. Neither keeps state between calls.
 */
#include "features/attachments/hybrid_ranker.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Takes cosine and record apart, so a candidate can be compared before a VectorHit, with its copy
// of the record, is made.
bool before(double cosine, const AttachmentVectorRecord &record, const VectorHit &b) {
    if (cosine != b.cosine) return cosine > b.cosine;
    if (record.attachmentId != b.record.attachmentId) return record.attachmentId < b.record.attachmentId;
    return record.ordinal < b.record.ordinal;
}

bool hitBefore(const VectorHit &a, const VectorHit &b) { return before(a.cosine, a.record, b); }

}  // namespace

QCoro::Task<std::vector<VectorHit>> HybridRanker::topVectors(std::unique_ptr<VectorPages> pages, QuantizedEmbedding query,
                                                             std::function<void(std::size_t, std::size_t)> onPage,
                                                             std::function<bool()> isCurrent) {
    std::vector<VectorHit> held;
    // One extra place, as the list holds 31 for a moment between insert and pop_back.
    held.reserve(kMaxHits + 1);
    std::size_t peak = 0;
    const QString tag = query.modelTag();
    while (true) {
        if (!isCurrent()) co_return std::vector<VectorHit>();
        QCoro::Task<std::optional<std::vector<AttachmentVectorRecord>>> nextPage = pages->next();
        const std::optional<std::vector<AttachmentVectorRecord>> page = co_await std::move(nextPage);
        if (!page) break;
        for (const AttachmentVectorRecord &record : *page) {
            if (record.vector.modelTag() != tag) continue;
            const double cosine = query.cosine(record.vector);
            // A NaN would break the ordering that upper_bound relies on.
            if (!std::isfinite(cosine)) continue;
            // A full list would drop at once a hit that goes after its last: none is made for it.
            if (held.size() >= kMaxHits && !before(cosine, record, held.back())) continue;
            VectorHit hit{record, cosine};
            held.insert(std::upper_bound(held.begin(), held.end(), hit, hitBefore), std::move(hit));
            peak = std::max(peak, held.size());
            if (held.size() > kMaxHits) held.pop_back();
        }
        if (onPage) onPage(page->size(), peak);
    }
    // Ends the search before the last check.
    pages.reset();
    if (!isCurrent()) co_return std::vector<VectorHit>();
    co_return held;
}

// A key ranked first in both lists scores 2/61, about 0.033; one ranked first in a single list
// scores 1/61, about 0.016.
std::vector<HybridRanker::Key> HybridRanker::fuse(const std::vector<Key> &keywordKeys, const std::vector<Key> &vectorKeys, int k) {
    if (k < 1) return {};
    QHash<Key, double> scores;
    std::vector<Key> keys;
    for (const std::vector<Key> *list : {&keywordKeys, &vectorKeys}) {
        QSet<Key> seen;
        int rank = 0;
        for (std::size_t i = 0; i < list->size() && i < kMaxHits; ++i) {
            const Key &key = (*list)[i];
            // A duplicate neither scores twice nor uses up a rank.
            if (seen.contains(key)) continue;
            seen.insert(key);
            ++rank;
            if (!scores.contains(key)) keys.push_back(key);
            scores[key] += 1.0 / (60.0 + rank);
        }
    }
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        const double sa = scores.value(a), sb = scores.value(b);
        if (sa != sb) return sa > sb;
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    if (keys.size() > std::size_t(k)) keys.resize(std::size_t(k));
    return keys;
}
