#pragma once

#include "features/attachments/attachment_prompt_blocks.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/reference_sources.h"
#include "runtime/user_data_resettable.h"

#include "runtime/shared_task.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <qcoro/qcorotask.h>

class ChunkTokenizer;
class VectorPages;
class EmbeddingService;
class ExtractionWorker;

// One parent whose attachments a prompt may use; an empty id is ignored everywhere.
struct AttachmentOwner {
    QString id;
    AttachmentParentKind kind = AttachmentParentKind::session;
    bool operator==(const AttachmentOwner &) const = default;
};

// A passage a prompt used: its chunk, its owner and the file's display name.
struct PassageSource {
    AttachmentChunk chunk;
    AttachmentParentKind kind = AttachmentParentKind::session;
    QString parentId;
    QString displayName;
};

// What the query of a prompt is: a question the user typed, or a stretch of transcript.
enum class RetrievalQueryMode { question, transcript };

// The owners of a session's own files: the session, its saved session context, then its topic.
std::vector<AttachmentOwner> personalFileOwners(const QString &sessionId, const std::optional<QString> &contextId = std::nullopt,
                                                const std::optional<QString> &topicParentId = std::nullopt);

// Turns the user's attachments into the file context of prompts: the whole text of small
// attachments, otherwise the best passages by keyword ranking within the prompt's token budget.
// Every entry answers an empty result when nothing qualifies or the account moved on.
class ContextRetrievalService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // What the service reads of its neighbours; each answers the state at the moment it is asked.
    struct Environment {
        std::function<AttachmentStore *()> store;
        std::function<AttachmentRunTokens *()> runTokens;
        std::function<std::optional<QString>()> currentUserId;
        std::function<bool(const QString &)> sessionContextExists;
        std::function<bool(const QString &)> topicFileParentExists;
        std::function<QStringList()> companyContextIds;
        std::function<EmbeddingService *()> embeddings;
    };

    explicit ContextRetrievalService(ExtractionWorker *extractionWorker, QObject *parent = nullptr);
    ContextRetrievalService(ExtractionWorker *extractionWorker, Environment environment, QObject *parent = nullptr);
    // Tests: the tokenizer of the fallback keyword scan instead of the extraction worker.
    ContextRetrievalService(ChunkTokenizer *tokenizer, Environment environment, QObject *parent = nullptr);

    // 5 s for "suggestions", 30 s for "recap" and "minutes", else 3 s.
    static std::chrono::milliseconds semanticAllowanceFor(const QString &purpose);
    static constexpr auto kQueryAllowanceCap = std::chrono::seconds(3);
    static constexpr auto kRememberQuery = std::chrono::seconds(30);
    // The query's vector within min(allowance, 3 s), or none. Identical concurrent requests share
    // one embedding; a result (also none) is remembered for 30 seconds.
    QCoro::Task<std::optional<QuantizedEmbedding>> queryVector(QString query, std::chrono::milliseconds allowance);

    // Lower case, trimmed, whitespace runs as one space; SHA-256 as lower-case hex.
    static QString passageDigest(const QString &text);

    // Whether an owner still counts: a session always, a context or topic while it exists, a
    // company context while it is visible.
    bool ownerLive(const AttachmentOwner &owner) const;
    QCoro::Task<bool> hasUsableAttachments(QString userId, std::vector<AttachmentOwner> owners);

    // The passages of the owners' files that best answer `query` within `budget` tokens, in prompt
    // order. Without a usable query vector only keyword-ranked passages come back; with a
    // `minimumCosine` nothing does.
    QCoro::Task<QList<RetrievedPassage>> rankForPrompt(std::vector<AttachmentOwner> owners, QString purpose, QString query,
                                                       RetrievalQueryMode mode, qint64 budget,
                                                       std::optional<double> minimumCosine = std::nullopt,
                                                       QSet<QString> recentlyUsedPassages = {});

    // The reference-documents block of chat, recap and minutes: the whole text of the owners'
    // files when it fits and every file is complete, otherwise the ranked passages.
    QCoro::Task<QString> referenceContextForPrompt(std::vector<AttachmentOwner> owners, QString purpose, QString query,
                                                   RetrievalQueryMode mode, qint64 budget);

    QCoro::Task<void> resetUserData() override;

private:
    struct WholeText {
        QString block;
        bool hasPhotos = false;
        bool overflow = false;
        std::vector<PassageSource> sources;
    };
    struct RankRequest {
        QString purpose;
        QString query;
        RetrievalQueryMode mode = RetrievalQueryMode::question;
        qint64 budget = 0;
        std::vector<AttachmentOwner> owners;
        std::optional<double> minimumCosine;
        QSet<QString> recentlyUsedPassages;
        bool photosOnly = false;
        std::function<void(const std::vector<PassageSource> &)> onSources;
    };
    struct Ranking;

    QCoro::Task<std::optional<WholeText>> wholeTextForPrompt(QString instructions, std::function<bool()> isCurrent,
                                                             std::vector<AttachmentOwner> owners, AttachmentRunToken token, qint64 budget,
                                                             bool requireComplete);
    QCoro::Task<QList<RetrievedPassage>> rank(RankRequest request);
    QCoro::Task<QList<RetrievedPassage>> rankSteps(std::shared_ptr<Ranking> r);
    // The usable attachments of one owner for a ranking, newest first, in store pages.
    QCoro::Task<std::vector<QList<ContextAttachment>>> listParent(std::shared_ptr<Ranking> r, AttachmentOwner owner, std::optional<bool> photos);
    // The chunks of the request's session photos, newest photo first.
    QCoro::Task<QList<AttachmentChunk>> sessionPhotoChunks(std::shared_ptr<Ranking> r);
    // Makes a chunk a passage of the ranking once, when its attachment is still usable and admitted.
    QCoro::Task<bool> prepare(std::shared_ptr<Ranking> r, AttachmentChunk chunk);
    bool parentLive(const AttachmentOwner &owner) const;
    std::unique_ptr<VectorPages> vectorPages(std::shared_ptr<Ranking> r, QuantizedEmbedding query);
    AttachmentStore *storeOrThrow() const;
    // Whether every source is still current and visible and its owner still counts.
    QCoro::Task<bool> sourcesCurrent(QString userId, std::vector<PassageSource> sources, std::function<bool()> isCurrent);
    std::optional<AttachmentRunToken> beginRun() const;
    bool runCurrent(const AttachmentRunToken &token, quint64 generation) const;

    using QueryKey = std::tuple<QString, QString, QString>;  // user id, profile tag, model input
    struct Remembered {
        qint64 atMs = 0;
        std::optional<QuantizedEmbedding> vector;
    };
    void forgetOldQueries();
    static QCoro::Task<std::optional<QuantizedEmbedding>> embedQuery(QPointer<ContextRetrievalService> self, QString input,
                                                                     EmbeddingProfile profile, AttachmentRunToken token,
                                                                     std::chrono::milliseconds allowance, std::function<bool()> current);

    ChunkTokenizer *tokenizer_ = nullptr;
    Environment env_;
    quint64 resetGeneration_ = 0;
    std::map<QueryKey, Remembered> rememberedQueries_;
    std::map<QueryKey, SharedTask<std::optional<QuantizedEmbedding>>> queriesInFlight_;
};
