/*
 * Reads the chunks and attachments one ranking needs and decides which chunks may become its
 * passages. chunksFor fills the kept chunk rows from the store and answers from them; prepare
 * checks a chunk's attachment, owner and vector evidence and records the passage with its source.
 * Both share the row caches, which count only while the wait counter stands still, so after each
 * store read the caches are checked again before new rows go in. Both also recheck that the
 * service still exists after waiting.
 */
#include "features/attachments/passage_ranking.h"

#include "core/text/text_order.h"
#include "core/text/text_whitespace.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

PassageRanking::PassageRanking(std::shared_ptr<ContextRetrievalService::Neighbours> neighbours, QPointer<QObject> service)
    : neighbours_(std::move(neighbours)), service_(std::move(service)) {
    if (!neighbours_) throw std::invalid_argument("PassageRanking needs the retrieval service's neighbours");
}

AttachmentStore *PassageRanking::storeOrThrow() const {
    AttachmentStore *store = neighbours_->store();
    if (!store) throw std::runtime_error("The attachment store is gone");
    return store;
}

bool attachmentOwnerLive(const ContextRetrievalService::Neighbours &neighbours, const AttachmentOwner &owner) {
    switch (owner.kind) {
    case AttachmentParentKind::session: return true;
    case AttachmentParentKind::context: return neighbours.sessionContextExists(owner.id);
    case AttachmentParentKind::topic: return neighbours.topicFileParentExists(owner.id);
    case AttachmentParentKind::orgContext: return neighbours.companyContextIds().contains(owner.id);
    }
    // Reached only by a value outside the enumerators, which counts as not live.
    return false;
}

bool PassageRanking::parentLive(const AttachmentOwner &owner) const {
    // A blank context id is refused before the neighbours are asked; owners of the other kinds go
    // straight to the lookup.
    return !(owner.kind == AttachmentParentKind::context && owner.id.trimmed().isEmpty()) && attachmentOwnerLive(*neighbours_, owner);
}

void PassageRanking::keptRowsStillValid() {
    // Rows stay while no await has had to wait since they were kept. Otherwise both caches go
    // together, since they share the one mark keptAt.
    if (keptAt == waits) return;
    chunks.clear();
    attachmentRows.clear();
    keptAt = waits;
}

QCoro::Task<QList<AttachmentChunk>> PassageRanking::chunksFor(std::shared_ptr<PassageRanking> r, std::vector<AttachmentStore::ChunkKey> keys) {
    // The store's order: its keys' UTF-8 bytes (code points), then the ordinal.
    std::vector<PassageKey> ordered(keys.begin(), keys.end());
    std::sort(ordered.begin(), ordered.end(), [](const PassageKey &a, const PassageKey &b) {
        return a.first != b.first ? codePointLess(a.first, b.first) : a.second < b.second;
    });
    // unique removes only adjacent duplicates, so it relies on the sort above. The size comparison
    // that ends the loop below relies on keys being distinct.
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    // The keys not kept since the last turn are read; should that read itself wait, the rows kept
    // before it no longer count and every key is read once more.
    for (bool again = false;; again = true) {
        r->keptRowsStillValid();
        std::vector<AttachmentStore::ChunkKey> missing;
        std::vector<qint64> rowids;
        for (const PassageKey &key : ordered)
            if (again || !r->chunks.count(key)) {
                missing.push_back(key);
                const auto rowid = r->chunkRowids.find(key);
                // Row ids run parallel to the missing keys, with 0 where the index's matches gave
                // none.
                rowids.push_back(rowid == r->chunkRowids.end() ? 0 : rowid->second);
            }
        if (missing.empty()) break;
        const quint64 before = r->waits;
        QCoro::Task<QList<AttachmentChunk>> reading = r->storeOrThrow()->chunksByKeys(r->token.userId, missing, std::move(rowids));
        QList<AttachmentChunk> read = co_await r->waited(std::move(reading));
        // The service may have gone during the wait, and the store must not be asked again then.
        if (!r->service_) co_return QList<AttachmentChunk>();
        r->keptRowsStillValid();
        // The rows come in the keys' order, each key once: the two lists are walked together, each
        // key kept with its row or with none.
        auto row = read.begin();
        // For keys A0, A1, A2 and rows A0, A2, the row A2 does not match A1, so A1 is kept as none
        // and A2 takes the row on the next step. Keeping none saves asking again for a chunk that
        // is not visible.
        for (const AttachmentStore::ChunkKey &k : missing) {
            PassageKey key{k.first, k.second};
            if (row != read.end() && row->ordinal == k.second && row->attachmentId == k.first) {
                r->chunks.insert_or_assign(std::move(key), std::optional<AttachmentChunk>(std::move(*row)));
                ++row;
            } else {
                r->chunks.insert_or_assign(std::move(key), std::nullopt);
            }
        }
        // Rows that did not line up with the keys (none when the store answers in their order).
        for (; row != read.end(); ++row) r->chunks[PassageKey{row->attachmentId, row->ordinal}] = std::move(*row);
        // With 5 keys of which 3 were kept, the first round reads 2. If that read waited, the 3
        // were dropped, so a second round reads all 5. A round that read every key ends the loop
        // even if it waited, so there are at most two.
        if (r->waits == before || missing.size() == ordered.size()) break;
    }
    QList<AttachmentChunk> out;
    out.reserve(qsizetype(ordered.size()));
    for (const PassageKey &key : ordered)
        if (const auto found = r->chunks.find(key); found != r->chunks.end() && found->second) out.append(*found->second);
    co_return out;
}

QCoro::Task<bool> PassageRanking::prepare(std::shared_ptr<PassageRanking> r, AttachmentChunk chunk) {
    const PassageKey key{chunk.attachmentId, chunk.ordinal};
    // Only successes are remembered: a refused chunk goes through the checks again when it is
    // offered again.
    if (r->prepared.count(key)) co_return true;
    if (!r->live() || trimWhitespaceView(chunk.text).isEmpty()) co_return false;
    // The attachment as read since the last turn (listed or read for another passage), else read now.
    r->keptRowsStillValid();
    auto known = r->attachmentRows.find(chunk.attachmentId);
    if (known == r->attachmentRows.end()) {
        QCoro::Task<std::optional<ContextAttachment>> getting = r->storeOrThrow()->get(r->token.userId, chunk.attachmentId);
        std::optional<ContextAttachment> read = co_await r->waited(std::move(getting));
        if (!r->service_ || !r->live()) co_return false;
        // Moves the mark to the current wait count before the new row goes in; otherwise the next
        // check would throw that row away as outdated.
        r->keptRowsStillValid();
        known = r->attachmentRows.insert_or_assign(chunk.attachmentId, std::move(read)).first;
    }
    // This refers into attachmentRows, so it holds only as long as nothing below awaits or clears
    // the cache.
    const std::optional<ContextAttachment> &a = known->second;
    if (!a || !a->isUsableSource()) co_return false;
    const AttachmentOwner owner{a->parentId, a->parentKind};
    const auto &owners = r->request.owners;
    if (std::find(owners.begin(), owners.end(), owner) == owners.end() || !r->parentLive(owner)) co_return false;
    std::optional<RetrievedEvidence> evidence;
    const auto hit = r->hits.find(key);
    // With a minimum, a chunk found by keywords alone is refused, as it has no hit. The finite
    // test is needed because NaN compares false with everything and would pass the less-than
    // check.
    if (r->request.minimumCosine) {
        if (hit == r->hits.end() || !r->semanticLive || !r->semanticLive() || !std::isfinite(hit->second.cosine) ||
            hit->second.cosine < *r->request.minimumCosine)
            co_return false;
    }
    if (hit != r->hits.end() && r->profile) {
        // The stored vector must belong to this very text of the chunk.
        const VectorHit &h = hit->second;
        // The hash is computed afresh from the current display name and text, so a vector stored
        // before either changed no longer matches and the chunk is refused. A chunk without a hit
        // skips this and is prepared without evidence.
        AttachmentVectorCandidate candidate{chunk, a->parentKind, a->parentId, a->displayName, a->createdAt, *r->profile,
                                            r->storeProfileGeneration, r->profile->inputHash(a->displayName, chunk.text)};
        if (candidate.inputHash != h.record.inputHash || h.record.profileGeneration != r->storeProfileGeneration ||
            h.record.parentKind != a->parentKind || h.record.parentId != a->parentId)
            co_return false;
        evidence = RetrievedEvidence{candidate};
    }
    if (a->isSessionPhoto()) r->photoIds.insert(a->id);
    // Passage and source are written together under one key, after the last check, so a refused
    // chunk leaves neither behind.
    r->prepared[key] = RetrievedPassage{a->id, a->displayName, chunk.locator, chunk.source, chunk.text, evidence};
    r->sources[key] = PassageSource{chunk, a->parentKind, a->parentId, a->displayName};
    co_return true;
}
