/*
 * Hands out stored vector batches one at a time, reading a further page only when the queue is
 * empty.
 */
#include "features/attachments/store_vector_pages.h"

QCoro::Task<std::optional<std::vector<AttachmentVectorRecord>>> StoreVectorPages::next() {
    while (queue_.empty() && page_ < pages_) {
        // The page number advances before the read, so each page is asked for once.
        QCoro::Task<std::vector<std::vector<AttachmentVectorRecord>>> reading = read_(page_++);
        std::vector<std::vector<AttachmentVectorRecord>> batches = co_await std::move(reading);
        for (auto &b : batches)
            if (!b.empty()) queue_.push_back(std::move(b));
    }
    if (queue_.empty()) co_return std::nullopt;
    std::vector<AttachmentVectorRecord> batch = std::move(queue_.front());
    queue_.pop_front();
    co_return batch;
}
