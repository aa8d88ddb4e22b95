#pragma once

#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/hybrid_ranker.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/remembering_tokenizer.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// Whether an owner still counts: a session always, a context or topic while it exists, a company
// context while it is visible.
bool attachmentOwnerLive(const ContextRetrievalService::Neighbours &neighbours, const AttachmentOwner &owner);

// What one prompt ranking is asked for.
struct PassageRankRequest {
    QString purpose;
    QString query;
    RetrievalQueryMode mode = RetrievalQueryMode::question;
    qint64 budget = 0;
    std::vector<AttachmentOwner> owners;
    std::optional<double> minimumCosine;
    QSet<QString> recentlyUsedPassages;
    bool photosOnly = false;
    // Company owners: only the contexts' own texts (true), only their other files (false).
    std::optional<bool> companyContextText;
    std::function<void(const std::vector<PassageSource> &)> onSources;
    // Hears that a native model load or query embedding begins for the request.
    std::function<void()> onNative;
};

// A chunk by its attachment id and ordinal.
using PassageKey = std::pair<QString, qint64>;

// A key's hash, for the lookups that need no order.
struct PassageKeyHash {
    std::size_t operator()(const PassageKey &key) const noexcept { return std::size_t(qHash(key.first, std::size_t(key.second))); }
};

// The state of one prompt ranking while it runs: what was listed, the candidates of both halves,
// the passages prepared, and the store's rows kept between event-loop turns, read through the
// retrieval service's neighbours while the service lives.
class PassageRanking {
public:
    // `neighbours` is required (std::invalid_argument otherwise); `service` is the retrieval
    // service the ranking runs for: once it is gone, reads answer nothing.
    PassageRanking(std::shared_ptr<ContextRetrievalService::Neighbours> neighbours, QPointer<QObject> service);

    // The visible chunks of `keys` in the store's key order, each read from the store once a request.
    static QCoro::Task<QList<AttachmentChunk>> chunksFor(std::shared_ptr<PassageRanking> r, std::vector<AttachmentStore::ChunkKey> keys);
    // Makes a chunk a passage of the ranking once, when its attachment is still usable and admitted.
    static QCoro::Task<bool> prepare(std::shared_ptr<PassageRanking> r, AttachmentChunk chunk);
    // The store, or std::runtime_error when there is none.
    AttachmentStore *storeOrThrow() const;
    // Whether an owner's files still count: a context needs an id, and the owner must be live.
    bool parentLive(const AttachmentOwner &owner) const;

    PassageRankRequest request;
    qint64 startedMs = 0;
    AttachmentRunToken token;
    quint64 generation = 0;
    std::optional<QString> sessionId;
    std::function<bool()> live;
    // The attachments listed for the request, by owner, in pages as the store gave them.
    std::vector<std::pair<AttachmentOwner, QStringList>> documentPages;
    QHash<QString, AttachmentOwner> ownerOf;  // looked up for every corpus chunk: hashed, not ordered
    QStringList scoringTerms;
    QStringList embeddingTerms;
    std::vector<PassageKey> candidates;
    // The row ids of the candidates' chunks as the index's matches gave them: their reads look the
    // chunk up by it first (the store proves the row still holds the key).
    std::unordered_map<PassageKey, qint64, PassageKeyHash> chunkRowids;
    // The vector half: the captured profile and generations, the hits by key.
    std::optional<EmbeddingProfile> profile;
    QPointer<EmbeddingService> embeddings;
    quint64 interruption = 0;
    quint64 storeProfileGeneration = 0;
    std::function<bool()> semanticLive;
    std::map<PassageKey, VectorHit> hits;
    std::map<PassageKey, RetrievedPassage> prepared;
    std::map<PassageKey, PassageSource> sources;
    std::set<PassageKey> inPlay;
    // Rows kept from the store's reads: chunks by key (none: not visible when read) and attachments
    // (listed or read while preparing). The store reads synchronously and nothing else of this
    // program runs until the event loop turns, so a second read before a turn answers the same
    // rows: these stand for it only while `waits` is what it was when they were kept.
    std::unordered_map<PassageKey, std::optional<AttachmentChunk>, PassageKeyHash> chunks;
    std::map<QString, std::optional<ContextAttachment>> attachmentRows;
    // The awaits of the request that had to wait (their task had not finished), i.e. event-loop
    // turns: every await of the ranking goes through `waited`.
    quint64 waits = 0;
    quint64 keptAt = 0;
    // The batches of the final keyword corpus as a whole reading made at `corpusAt` yielded them.
    std::vector<QList<KeywordDocument>> corpusBatches;
    std::optional<quint64> corpusAt;
    template <typename T>
    QCoro::Task<T> waited(QCoro::Task<T> &&task) {
        if (!task.isReady()) ++waits;
        return std::move(task);
    }
    // Drops the kept rows when a turn came since they were kept.
    void keptRowsStillValid();
    // Attachment ids of the session photos prepared for the request.
    std::set<QString> photoIds;
    // The session's photos, listed by the same reading as its documents (none: not listed yet).
    std::optional<std::vector<QList<ContextAttachment>>> sessionPhotoPages;
    // Passage digests by text: the fills and the publishing offer the same passages several times.
    QHash<QString, QString> digests;
    RememberingTokenizer finalTokens;

private:
    std::shared_ptr<ContextRetrievalService::Neighbours> neighbours_;
    QPointer<QObject> service_;
};
