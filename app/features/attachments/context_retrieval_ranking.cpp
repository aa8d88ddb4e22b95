// The prompt ranking of the retrieval service: keyword candidates from the full-text index (or a
// streamed scan in the extraction worker), BM25 over the candidates a page at a time, each
// passage re-checked against the store, duplicates dropped, the budget filled in ranked order and
// the session's photos in what is left.
#include "features/attachments/context_retrieval_service.h"

#include "core/text/text_whitespace.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/company_context.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/file_context_telemetry.h"
#include "features/attachments/hybrid_ranker.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/passage_ranking.h"
#include "features/attachments/store_vector_pages.h"
#include "runtime/clock.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace {

using Key = PassageKey;
using KeyHash = PassageKeyHash;
// Serves as the size of a chunk read, of a slice of candidate keys and of a page of keyword
// results. The keyword fill takes a result page shorter than this for the last one, so the limit
// given to the scorer and that test have to stay the same number.
constexpr int kPage = 128;
// The most keyword candidates that go on to the final scoring, whether the index or the scan found
// them.
constexpr int kCandidates = 200;

// Chunks by their key, moved in (a key read twice keeps its last row).
std::unordered_map<Key, AttachmentChunk, KeyHash> chunksByKey(QList<AttachmentChunk> chunks) {
    std::unordered_map<Key, AttachmentChunk, KeyHash> out;
    out.reserve(std::size_t(chunks.size()));
    for (AttachmentChunk &c : chunks) {
        // The key is built in a statement of its own, so it has copied the attachment id before
        // the chunk is moved from on the next line.
        Key key{c.attachmentId, c.ordinal};
        out.insert_or_assign(std::move(key), std::move(c));
    }
    return out;
}

bool blank(const QString &text) { return trimWhitespaceView(text).isEmpty(); }

// Pages of documents read through an async producer that answers none at the end.
class ProducedPages : public KeywordPages {
public:
    // The producer holds the whole reading position, so a corpus is read again by making a new
    // object with a new producer and not by rewinding this one.
    explicit ProducedPages(std::function<QCoro::Task<std::optional<QList<KeywordDocument>>>()> produce) : produce_(std::move(produce)) {}
    QCoro::Task<std::optional<QList<KeywordDocument>>> next() override { return produce_(); }

private:
    std::function<QCoro::Task<std::optional<QList<KeywordDocument>>>()> produce_;
};

// A passage digest, made once a ranking for each text.
QString digestOf(PassageRanking &r, const QString &text) {
    // The cache goes by text and not by passage key, so two chunks with equal text share one
    // digest and compare as duplicates.
    auto found = r.digests.constFind(text);
    if (found == r.digests.constEnd()) found = r.digests.insert(text, ContextRetrievalService::passageDigest(text));
    return *found;
}

}  // namespace

QCoro::Task<QList<RetrievedPassage>> ContextRetrievalService::rankForPrompt(std::vector<AttachmentOwner> owners, QString purpose, QString query,
                                                                           RetrievalQueryMode mode, qint64 budget,
                                                                           std::optional<double> minimumCosine,
                                                                           QSet<QString> recentlyUsedPassages,
                                                                           std::function<void()> onNative) {
    // The arguments are moved into one request that rank() takes by value, so the ranking refers
    // to nothing of the caller's once it waits.
    RankRequest request;
    request.owners = std::move(owners);
    request.purpose = std::move(purpose);
    request.query = std::move(query);
    request.mode = mode;
    request.budget = budget;
    request.minimumCosine = minimumCosine;
    request.recentlyUsedPassages = std::move(recentlyUsedPassages);
    request.onNative = std::move(onNative);
    return rank(std::move(request));
}

QCoro::Task<QList<RetrievedPassage>> ContextRetrievalService::rankCompanyForPrompt(std::optional<bool> companyContextText,
                                                                                  std::optional<double> minimumCosine, QString purpose,
                                                                                  QString query, RetrievalQueryMode mode, qint64 budget) {
    RankRequest request;
    // Empty ids are skipped. When no id is left the method answers with an empty list before
    // rank() is called, so no run is begun for it.
    for (const QString &id : neighbours_->companyContextIds())
        if (!id.isEmpty()) request.owners.push_back(AttachmentOwner{id, AttachmentParentKind::orgContext});
    if (request.owners.empty()) co_return QList<RetrievedPassage>();
    request.purpose = std::move(purpose);
    request.query = std::move(query);
    request.mode = mode;
    request.budget = budget;
    request.minimumCosine = minimumCosine;
    // When set, it narrows the listing in listParent(): true keeps only files with the context
    // text MIME type, false keeps only the others, and no value keeps both.
    request.companyContextText = companyContextText;
    QCoro::Task<QList<RetrievedPassage>> ranking = rank(std::move(request));
    co_return co_await std::move(ranking);
}

QCoro::Task<QList<RetrievedPassage>> ContextRetrievalService::rank(RankRequest request) {
    // The service can be destroyed while this coroutine waits. The pointer then turns null, so
    // after each wait it is tested before a member is touched.
    QPointer<ContextRetrievalService> self(this);
    // Read before the run begins, so the duration reported at the end covers the usability check
    // and the listing as well as the scoring.
    const qint64 started = Clock::instance().monotonicMs();
    const std::optional<AttachmentRunToken> token = beginRun();
    if (!token || request.budget < 1) co_return QList<RetrievedPassage>();
    // One shared state for the whole ranking. The steps, the page producers and their closures
    // hold it by shared pointer, so it outlives whichever of them finishes last.
    auto r = std::make_shared<PassageRanking>(neighbours_, QPointer<QObject>(this));
    r->startedMs = started;
    r->token = *token;
    r->generation = resetGeneration_;
    r->live = currentFor(*token);
    r->sessionId = sessionOwnerId(request.owners);
    r->request = std::move(request);
    // A request for photos only gets no embedding service and so no profile. That leaves
    // semanticLive unset below, which is how rankSteps() knows to skip the vector half.
    if (EmbeddingService *embeddings = !r->request.photosOnly ? neighbours_->embeddings() : nullptr) {
        r->embeddings = embeddings;
        r->profile = embeddings->selectedProfile();
        r->interruption = embeddings->interruptionGeneration();
        if (AttachmentStore *store = neighbours_->store()) r->storeProfileGeneration = store->embeddingProfileEpoch();
    }
    if (r->profile) {
        // The closure is stored in the ranking itself, so it holds the ranking weakly; a strong
        // pointer here would make a cycle and the state would never be freed.
        std::weak_ptr<Ranking> weak = r;
        r->semanticLive = [self, weak]() {
            auto rr = weak.lock();
            if (!self || !rr || !rr->live() || !rr->embeddings || !rr->profile) return false;
            const auto selected = rr->embeddings->selectedProfile();
            AttachmentStore *store = self->neighbours_->store();
            // The vector half counts as live only while the selected profile, the store's active
            // profile and both generation counters are as they were at the start. If the store's
            // epoch was 4 at the start and is 5 now, this answers false: the vector hits are given
            // up and the keyword ranking goes on.
            return selected && selected->tag() == rr->profile->tag() && rr->embeddings->interruptionGeneration() == rr->interruption &&
                   store && store->activeEmbeddingProfile() && store->activeEmbeddingProfile()->tag() == rr->profile->tag() &&
                   store->embeddingProfileEpoch() == rr->storeProfileGeneration;
        };
    }
    // An error of the usable-attachment check reaches the caller; the store logged it.
    QCoro::Task<bool> usable = hasUsableAttachments(r->token.userId, r->request.owners);
    const bool hasFiles = co_await r->waited(std::move(usable));
    if (!self || !hasFiles || !r->live()) co_return QList<RetrievedPassage>();
    // From here on a failure costs the caller the passages and not the prompt: it is logged and
    // the answer is an empty list.
    try {
        QCoro::Task<QList<RetrievedPassage>> steps = rankSteps(r);
        QList<RetrievedPassage> out = co_await r->waited(std::move(steps));
        // A finished ranking is still thrown away when its run ended in the meantime, so a caller
        // never gets passages chosen for a run that is over.
        if (!self || !r->live()) co_return QList<RetrievedPassage>();
        co_return out;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("rankForPrompt"), std::current_exception());
        co_return QList<RetrievedPassage>();
    }
}

// Runs in a fixed order: list the documents, choose terms, find candidates, score them together
// with the photos, search by vector, fuse, fill the budget on trial both ways, check the sources
// and publish. After a wait the service and the run are tested again before the next step, since
// either can end meanwhile. A missing index or a failed vector search only narrows the ranking;
// another exception leaves through rank().
QCoro::Task<QList<RetrievedPassage>> ContextRetrievalService::rankSteps(std::shared_ptr<Ranking> r) {
    QPointer<ContextRetrievalService> self(this);
    const QList<RetrievedPassage> none;
    const QString uid = r->token.userId;
    // A reference into the shared state, which this coroutine's own parameter keeps alive over the
    // waits.
    const RankRequest &req = r->request;
    const bool transcriptMode = req.mode == RetrievalQueryMode::transcript;
    const bool suggestions = req.purpose == QLatin1String("suggestions");
    // Documents of every owner.
    for (const AttachmentOwner &owner : req.owners) {
        const bool session = owner.kind == AttachmentParentKind::session;
        // For a session the value false leaves its photos out of the document pages; for other
        // owners no value means photos are not told apart. Session photos are ranked apart because
        // they get only the room the documents leave.
        const std::optional<bool> photos = session ? std::optional<bool>(false) : std::nullopt;
        // The request's session: its photos come out of the same reading of its rows.
        const bool withPhotos = session && r->sessionId == owner.id && !r->sessionPhotoPages;
        std::vector<QList<ContextAttachment>> photoPages;
        QCoro::Task<std::vector<QList<ContextAttachment>>> listing = listParent(r, owner, photos, withPhotos ? &photoPages : nullptr);
        const std::vector<QList<ContextAttachment>> pages = co_await r->waited(std::move(listing));
        if (!self || !r->live()) co_return none;
        if (withPhotos) r->sessionPhotoPages = std::move(photoPages);
        for (const QList<ContextAttachment> &page : pages) {
            QStringList ids;
            for (const ContextAttachment &a : page) {
                ids << a.id;
                // Later steps find the parent of a chunk through this map. An attachment listed
                // under two owners stays with the one listed last.
                r->ownerOf[a.id] = owner;
            }
            // The listing's page boundaries are kept, because the index is asked for statistics
            // and for candidates one such page at a time.
            r->documentPages.push_back({owner, ids});
        }
    }

    // Terms, and the corpus statistics of the full-text index.
    r->scoringTerms = KeywordRanker::queryTerms(req.query);
    r->embeddingTerms = r->scoringTerms;
    KeywordRanker::TermOptions wide;
    // The wide list is used for asking the index and for the scan. The narrower default list above
    // stays the base for scoring.
    wide.maxTerms = 256;
    const QStringList terms256 = KeywordRanker::queryTerms(req.query, wide);
    // A query without terms skips the index. The informed list then stays empty and the scan below
    // is taken.
    bool complete = !r->scoringTerms.isEmpty();
    qint64 documentCount = 0;
    QHash<QString, qint64> frequencies;
    // The matches each page's statistics walked, for its candidates while no turn comes between.
    std::vector<std::shared_ptr<AttachmentStore::FtsMatches>> pageMatches(r->documentPages.size());
    if (complete) {
        for (std::size_t p = 0; p < r->documentPages.size(); ++p) {
            const auto &[owner, ids] = r->documentPages[p];
            pageMatches[p] = std::make_shared<AttachmentStore::FtsMatches>();
            QCoro::Task<std::optional<AttachmentStore::TermStatistics>> asking =
                storeOrThrow()->ftsTermStatistics(uid, ids, terms256, pageMatches[p]);
            const std::optional<AttachmentStore::TermStatistics> stats = co_await r->waited(std::move(asking));
            if (!self || !r->live()) co_return none;
            // An owner that went away during the wait adds nothing to the totals, while the
            // remaining pages still count.
            if (!r->parentLive(owner)) continue;
            // One page without statistics makes the totals useless as frequencies of the whole
            // corpus, so the index is given up altogether and the scan takes over.
            if (!stats) {
                complete = false;
                break;
            }
            // Sums over the pages make one corpus of them. A term counted 3 times among 100 chunks
            // on one page and 5 times among 60 on the next enters the choice of terms as 8 of 160.
            documentCount += stats->chunkCount;
            for (const auto &[term, count] : stats->termCounts) frequencies[term] += count;
        }
    }
    QStringList informed;
    if (complete && documentCount > 0) {
        KeywordRanker::TermOptions options;
        options.documentCount = documentCount;
        options.documentFrequencies = frequencies;
        options.dropUbiquitousTerms = transcriptMode;
        // The terms are chosen a second time, now knowing how common each one is. New ones are
        // added to the scoring terms, while for the embedding they replace the first choice. Only
        // transcript mode asks for terms found nearly everywhere to be dropped.
        informed = KeywordRanker::queryTerms(req.query, options);
        for (const QString &t : informed)
            if (!r->scoringTerms.contains(t)) r->scoringTerms << t;
        if (!informed.isEmpty()) r->embeddingTerms = informed;
    }

    // Keyword candidates: the full-text index, else a streamed scan of every chunk.
    bool fromIndex = !informed.isEmpty();
    if (fromIndex) {
        std::vector<AttachmentStore::Candidate> found;
        // Matches from the statistics are handed back only while the wait counter still has this
        // value. Once it moves the vector is cleared, the index test in the call below fails for
        // the remaining pages, and they are asked with a null pointer.
        const quint64 waitsAtStatistics = r->waits;
        for (std::size_t p = 0; p < r->documentPages.size(); ++p) {
            const auto &[owner, ids] = r->documentPages[p];
            if (r->waits != waitsAtStatistics) pageMatches.clear();
            QCoro::Task<std::optional<QList<AttachmentStore::Candidate>>> asking =
                storeOrThrow()->ftsCandidates(uid, ids, informed, p < pageMatches.size() ? pageMatches[p] : nullptr);
            const std::optional<QList<AttachmentStore::Candidate>> page = co_await r->waited(std::move(asking));
            if (!self || !r->live()) co_return none;
            // Candidates of some pages cannot stand for all of them, so one page without an answer
            // discards what was found and every chunk is scanned instead.
            if (!page) {
                fromIndex = false;
                break;
            }
            found.insert(found.end(), page->begin(), page->end());
        }
        if (fromIndex) {
            // The best score comes first. Equal scores fall back to attachment id and then
            // ordinal, so which candidates survive the cut at 200 does not depend on the order in
            // which the pages answered.
            std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
                if (a.score != b.score) return a.score > b.score;
                if (a.attachmentId != b.attachmentId) return a.attachmentId < b.attachmentId;
                return a.ordinal < b.ordinal;
            });
            for (std::size_t i = 0; i < found.size() && i < std::size_t(kCandidates); ++i) {
                r->candidates.emplace_back(found[i].attachmentId, found[i].ordinal);
                // Only a positive row id is kept for the later reading of the chunk; a candidate
                // without one is still ranked by its key.
                if (found[i].rowid > 0) r->chunkRowids.emplace(r->candidates.back(), found[i].rowid);
            }
        }
    }
    if (!fromIndex) {
        // Every chunk of the listed attachments, a batch at a time, tokenised in the worker.
        const OpenKeywordPages lexical = [self, r] {
            struct Cursor {
                std::size_t page = 0;
                qsizetype attachment = 0;
                // Ordinal of the last chunk read, with -1 standing before the first. After a batch
                // that ends at ordinal 127 the next read asks for what follows 127. It goes back
                // to -1 whenever the attachment changes.
                qint64 after = -1;
                // Runs on through the whole scan and is not reset for an attachment, so each
                // document has its own place in reading order.
                qint64 sequence = 0;
            };
            auto at = std::make_shared<Cursor>();
            return std::unique_ptr<KeywordPages>(new ProducedPages([self, r, at]() -> QCoro::Task<std::optional<QList<KeywordDocument>>> {
                // The inner coroutine takes its state as parameters, which are copied into its
                // frame. Captures would live in the lambda object, which can be gone by the time
                // the coroutine resumes.
                return [](QPointer<ContextRetrievalService> self, std::shared_ptr<Ranking> r,
                          std::shared_ptr<Cursor> at) -> QCoro::Task<std::optional<QList<KeywordDocument>>> {
                    while (at->page < r->documentPages.size()) {
                        const auto &[owner, ids] = r->documentPages[at->page];
                        if (!self || !r->live() || !r->parentLive(owner)) co_return std::nullopt;
                        if (at->attachment >= ids.size()) {
                            ++at->page;
                            at->attachment = 0;
                            at->after = -1;
                            continue;
                        }
                        QCoro::Task<QList<AttachmentChunk>> reading = self->storeOrThrow()->chunksPage(r->token.userId, ids.at(at->attachment), at->after, kPage);
                        const QList<AttachmentChunk> chunks = co_await r->waited(std::move(reading));
                        if (!self || !r->live()) co_return std::nullopt;
                        // An attachment is known to be finished only by an empty read, so each one
                        // that is read through costs one read more than its batches. The loop goes
                        // on to the next attachment, because returning nothing here would end the
                        // corpus.
                        if (chunks.isEmpty()) {
                            ++at->attachment;
                            at->after = -1;
                            continue;
                        }
                        at->after = chunks.back().ordinal;
                        QList<KeywordDocument> docs;
                        for (const AttachmentChunk &c : chunks) docs.append({{c.attachmentId, c.ordinal}, at->sequence++, c.text});
                        co_return docs;
                    }
                    co_return std::nullopt;
                }(self, r, at);
            }));
        };
        KeywordRanker::StreamOptions options;
        options.transcript = req.query;
        options.tokenizer = tokenizer_;
        options.dropUbiquitousTerms = transcriptMode;
        // The scan chooses its terms while it runs, and this callback gives them the same part as
        // the informed terms of the index path: added to the scoring terms and, when there are
        // some, taking the place of the embedding terms.
        options.onTermsSelected = [r](const QStringList &selected) {
            for (const QString &t : selected)
                if (!r->scoringTerms.contains(t)) r->scoringTerms << t;
            if (!selected.isEmpty()) r->embeddingTerms = selected;
        };
        QCoro::Task<QList<KeywordResult>> scanning = KeywordRanker::scoreStreamed(lexical, terms256, kCandidates, options);
        const QList<KeywordResult> scanned = co_await r->waited(std::move(scanning));
        if (!self || !r->live()) co_return none;
        for (const KeywordResult &k : scanned) r->candidates.push_back(k.key);
    }

    QCoro::Task<QList<AttachmentChunk>> photoReading = sessionPhotoChunks(r);
    const QList<AttachmentChunk> photos = co_await r->waited(std::move(photoReading));
    if (!self || !r->live()) co_return none;

    // The final keyword corpus: the photos, then the candidates by key, each distinct text once.
    std::vector<Key> sortedCandidates = r->candidates;
    // Reading by key gives the documents the same sequence numbers in each reading. The paging
    // below depends on this, since its cursor is a score and a sequence number.
    std::sort(sortedCandidates.begin(), sortedCandidates.end());
    const OpenKeywordPages finalSource = [self, r, photos, sortedCandidates] {
        // The state of one reading. The set of seen texts and the sequence counter start afresh
        // with it, so a second reading drops the same repeats and numbers the rest alike.
        struct State {
            bool started = false;
            bool photosDone = false;
            std::size_t next = 0;
            qint64 sequence = 0;
            QSet<QString> seen;
            // A reading made since the last turn is yielded again as it was (the same reads would
            // answer the same rows); else this reading's batches are kept for the next one.
            bool replaying = false;
            std::size_t replayed = 0;
            quint64 startedAt = 0;
            std::vector<QList<KeywordDocument>> batches;
        };
        auto st = std::make_shared<State>();
        return std::unique_ptr<KeywordPages>(new ProducedPages([self, r, photos, sortedCandidates, st]() -> QCoro::Task<std::optional<QList<KeywordDocument>>> {
            return [](QPointer<ContextRetrievalService> self, std::shared_ptr<Ranking> r, QList<AttachmentChunk> photos, std::vector<Key> keys,
                      std::shared_ptr<State> st) -> QCoro::Task<std::optional<QList<KeywordDocument>>> {
                // Asked before the chunks are read and again afterwards, because a parent can go
                // away during the wait.
                const auto ownerPasses = [&](const QString &attachmentId) {
                    const auto it = r->ownerOf.constFind(attachmentId);
                    return self && it != r->ownerOf.constEnd() && r->parentLive(it.value());
                };
                // The first chunk with a given text wins, compared without its outer whitespace:
                // "Total 40" and "Total 40 " make one document. Since the photos are read first, a
                // document chunk that repeats a photo's text is the one dropped. What is passed on
                // is the untrimmed text.
                const auto unique = [&](const QList<AttachmentChunk> &chunks) {
                    QList<KeywordDocument> docs;
                    for (const AttachmentChunk &c : chunks) {
                        // The corpus is read several times a request: the trimmed text itself
                        // tells repeats apart, with no digest to compute each time.
                        const QStringView view = trimWhitespaceView(c.text);
                        if (view.isEmpty()) continue;
                        // When nothing was trimmed, the chunk's own string is shared and no second
                        // copy of the text is made for the set.
                        const QString trimmed = view.size() == c.text.size() ? c.text : view.toString();
                        // One hash of the text: the set grows only for a text not seen before.
                        const qsizetype seenBefore = st->seen.size();
                        st->seen.insert(trimmed);
                        if (st->seen.size() == seenBefore) continue;
                        docs.append({{c.attachmentId, c.ordinal}, st->sequence++, c.text});
                    }
                    return docs;
                };
                if (!st->started) {
                    st->started = true;
                    // Whether to replay is settled once, at the first call. Kept batches count
                    // only if the wait counter has not moved since they were stored, as rows may
                    // have changed in a later turn.
                    st->replaying = r->corpusAt == r->waits;
                    st->startedAt = r->waits;
                }
                if (st->replaying) {
                    if (!self || !r->live() || st->replayed >= r->corpusBatches.size()) co_return std::nullopt;
                    co_return r->corpusBatches[st->replayed++];
                }
                // A batch is kept as well as returned, so that a reading that finishes without a
                // wait can be replayed.
                const auto yield = [&](QList<KeywordDocument> docs) {
                    st->batches.push_back(docs);
                    return docs;
                };
                if (!st->photosDone) {
                    st->photosDone = true;
                    const QList<KeywordDocument> docs = unique(photos);
                    if (!docs.isEmpty()) co_return yield(docs);
                }
                while (st->next < keys.size()) {
                    if (!self || !r->live()) co_return std::nullopt;
                    std::vector<AttachmentStore::ChunkKey> slice;
                    // The end is fixed before the loop moves the position, so a slice covers at
                    // most 128 keys: 200 candidates are read as keys 0 to 127 and then 128 to 199.
                    // A slice whose owners are all gone is passed over and does not end the
                    // corpus.
                    for (std::size_t end = std::min(keys.size(), st->next + kPage); st->next < end; ++st->next)
                        if (ownerPasses(keys[st->next].first)) slice.push_back(keys[st->next]);
                    if (slice.empty()) continue;
                    // Each reading of this corpus sees the same candidates: they are read once.
                    QCoro::Task<QList<AttachmentChunk>> reading = PassageRanking::chunksFor(r, slice);
                    const QList<AttachmentChunk> read = co_await r->waited(std::move(reading));
                    if (!self || !r->live()) co_return std::nullopt;
                    QList<AttachmentChunk> kept;
                    for (const AttachmentChunk &c : read)
                        if (ownerPasses(c.attachmentId)) kept.append(c);
                    const QList<KeywordDocument> docs = unique(kept);
                    if (!docs.isEmpty()) co_return yield(docs);
                }
                // Reached only when a reading gets to its end. The batches are handed over only if
                // no wait was counted since it began; otherwise its first and last batches could
                // come from different states of the store.
                if (r->waits == st->startedAt) {
                    r->corpusBatches = std::move(st->batches);
                    r->corpusAt = r->waits;
                }
                co_return std::nullopt;
            }(self, r, photos, sortedCandidates, st);
        }));
    };
    KeywordRanker::StreamOptions finalOptions;
    // The first scoring and the follow-on pages share this tokenizer, which belongs to the ranking
    // and so lives as long as they do.
    finalOptions.tokenizer = &r->finalTokens;
    QCoro::Task<QList<KeywordResult>> firstScoring = KeywordRanker::scoreStreamed(finalSource, r->scoringTerms, kPage, finalOptions);
    QList<KeywordResult> page = co_await r->waited(std::move(firstScoring));
    if (!self || !r->live()) co_return none;
    // The head of the keyword order, cut to the number of hits the vector side may bring, goes
    // into the fusion. The full page is still there for the keyword fill.
    std::vector<Key> keywordTop;
    for (const KeywordResult &k : page) {
        if (keywordTop.size() >= HybridRanker::kMaxHits) break;
        keywordTop.push_back(k.key);
    }

    // Vector search on the query's vector, when the model answers within the allowance.
    EmbeddingLeasePtr lease;
    // Its destructor gives the lease back on every way out, be it an early co_return, an exception
    // or the normal end. It is declared after the lease and so destroyed before it, which keeps
    // its pointer valid.
    struct LeaseRelease {
        EmbeddingLeasePtr *lease;
        ~LeaseRelease() {
            if (*lease) (*lease)->release();
        }
    } releaseAtEnd{&lease};
    std::vector<VectorHit> hitList;
    // The function is empty when there is no profile, and calling an empty std::function throws,
    // so its presence is tested first.
    if (r->semanticLive && r->semanticLive()) {
        try {
            // A transcript is embedded as its chosen terms joined by spaces; other queries are
            // embedded as they were written.
            const QString text = transcriptMode ? r->embeddingTerms.join(QLatin1Char(' ')) : req.query;
            if (!blank(text)) {
                const QString input = r->profile->queryInput(text);
                const auto allowance = semanticAllowanceFor(req.purpose);
                const bool chat = req.purpose == QLatin1String("chat") || req.purpose == QLatin1String("topic_chat");
                // User, profile tag and input make up the key together, so a remembered vector is
                // not found for another user or another profile.
                const QueryKey key{uid, r->profile->tag(), input};
                std::optional<QuantizedEmbedding> queryVector;
                bool remembered = false;
                if (chat) {
                    forgetOldQueries();
                    // A remembered vector saves both the lease and the embedding call. The flag
                    // also keeps the entry's time as it is: it is not written again further down.
                    if (const auto it = rememberedQueries_.find(key); it != rememberedQueries_.end()) {
                        remembered = true;
                        queryVector = it->second.vector;
                    }
                }
                if (!remembered && r->embeddings) {
                    const qint64 started = Clock::instance().monotonicMs();
                    EmbeddingService::AcquireOptions options;
                    options.budget = allowance;
                    options.uid = uid;
                    options.onNative = req.onNative;
                    QCoro::Task<EmbeddingLeasePtr> acquiring = r->embeddings->acquire(r->live, std::move(options));
                    lease = co_await r->waited(std::move(acquiring));
                    if (!self || !r->live()) co_return none;
                    if (lease && r->embeddings) {
                        // Getting the lease and embedding the query share one allowance. With 800
                        // ms allowed and 300 ms spent on the lease, the embedding gets 500 ms.
                        const auto left = allowance - std::chrono::milliseconds(Clock::instance().monotonicMs() - started);
                        EmbeddingService::EmbedOptions embedOptions;
                        embedOptions.onNative = req.onNative;
                        QCoro::Task<std::optional<std::vector<float>>> embedding =
                            r->embeddings->embed(input, left, true, r->live, lease, std::move(embedOptions));
                        const std::optional<std::vector<float>> floats = co_await r->waited(std::move(embedding));
                        if (!self || !r->live()) co_return none;
                        if (floats) queryVector = QuantizedEmbedding::fromFloat32(*r->profile, *floats);
                    }
                }
                // The waits above may have seen the profile change, and a vector of the old
                // profile must be neither remembered nor searched with.
                if (queryVector && r->semanticLive()) {
                    if (chat && !remembered) rememberedQueries_[key] = Remembered{Clock::instance().monotonicMs(), queryVector};
                    QCoro::Task<std::vector<VectorHit>> searching =
                        HybridRanker::topVectors(vectorPages(r, *queryVector), *queryVector, {}, r->semanticLive);
                    hitList = co_await r->waited(std::move(searching));
                    if (!self || !r->live()) co_return none;
                }
            }
        } catch (...) {
            logAttachmentFailure(QStringLiteral("rankQueryVector"), std::current_exception());
            // Hits from a failed search are not used. With an empty list the fused order is the
            // keyword order, and the vector half counts as unused when publishing.
            hitList.clear();
        }
    }
    if (!self || !r->live()) co_return none;
    std::vector<Key> hitKeys;
    for (const VectorHit &h : hitList) {
        const Key key{h.record.attachmentId, h.record.ordinal};
        hitKeys.push_back(key);
        r->hits.emplace(key, h);
    }

    // Fusion, and the candidate pool prepared in fused order.
    std::vector<Key> fused = hitKeys.empty() ? keywordTop : HybridRanker::fuse(keywordTop, hitKeys);
    std::vector<Key> pool = fused;
    for (const Key &k : keywordTop)
        if (std::find(pool.begin(), pool.end(), k) == pool.end()) pool.push_back(k);
    // Marks the pool as needed, so that a refusal in the keyword fill does not drop a passage the
    // fused order may still publish.
    r->inPlay.insert(pool.begin(), pool.end());
    if (!pool.empty()) {
        QCoro::Task<QList<AttachmentChunk>> reading = PassageRanking::chunksFor(r, std::vector<AttachmentStore::ChunkKey>(pool.begin(), pool.end()));
        QList<AttachmentChunk> chunks = co_await r->waited(std::move(reading));
        if (!self || !r->live()) co_return none;
        const std::unordered_map<Key, AttachmentChunk, KeyHash> byKey = chunksByKey(std::move(chunks));
        for (const Key &k : pool) {
            const auto chunk = byKey.find(k);
            if (chunk == byKey.end()) continue;
            QCoro::Task<bool> preparing = PassageRanking::prepare(r, chunk->second);
            // The answer is not looked at: a passage that could not be prepared is missing from
            // the prepared map, and the later steps skip it there.
            co_await r->waited(std::move(preparing));
            if (!self || !r->live()) co_return none;
        }
    }

    // With a floor on the cosine: fresh passages first, those shown recently next, headings last.
    if (req.minimumCosine) {
        static const QRegularExpression sentence(QStringLiteral("[.!?:;\\d]"));
        // Gives 0 to a fresh passage, 1 to one used recently and 2 to one made only of headings. A
        // passage that was not prepared has empty text, no line to prove it more than headings,
        // and so also gets 2.
        const auto priority = [&](const Key &key) {
            const auto it = r->prepared.find(key);
            const QString text = it == r->prepared.end() ? QString() : it->second.text;
            bool allHeadings = true;
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                const QString t = trimWhitespace(line);
                if (t.isEmpty()) continue;
                // A heading starts with '#' or has at most 12 words without sentence punctuation
                // or a digit. "Payment terms" is one, "Due in 30 days" is not because of the
                // digits, and "# Costs 2024" is one through its '#'.
                const bool heading = t.startsWith(QLatin1Char('#')) || (!sentence.match(t).hasMatch() && t.split(QLatin1Char(' ')).size() <= 12);
                if (!heading) allHeadings = false;
            }
            if (allHeadings) return 2;
            return req.recentlyUsedPassages.contains(digestOf(*r, text)) ? 1 : 0;
        };
        // The sort has to be stable, so that passages of the same priority keep their fused order.
        std::stable_sort(fused.begin(), fused.end(), [&](const Key &a, const Key &b) { return priority(a) < priority(b); });
    }

    // Lets go of a passage that no fill took, so paging through many keyword results does not pile
    // up prepared text. Keys in play stay, since another order may still publish them.
    const auto forget = [r](const Key &key) {
        if (r->inPlay.count(key)) return;
        r->prepared.erase(key);
        r->sources.erase(key);
    };

    // The two trial builders and the final one get the same budget, instructions and flag, so the
    // trials measure the room on the same terms as the published block.
    const bool fitFirst = !req.minimumCosine;
    // A passage's digest is made only when the budget would take it.
    const auto offer = [r](ReferenceDocumentsBlockBuilder &builder, QSet<QString> &digests, const RetrievedPassage &p) {
        QString digest;
        // The builder refuses a passage either for lack of room or because the callback finds its
        // digest already taken. A digest is recorded only after the passage was added, so a
        // refused text does not block a later one.
        if (!builder.add(p, [&] {
                digest = digestOf(*r, p.text);
                return !digests.contains(digest);
            }))
            return false;
        digests.insert(digest);
        return true;
    };
    const std::set<Key> topSet(keywordTop.begin(), keywordTop.end());
    // Fused fill: what the fused order would put in the budget.
    ReferenceDocumentsBlockBuilder fusedBuilder(req.budget, reference_instructions::reference(), fitFirst);
    QSet<QString> fusedDigests;
    for (const Key &k : fused) {
        const auto passage = r->prepared.find(k);
        if (passage == r->prepared.end()) continue;
        // A passage without vector evidence stays in the fused fill only if it is in the keyword
        // head, which is the rule publishing applies to documents too.
        if (!passage->second.evidence && !topSet.count(k)) continue;
        offer(fusedBuilder, fusedDigests, passage->second);
    }

    // Keyword fill, a page of 128 at a time while the budget lasts.
    ReferenceDocumentsBlockBuilder keywordBuilder(req.budget, reference_instructions::reference(), fitFirst);
    QSet<QString> keywordDigests;
    std::vector<Key> accepted;
    while (!page.isEmpty() && keywordBuilder.canAcceptMore()) {
        std::vector<AttachmentStore::ChunkKey> keys;
        for (const KeywordResult &k : page) keys.push_back(k.key);
        QCoro::Task<QList<AttachmentChunk>> reading = PassageRanking::chunksFor(r, keys);
        QList<AttachmentChunk> chunks = co_await r->waited(std::move(reading));
        if (!self || !r->live()) co_return none;
        const std::unordered_map<Key, AttachmentChunk, KeyHash> byKey = chunksByKey(std::move(chunks));
        for (const KeywordResult &k : page) {
            if (!keywordBuilder.canAcceptMore()) break;
            const auto chunk = byKey.find(k.key);
            if (chunk == byKey.end()) continue;
            QCoro::Task<bool> preparing = PassageRanking::prepare(r, chunk->second);
            const bool ready = co_await r->waited(std::move(preparing));
            if (!self || !r->live()) co_return none;
            if (!ready) continue;
            if (offer(keywordBuilder, keywordDigests, r->prepared[k.key])) {
                // Accepted keys are kept in ranked order, which is the order of publishing when
                // the vector half is not used.
                accepted.push_back(k.key);
                r->inPlay.insert(k.key);
            } else {
                forget(k.key);
            }
        }
        // A short page is the last one. 300 documents come as 128, 128 and 44, and the 44 end the
        // loop; with exactly 256 a third, empty page ends it at the loop's condition.
        if (page.size() < kPage || !keywordBuilder.canAcceptMore()) break;
        KeywordRanker::StreamOptions next;
        // The next page starts after the last result's score and sequence number. The sequence
        // tells equal scores apart, so a run of ties across the page boundary is neither repeated
        // nor skipped.
        next.after = KeywordRanker::Cursor{page.back().score, page.back().sequence};
        next.tokenizer = &r->finalTokens;
        QCoro::Task<QList<KeywordResult>> scoring = KeywordRanker::scoreStreamed(finalSource, r->scoringTerms, kPage, next);
        page = co_await r->waited(std::move(scoring));
        if (!self || !r->live()) co_return none;
    }

    // Photo fill: what the documents left goes to the session's photos, newest first.
    std::vector<Key> photoKeys, fusedPhotoKeys;
    if (!suggestions) {
        QSet<QString> seen;
        for (const AttachmentChunk &c : photos) {
            if (!keywordBuilder.canAcceptMore() && !fusedBuilder.canAcceptMore()) break;
            if (blank(c.text)) continue;
            // Repeats among the photos are dropped before they are prepared, so the same text on
            // two photos costs one preparation and is offered once.
            const QString digest = digestOf(*r, c.text);
            if (seen.contains(digest)) continue;
            seen.insert(digest);
            QCoro::Task<bool> preparing = PassageRanking::prepare(r, c);
            const bool ready = co_await r->waited(std::move(preparing));
            if (!self || !r->live()) co_return none;
            if (!ready) continue;
            const Key key{c.attachmentId, c.ordinal};
            // Both fills are offered the photo, since it is not yet known which of them will be
            // published. The two calls stand apart because joining them with || would leave the
            // second builder without a photo the first had taken.
            const bool inFused = offer(fusedBuilder, fusedDigests, r->prepared[key]);
            const bool inKeyword = offer(keywordBuilder, keywordDigests, r->prepared[key]);
            if (inFused) fusedPhotoKeys.push_back(key);
            if (inKeyword) photoKeys.push_back(key);
            if (inFused || inKeyword) r->inPlay.insert(key);
            else forget(key);
        }
    }

    // What publishing offers, documents then photos, as the vector half is used or not.
    const auto publishing = [&](bool byVector) -> std::pair<const std::vector<Key> &, const std::vector<Key> &> {
        return {byVector ? fused : accepted, byVector ? fusedPhotoKeys : photoKeys};
    };
    // Only what is still current and visible is published: of the passages prepared, those the
    // publishing can offer (whichever way the vector half turns out) are checked.
    std::set<Key> offered;
    // The vector half can still drop out during the wait for the check, so the keys of both
    // outcomes are gathered now.
    for (const bool byVector : {false, true}) {
        const auto [documents, photos] = publishing(byVector);
        offered.insert(documents.begin(), documents.end());
        offered.insert(photos.begin(), photos.end());
    }
    std::vector<ReferencePassage> check;
    for (const auto &[key, s] : r->sources)
        if (offered.count(key))
            check.push_back({s.chunk.attachmentId, int(s.chunk.ordinal), ContextAttachment::parentKindToDb(s.kind), s.parentId, s.chunk.text});
    QCoro::Task<AttachmentSourceChecks::CurrentSources> capturing = storeOrThrow()->captureCurrentSources(uid, std::move(check));
    const AttachmentSourceChecks::CurrentSources capture = co_await r->waited(std::move(capturing));
    if (!self || !r->live()) co_return none;
    // The capture is evaluated after the wait, and no further wait comes before the passages are
    // chosen, so no other turn gets in between. Without a capture the set is empty and nothing is
    // published.
    const QSet<AttachmentSourceChecks::SourceKey> current = capture ? capture() : QSet<AttachmentSourceChecks::SourceKey>();

    // Settled once for the rest of the method. If the profile changed after the search, the hits
    // are dropped here and the order accepted by the keyword fill is published.
    const bool vectorUsed = !hitList.empty() && r->semanticLive && r->semanticLive();
    ReferenceDocumentsBlockBuilder finalBuilder(req.budget, reference_instructions::reference(), fitFirst);
    QSet<QString> published;
    QList<RetrievedPassage> result;
    std::vector<PassageSource> resultSources;
    const std::set<Key> keywordSet = vectorUsed ? topSet : std::set<Key>(accepted.begin(), accepted.end());
    // The last gate for one passage: it must be prepared, current, under a live parent, backed by
    // a keyword rank or by vector evidence unless it is a photo, and still fit without repeating a
    // published text.
    const auto publish = [&](const Key &key, bool photo) {
        const auto passage = r->prepared.find(key);
        if (passage == r->prepared.end() || !current.contains({key.first, int(key.second)})) return;
        const bool evidence = passage->second.evidence.has_value();
        // With a floor on the cosine a keyword match alone is not enough, so such a request
        // publishes nothing when the vector half is not used.
        if (req.minimumCosine && !(vectorUsed && evidence)) return;
        const PassageSource &source = r->sources.at(key);
        if (!r->parentLive({source.parentId, source.kind})) return;
        if (!photo && !keywordSet.count(key) && !(vectorUsed && evidence)) return;
        RetrievedPassage chosen = passage->second;
        // The passage was prepared while the hits still counted. Its evidence is removed so the
        // result does not claim a vector match that the ranking no longer relies on.
        if (!vectorUsed) chosen.evidence.reset();
        QString digest;
        // The budget is measured anew and not taken from the trial fill, because passages refused
        // above free room for those that follow.
        if (!finalBuilder.add(chosen, [&] {
                digest = digestOf(*r, chosen.text);
                return !published.contains(digest);
            }))
            return;
        published.insert(digest);
        result.append(chosen);
        // Appended together with the result, so the source at a given index belongs to the passage
        // at that index.
        resultSources.push_back(source);
    };
    const auto [documents, photoOrder] = publishing(vectorUsed);
    for (const Key &key : documents) publish(key, false);
    for (const Key &key : photoOrder) publish(key, true);
    if (!req.photosOnly && !(suggestions && req.minimumCosine) && r->live()) {
        // Counts attachments and not passages: three passages from one photo count as one.
        std::set<QString> photosUsed;
        for (const RetrievedPassage &p : result)
            if (r->photoIds.count(p.attachmentId)) photosUsed.insert(p.attachmentId);
        FileContextTelemetry::used(Clock::instance().monotonicMs() - r->startedMs, result.size(),
                                   result.isEmpty() ? QStringLiteral("empty") : QStringLiteral("retrieved"), qint64(photosUsed.size()),
                                   req.purpose, vectorUsed, r->sessionId, QStringLiteral("documents"));
    }
    // Called for an empty result as well, with an empty list, as long as the run is live.
    if (req.onSources && r->live()) req.onSources(resultSources);
    co_return result;
}

std::unique_ptr<VectorPages> ContextRetrievalService::vectorPages(std::shared_ptr<Ranking> r, QuantizedEmbedding query) {
    QPointer<ContextRetrievalService> self(this);
    // The query takes the store's own profile when it is the same one, so that comparing the tags of
    // the query and of every stored vector is one pointer test rather than a text comparison.
    if (AttachmentStore *store = neighbours_->store();
        store && store->activeEmbeddingProfile() && store->activeEmbeddingProfile()->tag() == query.modelTag())
        query = QuantizedEmbedding(*store->activeEmbeddingProfile(), query.vector(), query.scale());
    // The best cosines passed on so far (a min-heap of at most the hits kept): a stored vector below
    // the lowest of a full heap cannot reach the top hits, so its input is not proved current.
    auto best = std::make_shared<std::vector<double>>();
    return std::make_unique<StoreVectorPages>(r->documentPages.size(), [self, r, query, best](std::size_t page) {
        // The state goes in as parameters and so lives in the coroutine's frame. The closures
        // below refer to it by reference, which holds because the reading is awaited before the
        // frame ends.
        return [](QPointer<ContextRetrievalService> self, std::shared_ptr<Ranking> r, QuantizedEmbedding query,
                  std::shared_ptr<std::vector<double>> best, std::size_t page) -> QCoro::Task<std::vector<std::vector<AttachmentVectorRecord>>> {
            std::vector<std::vector<AttachmentVectorRecord>> batches;
            if (!self || !r->semanticLive || !r->semanticLive()) co_return batches;
            const auto &[owner, ids] = r->documentPages[page];
            if (!r->parentLive(owner)) co_return batches;
            const auto cosineOf = [&query](const QuantizedEmbedding &v) -> std::optional<double> {
                const QString &tag = v.modelTag(), &queryTag = query.modelTag();
                // Equal data pointers mean the two strings share one buffer, which settles the
                // usual case without comparing text. Only differing pointers need the full
                // comparison, and vectors of different profiles get no cosine at all.
                if (tag.constData() != queryTag.constData() && tag != queryTag) return std::nullopt;
                const double c = query.cosine(v);
                return std::isfinite(c) ? std::optional<double>(c) : std::nullopt;
            };
            // The scan keeps only vectors of the profile named by `r->profile`; a query of another one
            // compares with none of them, so none can be a hit. Of this page only the best that can
            // still reach the top hits are proved and handed over.
            const bool sameProfile = query.modelTag() == r->profile->tag();
            const auto rate = [&best, &query, sameProfile](QByteArrayView stored) -> std::optional<double> {
                if (!sameProfile) return std::nullopt;
                const double c = query.cosine(stored);
                // The heap's front is the lowest cosine kept. With a full heap whose lowest is
                // 0.62, a vector at 0.61 is refused and one at exactly 0.62 still passes, leaving
                // ties to the final choice. While the heap is not full, every finite cosine
                // passes.
                if (!std::isfinite(c) || (best->size() >= HybridRanker::kMaxHits && c < best->front())) return std::nullopt;
                return c;
            };
            QCoro::Task<void> reading = self->storeOrThrow()->bestVectorBatches(
                r->token.userId, ids, r->profile->tag(), HybridRanker::kMaxHits, rate,
                [&batches, &best, &cosineOf, r](const std::vector<AttachmentVectorRecord> &batch) {
                    for (const AttachmentVectorRecord &record : batch) {
                        const std::optional<double> c = cosineOf(record.vector);
                        if (!c) continue;
                        best->push_back(*c);
                        // std::greater puts the smallest value in front. The new cosine is pushed
                        // first and the smallest removed if there is one too many: with room for
                        // three, 0.5, 0.7 and 0.8 joined by 0.6 become 0.6, 0.7 and 0.8.
                        std::push_heap(best->begin(), best->end(), std::greater<>());
                        if (best->size() > HybridRanker::kMaxHits) {
                            std::pop_heap(best->begin(), best->end(), std::greater<>());
                            best->pop_back();
                        }
                    }
                    batches.push_back(batch);
                    return r->semanticLive();
                });
            co_await r->waited(std::move(reading));
            co_return batches;
        }(self, r, query, best, page);
    });
}

AttachmentStore *ContextRetrievalService::storeOrThrow() const {
    // Asked for anew at each use, since the store can go away between two turns. Thrown inside the
    // query vector step the error costs only the vector hits; elsewhere in rankSteps() it ends the
    // ranking with an empty list.
    AttachmentStore *store = neighbours_->store();
    if (!store) throw std::runtime_error("The attachment store is gone");
    return store;
}

// Pages through the parent's rows and returns those the request may use, without empty pages. If
// the run or the parent ends midway it returns what it has so far, so callers test the run again
// before using it.
QCoro::Task<std::vector<QList<ContextAttachment>>> ContextRetrievalService::listParent(std::shared_ptr<Ranking> r, AttachmentOwner owner,
                                                                                       std::optional<bool> photos,
                                                                                       std::vector<QList<ContextAttachment>> *otherPages) {
    QPointer<ContextRetrievalService> self(this);
    std::vector<QList<ContextAttachment>> pages;
    if (owner.id.isEmpty()) co_return pages;
    const bool suggestions = r->request.purpose == QLatin1String("suggestions");
    // The tests add up: a usable source, the asked photo choice, then the limits of a photos-only
    // request or of suggestions, which take no photos. An empty photo choice skips only its own
    // test.
    const auto keeps = [&](const ContextAttachment &a, std::optional<bool> photo) {
        if (!a.isUsableSource()) return false;
        if (photo && a.isSessionPhoto() != *photo) return false;
        if (r->request.photosOnly && !a.isSessionPhoto()) return false;
        if (suggestions && a.isSessionPhoto()) return false;
        if (owner.kind == AttachmentParentKind::orgContext) {
            // A company context holds only its organisation's files, its own text among them.
            if (a.ownerScope != AttachmentOwnerScope::org) return false;
            const bool contextText = a.mimeType == CompanyContextFile::kContextTextMimeType;
            if (r->request.companyContextText && contextText != *r->request.companyContextText) return false;
        }
        return true;
    };
    // With `otherPages`, the rows the opposite photo choice keeps go there, from the same reading.
    const std::optional<bool> other = photos && otherPages ? std::optional<bool>(!*photos) : std::nullopt;
    std::optional<AttachmentStore::PageCursor> cursor;
    while (true) {
        if (!self || !r->live() || !r->parentLive(owner)) break;
        QCoro::Task<QList<ContextAttachment>> paging = storeOrThrow()->parentMetadataPage(r->token.userId, owner.kind, owner.id, cursor);
        const QList<ContextAttachment> page = co_await r->waited(std::move(paging));
        if (!self || !r->live() || !r->parentLive(owner) || page.isEmpty()) break;
        // Taken from the page as read and not from the rows kept, so a page whose rows are all
        // filtered out still moves the listing on. The id tells apart rows created at the same
        // time.
        cursor = AttachmentStore::PageCursor{page.back().createdAt, page.back().id};
        QList<ContextAttachment> kept, otherKept;
        kept.reserve(page.size());
        // Comes before the loop because try_emplace leaves a row already held as it is, so rows
        // from an earlier turn have to be dealt with before this page's are added.
        r->keptRowsStillValid();
        for (const ContextAttachment &a : page) {
            QList<ContextAttachment> *into = keeps(a, photos) ? &kept : other && keeps(a, other) ? &otherKept : nullptr;
            if (!into) continue;
            into->append(a);
            // The row just read serves the preparing of this request's passages until the next
            // turn, in place of reading it again.
            r->attachmentRows.try_emplace(a.id, a);
        }
        if (!kept.isEmpty()) pages.push_back(std::move(kept));
        // The second list can only fill when the opposite choice is set, and that requires the
        // pointer, so it needs no test here.
        if (!otherKept.isEmpty()) otherPages->push_back(std::move(otherKept));
    }
    co_return pages;
}

QCoro::Task<QList<AttachmentChunk>> ContextRetrievalService::sessionPhotoChunks(std::shared_ptr<Ranking> r) {
    QPointer<ContextRetrievalService> self(this);
    QList<AttachmentChunk> out;
    if (!r->sessionId) co_return out;
    const AttachmentOwner session{*r->sessionId, AttachmentParentKind::session};
    std::vector<QList<ContextAttachment>> pages;
    // Uses the photos set aside while the session's documents were listed, and lists the session
    // again only when there are none set aside.
    if (r->sessionPhotoPages) {
        pages = *r->sessionPhotoPages;
    } else {
        QCoro::Task<std::vector<QList<ContextAttachment>>> listing = listParent(r, session, true);
        pages = co_await r->waited(std::move(listing));
    }
    for (const QList<ContextAttachment> &page : pages)
        for (const ContextAttachment &a : page) {
            if (!self) co_return out;
            r->ownerOf[a.id] = session;
            qint64 after = -1;
            while (true) {
                // Tested before each read, as the store is reached through the service. Stopping
                // here returns the chunks read so far, and the caller drops them when it finds the
                // run ended.
                if (!self || !r->live()) co_return out;
                QCoro::Task<QList<AttachmentChunk>> reading = storeOrThrow()->chunksPage(r->token.userId, a.id, after, kPage);
                const QList<AttachmentChunk> chunks = co_await r->waited(std::move(reading));
                if (chunks.isEmpty()) break;
                after = chunks.back().ordinal;
                out << chunks;
            }
        }
    co_return out;
}
