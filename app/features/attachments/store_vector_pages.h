#pragma once

#include "features/attachments/attachment_store.h"
#include "features/attachments/hybrid_ranker.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// Stored vectors of the listed attachments, one attachment page at a time: `read` answers the
// batches of one page, the empty ones skipped.
class StoreVectorPages : public VectorPages {
public:
    using Read = std::function<QCoro::Task<std::vector<std::vector<AttachmentVectorRecord>>>(std::size_t page)>;
    StoreVectorPages(std::size_t pages, Read read) : pages_(pages), read_(std::move(read)) {}
    QCoro::Task<std::optional<std::vector<AttachmentVectorRecord>>> next() override;

private:
    std::size_t pages_;
    std::size_t page_ = 0;
    Read read_;
    std::deque<std::vector<AttachmentVectorRecord>> queue_;
};
