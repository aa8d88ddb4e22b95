// The retrieval service: owners, the whole text of small attachments, the reference context of
// chat, recap and minutes, and the reset with the account.
#include "features/attachments/context_retrieval_service.h"

#include "core/text/text_whitespace.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/file_context_telemetry.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/passage_ranking.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>

#include <stdexcept>

std::vector<AttachmentOwner> personalFileOwners(const QString &sessionId, const std::optional<QString> &contextId,
                                                const std::optional<QString> &topicParentId) {
    std::vector<AttachmentOwner> owners;
    if (!sessionId.isEmpty()) owners.push_back({sessionId, AttachmentParentKind::session});
    if (contextId && !contextId->isEmpty()) owners.push_back({*contextId, AttachmentParentKind::context});
    if (topicParentId && !topicParentId->isEmpty()) owners.push_back({*topicParentId, AttachmentParentKind::topic});
    return owners;
}

ReferencePassage referencePassageOf(const PassageSource &source) {
    return {source.chunk.attachmentId, int(source.chunk.ordinal), ContextAttachment::parentKindToDb(source.kind), source.parentId,
            source.chunk.text};
}

ContextRetrievalService::ContextRetrievalService(ExtractionWorker *extractionWorker, std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : ContextRetrievalService(static_cast<ChunkTokenizer *>(extractionWorker), std::move(neighbours), parent) {}

ContextRetrievalService::ContextRetrievalService(ChunkTokenizer *tokenizer, std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), tokenizer_(tokenizer), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("The retrieval service needs its neighbours");
}

std::chrono::milliseconds ContextRetrievalService::semanticAllowanceFor(const QString &purpose) {
    using namespace std::chrono_literals;
    if (purpose == QLatin1String("suggestions")) return 5s;
    if (purpose == QLatin1String("recap") || purpose == QLatin1String("minutes")) return 30s;
    return 3s;
}

QString ContextRetrievalService::passageDigest(const QString &text) {
    // Trimmed first: the simple lower-case mapping keeps white space white space and makes none.
    const QChar *begin = text.constData(), *end = begin + text.size();
    while (begin < end && begin->isSpace()) ++begin;
    while (end > begin && (end - 1)->isSpace()) --end;
    // Each code point lower-cased by its simple mapping, every run of white space as one space (as
    // the pattern \s+ with Unicode properties matches it: what QChar counts as space and U+180E),
    // written in one pass.
    QString folded(2 * (end - begin), Qt::Uninitialized);
    char16_t *const first = reinterpret_cast<char16_t *>(folded.data());
    char16_t *out = first;
    bool inRun = false;
    const auto space = [&] {
        if (!inRun) *out++ = u' ';
        inRun = true;
    };
    for (const QChar *p = begin; p < end; ++p) {
        const char16_t u = p->unicode();
        if (u < 0x80) {
            if (u == u' ' || (u >= 0x09 && u <= 0x0d)) {
                space();
            } else {
                *out++ = u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
                inRun = false;
            }
            continue;
        }
        if (QChar::isSpace(u) || u == 0x180E) {
            space();
            continue;
        }
        char32_t cp = u;
        if (QChar::isHighSurrogate(u) && p + 1 < end && (p + 1)->isLowSurrogate()) cp = QChar::surrogateToUcs4(u, (++p)->unicode());
        const char32_t l = KeywordRanker::simpleLower(cp);
        if (QChar::requiresSurrogates(l)) {
            *out++ = QChar::highSurrogate(l);
            *out++ = QChar::lowSurrogate(l);
        } else {
            *out++ = char16_t(l);
        }
        inRun = false;
    }
    folded.resize(out - first);
    return QString::fromLatin1(QCryptographicHash::hash(folded.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool ContextRetrievalService::ownerLive(const AttachmentOwner &owner) const { return attachmentOwnerLive(*neighbours_, owner); }

std::optional<AttachmentRunToken> ContextRetrievalService::beginRun() const {
    AttachmentRunTokens *tokens = neighbours_->runTokens();
    const std::optional<QString> uid = neighbours_->currentUserId();
    if (!tokens || !uid || uid->isEmpty() || !neighbours_->store()) return std::nullopt;
    return tokens->begin(*uid);
}

std::function<bool()> ContextRetrievalService::currentFor(const AttachmentRunToken &token) {
    return [self = QPointer<ContextRetrievalService>(this), token, generation = resetGeneration_] {
        return self && self->runCurrent(token, generation);
    };
}

std::optional<QString> ContextRetrievalService::sessionOwnerId(const std::vector<AttachmentOwner> &owners) {
    for (const AttachmentOwner &o : owners)
        if (o.kind == AttachmentParentKind::session && !o.id.isEmpty()) return o.id;
    return std::nullopt;
}

bool ContextRetrievalService::runCurrent(const AttachmentRunToken &token, quint64 generation) const {
    if (generation != resetGeneration_) return false;
    AttachmentRunTokens *tokens = neighbours_->runTokens();
    const std::optional<QString> uid = neighbours_->currentUserId();
    return tokens && uid && tokens->isCurrent(token, *uid);
}

QCoro::Task<bool> ContextRetrievalService::hasUsableAttachments(QString userId, std::vector<AttachmentOwner> owners) {
    QPointer<ContextRetrievalService> self(this);
    for (const AttachmentOwner &owner : owners) {
        if (!self) co_return false;
        if (owner.id.isEmpty() || !ownerLive(owner)) continue;
        AttachmentStore *store = neighbours_->store();
        if (!store) co_return false;
        QCoro::Task<bool> asking = store->hasUsableAttachments(userId, owner.kind, owner.id);
        if (co_await std::move(asking)) co_return true;
    }
    co_return false;
}

QCoro::Task<bool> ContextRetrievalService::sourcesCurrent(QString userId, std::vector<PassageSource> sources, std::function<bool()> isCurrent) {
    QPointer<ContextRetrievalService> self(this);
    AttachmentStore *store = neighbours_->store();
    if (!store) co_return false;
    std::vector<ReferencePassage> passages;
    passages.reserve(sources.size());
    for (const PassageSource &s : sources) passages.push_back(referencePassageOf(s));
    QCoro::Task<AttachmentSourceChecks::CurrentSources> capturing = store->captureCurrentSources(userId, std::move(passages));
    const AttachmentSourceChecks::CurrentSources current = co_await std::move(capturing);
    if (!self || !isCurrent()) co_return false;
    const QSet<AttachmentSourceChecks::SourceKey> keys = current ? current() : QSet<AttachmentSourceChecks::SourceKey>();
    for (const PassageSource &s : sources) {
        if (!keys.contains({s.chunk.attachmentId, int(s.chunk.ordinal)})) co_return false;
        if (!ownerLive({s.parentId, s.kind})) co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<ContextRetrievalService::WholeText>> ContextRetrievalService::wholeTextForPrompt(
    QString instructions, std::function<bool()> isCurrent, std::vector<AttachmentOwner> owners, AttachmentRunToken token, qint64 budget,
    bool requireComplete) {
    QPointer<ContextRetrievalService> self(this);
    ReferenceDocumentsBlockBuilder builder(budget, instructions, false);
    WholeText result;
    QSet<QString> digests;
    const auto overflow = [&result] {
        WholeText out;
        out.hasPhotos = result.hasPhotos;
        out.overflow = true;
        return out;
    };
    for (const AttachmentOwner &owner : owners) {
        if (owner.id.isEmpty() || !ownerLive(owner)) continue;
        std::optional<AttachmentStore::PageCursor> cursor;
        while (isCurrent()) {
            AttachmentStore *store = neighbours_->store();
            if (!store) co_return std::nullopt;
            QCoro::Task<QList<ContextAttachment>> paging = store->parentMetadataPage(token.userId, owner.kind, owner.id, cursor);
            const QList<ContextAttachment> page = co_await std::move(paging);
            if (!self || !isCurrent() || !ownerLive(owner)) co_return std::nullopt;
            if (page.isEmpty()) break;
            cursor = AttachmentStore::PageCursor{page.back().createdAt, page.back().id};
            for (const ContextAttachment &a : page)
                if (a.isUsableSource() && a.isSessionPhoto()) result.hasPhotos = true;
            for (const ContextAttachment &a : page) {
                if (!a.isUsableSource() || a.isSessionPhoto()) continue;
                if (requireComplete && a.status != AttachmentStatus::ready && a.status != AttachmentStatus::partial) co_return overflow();
                qint64 after = -1;
                while (true) {
                    if (!isCurrent()) co_return std::nullopt;
                    AttachmentStore *chunkStore = neighbours_->store();
                    if (!chunkStore) co_return std::nullopt;
                    QCoro::Task<QList<AttachmentChunk>> reading = chunkStore->chunksPage(token.userId, a.id, after, 32);
                    const QList<AttachmentChunk> chunks = co_await std::move(reading);
                    if (!self) co_return std::nullopt;
                    if (chunks.isEmpty()) break;
                    after = chunks.back().ordinal;
                    for (const AttachmentChunk &chunk : chunks) {
                        if (trimWhitespace(chunk.text).isEmpty()) continue;
                        const QString digest = passageDigest(chunk.text);
                        if (digests.contains(digest)) continue;
                        digests.insert(digest);
                        if (!builder.add({a.id, a.displayName, chunk.locator, chunk.source, chunk.text, std::nullopt})) co_return overflow();
                        result.sources.push_back({chunk, owner.kind, owner.id, a.displayName});
                    }
                }
            }
        }
    }
    if (!isCurrent()) co_return std::nullopt;
    QCoro::Task<bool> checking = sourcesCurrent(token.userId, result.sources, isCurrent);
    const bool current = co_await std::move(checking);
    if (!self || !current) co_return std::nullopt;
    result.block = builder.build();
    co_return result;
}

QCoro::Task<QString> ContextRetrievalService::referenceContextForPrompt(std::vector<AttachmentOwner> owners, QString purpose, QString query,
                                                                        RetrievalQueryMode mode, qint64 budget) {
    QPointer<ContextRetrievalService> self(this);
    const qint64 started = Clock::instance().monotonicMs();
    const std::optional<AttachmentRunToken> token = beginRun();
    if (!token || budget <= 0) co_return QString();
    const std::function<bool()> current = currentFor(*token);
    QCoro::Task<bool> usable = hasUsableAttachments(token->userId, owners);
    const bool hasFiles = co_await std::move(usable);
    if (!hasFiles || !current()) co_return QString();

    QCoro::Task<std::optional<WholeText>> reading =
        wholeTextForPrompt(reference_instructions::reference(), current, owners, *token, budget, true);
    const std::optional<WholeText> whole = co_await std::move(reading);
    if (!whole || !current()) co_return QString();

    if (!whole->overflow && !whole->sources.empty()) {
        ReferenceDocumentsBlockBuilder builder(budget, reference_instructions::reference(), false);
        std::vector<PassageSource> sources = whole->sources;
        qint64 passageCount = qint64(sources.size());
        QSet<QString> photoIds;
        for (const PassageSource &s : sources) builder.add({s.chunk.attachmentId, s.displayName, s.chunk.locator, s.chunk.source, s.chunk.text, std::nullopt});
        const std::optional<QString> sessionId = sessionOwnerId(owners);
        if (whole->hasPhotos && sessionId) {
            // The photos' recognised text fills what the documents left, ranked against the query.
            RankRequest photos;
            photos.purpose = purpose;
            photos.query = query;
            photos.mode = mode;
            photos.budget = budget;
            photos.owners = personalFileOwners(*sessionId);
            photos.photosOnly = true;
            auto added = std::make_shared<std::vector<PassageSource>>();
            photos.onSources = [added](const std::vector<PassageSource> &given) { added->insert(added->end(), given.begin(), given.end()); };
            QCoro::Task<QList<RetrievedPassage>> ranking = rank(std::move(photos));
            const QList<RetrievedPassage> passages = co_await std::move(ranking);
            if (!self || !current()) co_return QString();
            for (const RetrievedPassage &p : passages)
                if (builder.add(p)) {
                    ++passageCount;
                    photoIds.insert(p.attachmentId);
                }
            sources.insert(sources.end(), added->begin(), added->end());
        }
        QCoro::Task<bool> checking = sourcesCurrent(token->userId, sources, current);
        const bool stillCurrent = co_await std::move(checking);
        if (!self || !stillCurrent) co_return QString();
        FileContextTelemetry::used(Clock::instance().monotonicMs() - started, passageCount, QStringLiteral("whole"), qint64(photoIds.size()), purpose,
                                   false, sessionId, QStringLiteral("documents"));
        co_return builder.build();
    }

    QCoro::Task<QList<RetrievedPassage>> ranking = rankForPrompt(owners, purpose, query, mode, budget);
    const QList<RetrievedPassage> passages = co_await std::move(ranking);
    if (!self || !current()) co_return QString();
    co_return renderReferenceDocumentsBlock(passages, budget);
}

QCoro::Task<void> ContextRetrievalService::resetUserData() {
    ++resetGeneration_;
    rememberedQueries_.clear();
    queriesInFlight_.clear();
    suggestionScope_.reset();
    recentPassageDigests_.clear();
    lastSuggestionQueryDigest_.reset();
    recentlyUsedPassages_.clear();
    co_return;
}

void ContextRetrievalService::forgetOldQueries() {
    const qint64 now = Clock::instance().monotonicMs();
    std::erase_if(rememberedQueries_, [now](const auto &entry) {
        return now - entry.second.atMs > std::chrono::milliseconds(kRememberQuery).count();
    });
}

QCoro::Task<std::optional<QuantizedEmbedding>> ContextRetrievalService::queryVector(QString query, std::chrono::milliseconds allowance) {
    QPointer<ContextRetrievalService> self(this);
    EmbeddingService *embeddings = neighbours_->embeddings();
    if (trimWhitespace(query).isEmpty() || !embeddings) co_return std::nullopt;
    const std::optional<EmbeddingProfile> profile = embeddings->selectedProfile();
    const quint64 generation = resetGeneration_;
    const std::optional<AttachmentRunToken> token = beginRun();
    if (!profile || !token) co_return std::nullopt;
    const QString input = profile->queryInput(query);
    const QueryKey key{token->userId, profile->tag(), input};
    forgetOldQueries();
    if (const auto remembered = rememberedQueries_.find(key); remembered != rememberedQueries_.end()) co_return remembered->second.vector;
    if (const auto running = queriesInFlight_.find(key); running != queriesInFlight_.end()) {
        SharedTask<std::optional<QuantizedEmbedding>> joined = running->second;
        co_return co_await joined.get();
    }
    const std::chrono::milliseconds used = std::min<std::chrono::milliseconds>(allowance, kQueryAllowanceCap);
    QPointer<EmbeddingService> service = embeddings;
    const QString tag = profile->tag();
    const std::function<bool()> current = [self, service, generation, token = *token, tag] {
        if (!self || !service || !self->runCurrent(token, generation)) return false;
        const auto selected = service->selectedProfile();
        return selected && selected->tag() == tag;
    };
    SharedTask<std::optional<QuantizedEmbedding>> work(
        [](QCoro::Task<std::optional<QuantizedEmbedding>> embedding, std::chrono::milliseconds limit) -> QCoro::Task<std::optional<QuantizedEmbedding>> {
            try {
                auto limited = withTimeout(std::move(embedding), limit);
                co_return co_await std::move(limited);
            } catch (...) {
                logAttachmentFailure(QStringLiteral("queryVector"), std::current_exception());
            }
            co_return std::nullopt;
        }(embedQuery(self, input, *profile, *token, used, current), used));
    queriesInFlight_[key] = work;
    QCoro::Task<std::optional<QuantizedEmbedding>> waiting = work.get();
    const std::optional<QuantizedEmbedding> result = co_await std::move(waiting);
    if (!self) co_return std::nullopt;
    if (const auto it = self->queriesInFlight_.find(key); it != self->queriesInFlight_.end() && it->second.isReady())
        self->queriesInFlight_.erase(it);
    if (!current()) co_return std::nullopt;
    self->rememberedQueries_[key] = Remembered{Clock::instance().monotonicMs(), result};
    co_return result;
}

QCoro::Task<std::optional<QuantizedEmbedding>> ContextRetrievalService::embedQuery(QPointer<ContextRetrievalService> self, QString input,
                                                                                  EmbeddingProfile profile, AttachmentRunToken token,
                                                                                  std::chrono::milliseconds allowance,
                                                                                  std::function<bool()> current) {
    QPointer<EmbeddingService> service = self ? self->neighbours_->embeddings() : nullptr;
    if (!service) co_return std::nullopt;
    const qint64 started = Clock::instance().monotonicMs();
    EmbeddingService::AcquireOptions options;
    options.budget = allowance;
    options.uid = token.userId;
    QCoro::Task<EmbeddingLeasePtr> acquiring = service->acquire(current, std::move(options));
    const EmbeddingLeasePtr lease = co_await std::move(acquiring);
    if (!lease) co_return std::nullopt;
    std::optional<std::vector<float>> vector;
    try {
        if (service) {
            const auto left = allowance - std::chrono::milliseconds(Clock::instance().monotonicMs() - started);
            QCoro::Task<std::optional<std::vector<float>>> embedding = service->embed(input, left, true, current, lease, {});
            vector = co_await std::move(embedding);
        }
    } catch (...) {
        lease->release();
        throw;
    }
    lease->release();
    if (!vector || !current()) co_return std::nullopt;
    co_return QuantizedEmbedding::fromFloat32(profile, *vector);
}
