#pragma once

#include "features/attachments/attachment_store.h"
#include "features/attachments/embedding_profile.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// A stored vector that matched a query vector, with its cosine.
struct VectorHit {
    AttachmentVectorRecord record;
    double cosine = 0;
};

// The stored vectors of a search, a page at a time; none ends it. Destroying it cancels it.
class VectorPages {
public:
    virtual ~VectorPages() = default;
    virtual QCoro::Task<std::optional<std::vector<AttachmentVectorRecord>>> next() = 0;
};

// The vector half of retrieval and the fusion of both halves.
class HybridRanker {
public:
    using Key = std::pair<QString, qint64>;  // (attachment id, chunk ordinal)
    static constexpr std::size_t kMaxHits = 30;

    // The 30 stored vectors most similar to `query`, best first (equal cosines by attachment id,
    // then ordinal), from an exact scan. Vectors of another profile and non-finite cosines are
    // skipped. `onPage(pageSize, peakHeld)` runs after each page. Empty once `isCurrent` fails,
    // before a page or at the end.
    static QCoro::Task<std::vector<VectorHit>> topVectors(std::unique_ptr<VectorPages> pages, QuantizedEmbedding query,
                                                          std::function<void(std::size_t, std::size_t)> onPage,
                                                          std::function<bool()> isCurrent);

    // Reciprocal rank fusion (1 / (60 + rank)) of the first 30 distinct entries of each list; the
    // first `k` keys by fused score, equal scores by attachment id, then ordinal.
    static std::vector<Key> fuse(const std::vector<Key> &keywordKeys, const std::vector<Key> &vectorKeys, int k = 30);
};
