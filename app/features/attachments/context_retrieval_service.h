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
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <qcoro/qcorotask.h>

class ChunkTokenizer;
class VectorPages;
class EmbeddingService;
class ExtractionWorker;
class PassageRanking;
struct PassageRankRequest;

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

// The passage a prompt showed, as the reference answers keep it.
ReferencePassage referencePassageOf(const PassageSource &source);
using PassagesRecorder = std::function<QCoro::Task<void>(std::vector<PassageSource>)>;

// The readable text of one session photo: its name, its visible chunks' texts by ordinal joined
// by line breaks and trimmed (never empty), and one passage per chunk.
struct SessionPhotoText {
    QString name;
    QString text;
    std::vector<PassageSource> passages;
};

// The session photos block of live suggestions: at most three photos, each element at most 400
// estimated tokens, the whole block within `budget`. `onUsed` hears every photo put in, with its
// text as put in (possibly cut, before escaping). Empty when nothing fits.
QString renderSessionPhotosBlock(const std::vector<SessionPhotoText> &texts,
                                 const std::function<void(const SessionPhotoText &, const QString &)> &onUsed, qint64 budget);

// The lowest cosine a live-suggestion passage needs for a session type.
double suggestionMinimumCosine(const QString &sessionType);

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
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        virtual AttachmentRunTokens *runTokens() const = 0;
        // None while nobody is signed in.
        virtual std::optional<QString> currentUserId() const = 0;
        virtual bool sessionContextExists(const QString &id) const = 0;
        virtual bool topicFileParentExists(const QString &id) const = 0;
        // The company contexts visible now.
        virtual QStringList companyContextIds() const = 0;
        // Null while there is none.
        virtual EmbeddingService *embeddings() const = 0;
    };

    // `neighbours` is required (std::invalid_argument otherwise).
    ContextRetrievalService(ExtractionWorker *extractionWorker, std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    // Tests: the tokenizer of the fallback keyword scan instead of the extraction worker.
    ContextRetrievalService(ChunkTokenizer *tokenizer, std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);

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
                                                       QSet<QString> recentlyUsedPassages = {},
                                                       std::function<void()> onNative = {});

    // The passages of the visible company contexts' org files that best answer `query` within
    // `budget`: only the contexts' own texts when `companyContextText` is true, only their other
    // files when false, both when none. Empty without a visible company context.
    QCoro::Task<QList<RetrievedPassage>> rankCompanyForPrompt(std::optional<bool> companyContextText, std::optional<double> minimumCosine,
                                                              QString purpose, QString query, RetrievalQueryMode mode, qint64 budget);

    // Whether passages can be found by meaning for `query`: a query that is not blank and the
    // catalogued search model selected.
    bool semanticSearchAvailable(const QString &query) const;

    // The reference-documents block of chat, recap and minutes: the whole text of the owners'
    // files when it fits and every file is complete, otherwise the ranked passages.
    QCoro::Task<QString> referenceContextForPrompt(std::vector<AttachmentOwner> owners, QString purpose, QString query,
                                                   RetrievalQueryMode mode, qint64 budget);

    // The file context of live suggestions: the whole text when it fits (attachments still being
    // read give what they have), else the passages found by meaning at the session type's minimum
    // cosine, those shown in earlier rounds behind fresh ones. `onSources` hears the passages shown
    // and is awaited.
    QCoro::Task<QString> suggestionContextForPrompt(std::vector<AttachmentOwner> owners, QString query, PassagesRecorder onSources,
                                                    QString sessionType, qint64 budget);

    // The readable photo texts of a session, newest photo first, at most three; empty when there
    // are none or on any failure.
    QCoro::Task<std::vector<SessionPhotoText>> sessionPhotoTexts(QString sessionId);
    // The session photos block of live suggestions within `budget` estimated tokens;
    // `onPassagesUsed` hears the passages whose text reached the block. Never throws.
    QCoro::Task<QString> sessionPhotosPrompt(PassagesRecorder onPassagesUsed, QString sessionId, qint64 budget);

    QCoro::Task<void> resetUserData() override;

private:
    struct WholeText {
        QString block;
        bool hasPhotos = false;
        bool overflow = false;
        std::vector<PassageSource> sources;
    };
    using RankRequest = PassageRankRequest;
    using Ranking = PassageRanking;

    QCoro::Task<std::optional<WholeText>> wholeTextForPrompt(QString instructions, std::function<bool()> isCurrent,
                                                             std::vector<AttachmentOwner> owners, AttachmentRunToken token, qint64 budget,
                                                             bool requireComplete);
    QCoro::Task<QList<RetrievedPassage>> rank(RankRequest request);
    QCoro::Task<QList<RetrievedPassage>> rankSteps(std::shared_ptr<Ranking> r);
    // The usable attachments of one owner for a ranking, newest first, in store pages.
    QCoro::Task<std::vector<QList<ContextAttachment>>> listParent(std::shared_ptr<Ranking> r, AttachmentOwner owner, std::optional<bool> photos,
                                                                  std::vector<QList<ContextAttachment>> *otherPages = nullptr);
    // The chunks of the request's session photos, newest photo first.
    QCoro::Task<QList<AttachmentChunk>> sessionPhotoChunks(std::shared_ptr<Ranking> r);
    std::unique_ptr<VectorPages> vectorPages(std::shared_ptr<Ranking> r, QuantizedEmbedding query);
    AttachmentStore *storeOrThrow() const;
    // Whether every source is still current and visible and its owner still counts.
    QCoro::Task<bool> sourcesCurrent(QString userId, std::vector<PassageSource> sources, std::function<bool()> isCurrent);
    std::optional<AttachmentRunToken> beginRun() const;
    bool runCurrent(const AttachmentRunToken &token, quint64 generation) const;
    // Whether a request that began with `token` is still current (the user, the run, no reset).
    std::function<bool()> currentFor(const AttachmentRunToken &token);
    // The first session owner's id: the session whose photos and telemetry key a request has.
    static std::optional<QString> sessionOwnerId(const std::vector<AttachmentOwner> &owners);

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
    std::shared_ptr<Neighbours> neighbours_;
    quint64 resetGeneration_ = 0;
    std::map<QueryKey, Remembered> rememberedQueries_;
    std::map<QueryKey, SharedTask<std::optional<QuantizedEmbedding>>> queriesInFlight_;

    // Live-suggestion rotation: which user, run and owners it belongs to, the passages shown most
    // recently (oldest first, at most 32), the query they were last snapshot for, and the snapshot.
    using SuggestionScope = std::tuple<QString, quint64, QString>;
    std::optional<SuggestionScope> suggestionScope_;
    QStringList recentPassageDigests_;
    std::optional<QString> lastSuggestionQueryDigest_;
    QSet<QString> recentlyUsedPassages_;
};
