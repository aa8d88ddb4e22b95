#pragma once

#include "features/chat/ports.h"
#include "features/chat/chat_history_watch.h"
#include "features/chat/chat_message.h"
#include "features/chat/session_chat_store.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <firebase/firestore.h>
#include <firebase/value.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>


class SessionHistoryAccount;

// A session's cloud chat messages as read for copying: each document's data with "id" and a
// millisecond "timestamp"; complete only when every page came from the server and the read ran to
// its end.
struct CompleteChatMessages {
    bool fromCache = false;
    std::vector<ChatMessage> messages;
};

struct RawChatMessages {
    bool completeServerRead = false;
    std::vector<nlohmann::ordered_json> documents;
};

// One cloud chat message document (`users/{uid}/sessions/{id}/messages/{documentId}`) as a raw
// message map: its fields, "id" = the document id, and "timestamp" in milliseconds since the epoch
// when it is a cloud timestamp or an integer (absent otherwise).
nlohmann::ordered_json rawChatMessageDocument(const QString &documentId, const firebase::Map &data);

// How a reader chooses between the live chat list and the stored forms of a session's chat.
enum class ChatHistoryLoadPolicy {
    automatic,         // the live list when it should be used and is not empty, else the stored forms
    inMemoryOnly,      // the live list under the same rule, else nothing (storage is never read)
    persistenceOnly,   // always the stored forms
};
// "ChatHistoryLoadPolicy.auto" and so on.
QString chatHistoryLoadPolicyName(ChatHistoryLoadPolicy policy);

// What the reader sees of the live session when it decides whether the live chat list is the truth.
struct ChatHistoryLiveState {
    // The live chat list; none while the live chat controller is not registered.
    std::optional<std::vector<QuestionAnswerModel>> liveList;
    // The active-session controller: whether it is known, its remote flag and its active session.
    bool activeSessionKnown = false;
    bool isRemoteSession = false;
    std::optional<QString> activeSessionId;
    // The session controller: whether it is registered, its active flag and its last completed session.
    bool sessionControllerRegistered = false;
    bool sessionActive = false;
    std::optional<nlohmann::ordered_json> lastCompletedSession;
    // The session history store's current session.
    std::optional<nlohmann::ordered_json> currentSession;
    // The cloud-sync switch (on when its controller is not registered).
    bool cloudSyncEnabled = true;
};

// A session's legacy conversation text reconciled from the caller's copy and the stored one, with
// the pieces of either that could not be read (each kept as a residue).
struct LegacyStringInput {
    QString text;
    std::optional<QuestionAnswerModel> storedResidue;
    std::optional<QuestionAnswerModel> snapshotResidue;
};

// The one reader of a session's chat for display, prompts, copies and exports: the live chat list
// while the session runs here, otherwise the local chat rows kept up to date from the cloud
// messages and merged with the legacy conversation text and the web conversation list; for a
// session shared with the user, the owner's cloud messages. Also the complete-history read of an
// upload, and the raw cloud message read of the chat sweep.
class ChatHistoryRepository : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // What the reader reads of the rest of the App, each asked anew at every use.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in account and its regional database (asked once, when the reader is made).
        virtual std::shared_ptr<SessionHistoryAccount> account() = 0;
        // The session history store's reads; each throws while that store is not there.
        virtual QCoro::Task<std::optional<Json>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
        virtual QCoro::Task<Json> session(qint64 localId) = 0;
        virtual QCoro::Task<Json> sessionChatInputs(qint64 localId) = 0;
        // The live session as the reader sees it.
        virtual ChatHistoryLiveState liveState() = 0;
        // Call `changed` on every change of the history store's session list, and of the signed-in
        // user, for as long as `receiver` lives; none while there is no such notice.
        virtual QMetaObject::Connection onSessionListChanged(QObject *receiver, std::function<void()> changed) = 0;
        virtual QMetaObject::Connection onSignInChanged(QObject *receiver, std::function<void()> changed) = 0;
    };
    // The sources of a reader without the App around it: `account` (may be null), no store (its
    // reads throw), no live session and no notices.
    static std::shared_ptr<Sources> sourcesWithout(std::shared_ptr<SessionHistoryAccount> account);
    // What a read that outlives its first wait holds on to.
    struct Held {
        std::shared_ptr<Sources> sources;
        std::shared_ptr<SessionHistoryAccount> account;
    };

    // Over the shared store of the local chat rows, without the App around it.
    explicit ChatHistoryRepository(QObject *parent = nullptr) : ChatHistoryRepository(std::shared_ptr<SessionHistoryAccount>(), parent) { }
    // `auth`: the signed-in account and its regional database; the shared store of the local chat rows.
    explicit ChatHistoryRepository(std::shared_ptr<SessionHistoryAccount> auth, QObject *parent = nullptr)
        : ChatHistoryRepository(sourcesWithout(std::move(auth)), SessionChatStore::instance(), parent) { }
    // `store`: the local chat rows (the App's shared store); it outlives the reader. `sources` must
    // not be null (std::invalid_argument).
    ChatHistoryRepository(std::shared_ptr<Sources> sources, SessionChatStore &store, QObject *parent = nullptr);

    // ---- display and prompt reads (never fail: errors give an empty list or none)

    // The session's exchanges (cloud id, local id or both) by the load policy.
    QCoro::Task<std::vector<QuestionAnswerModel>> getHistory(std::optional<QString> sessionId, bool includeWelcomeMessages,
                                                             std::optional<qint64> localSessionId,
                                                             ChatHistoryLoadPolicy loadPolicy = ChatHistoryLoadPolicy::automatic);
    // The finished exchanges as "Q: "/"A: " blocks separated by two empty lines; none when empty.
    QCoro::Task<std::optional<QString>> getHistoryAsQaString(std::optional<QString> sessionId, std::optional<qint64> localSessionId,
                                                             bool includeSystemMessages = true,
                                                             ChatHistoryLoadPolicy loadPolicy = ChatHistoryLoadPolicy::automatic);
    // The same text without the blocks whose question is empty (system messages); none when empty.
    static std::optional<QString> stripSystemMessagesFromQaString(const QString &text);
    // The stored, finished exchanges as {"type", "question", "answer", "timestamp"} maps.
    QCoro::Task<std::vector<Json>> getStructuredHistory(std::optional<QString> sessionId, std::optional<qint64> localSessionId);
    // The trimmed, non-empty questions the user asked and that were answered or are being answered.
    QCoro::Task<QStringList> getCompletedUserQuestions(std::optional<QString> sessionId, std::optional<qint64> localSessionId);

    // ---- watches (never fail: what cannot be read gives an empty list); the caller connects to the
    // watch's signals, then starts it

    // The session's whole chat (welcome messages included), again on every change: this device's
    // live list once when the session runs here; for an owned session its local rows, kept up to
    // date from its cloud messages and merged with its stored forms; else the owner's cloud
    // messages, or once the stored fallbacks.
    std::unique_ptr<ChatHistoryWatch> watchHistory(std::optional<QString> sessionId, std::optional<qint64> localSessionId);
    // The session's cloud messages of `ownerUid` as exchanges, on every snapshot.
    std::unique_ptr<ChatHistoryWatch> watchHistoryFromMessages(QString ownerUid, QString sessionId);

    // ---- copy and export

    // The session's whole chat and local rows for copying into a merged session or into the cloud:
    // ordered, every exchange timed once; throws ChatHistoryUnavailableException when it cannot be
    // proved complete. `localOnly`: the map is the stored session and the cloud is not read.
    QCoro::Task<ChatCopyHistory> loadCopyHistoryOrThrow(Json session, bool localOnly = false);
    // The session's chat and local rows for export; cloud failures are logged and ignored.
    QCoro::Task<ChatCopyHistory> getExportHistory(Json session);
    // Sorts the copy by order (else time) and fills in the times it lacks, in place.
    static std::vector<QuestionAnswerModel> orderedCopyHistory(std::vector<QuestionAnswerModel> history, const QString &text,
                                                               const QDateTime &date);

    static constexpr int kMessagePageSize = 500;
    static constexpr std::chrono::seconds kMessagePageTimeout{5};
    // Reads every cloud chat message of the session ordered by document id, in pages of 500 within
    // 5 s each, awaiting `beforePage` before every page. Before the first page and after each
    // `beforePage` the signed-in uid must still be `uid` with the regional database ready for it;
    // otherwise the read ends without error and incomplete. Read errors and time-outs propagate.
    QCoro::Task<RawChatMessages> loadRawMessages(QString uid, QString sessionCloudId,
                                                 std::function<QCoro::Task<void>()> beforePage = {},
                                                 firebase::Source source = firebase::Source::Server) const;

    // The whole chat of a saved session, oldest first and without welcome messages, from its cloud
    // messages (read from the server), its legacy text and its web list; throws
    // ChatHistoryUnavailableException when completeness cannot be proved. `ownerIdOverride` names
    // the uid whose messages are read.
    QCoro::Task<std::vector<QuestionAnswerModel>> loadCompleteHistoryOrThrow(nlohmann::ordered_json session,
                                                                             std::optional<QString> ownerIdOverride = std::nullopt) const;

    static constexpr std::chrono::seconds kDefaultReadTimeout{5};
    // Every cloud message of the session ordered by "order", then "timestamp", in pages of 500; a
    // default read (no source) has 5 s per page. `fromCache` when any page came from the cache.
    QCoro::Task<CompleteChatMessages> fetchAllMessagesComplete(QString uid, QString sessionCloudId,
                                                               std::optional<firebase::Source> source = std::nullopt) const;

    // The session's cloud messages as exchanges: the local cache first, the default read when the
    // cache holds none or fails (whose failure reaches the caller).
    QCoro::Task<std::vector<QuestionAnswerModel>> loadHistoryFromMessages(QString uid, QString sessionCloudId) const;

    // ---- the stored forms of a chat (never fail on their input)

    // "hasModernChat" (else "has_modern_chat"): a boolean, a number other than 0, or "true"/"1".
    static bool isModernChatSession(const nlohmann::ordered_json &session);
    // The legacy text read back only when nothing is lost: none when it is unreadable. Times count
    // from `date` (ISO 8601; none: now; unparsable: 0) in steps of 1000 ms per block.
    static std::optional<std::vector<QuestionAnswerModel>> parseLegacyForCopy(const QString &text, const std::optional<QString> &date,
                                                                              bool allowBareAnswer = false);
    // The legacy text for display: blocks that do not read as one question and one answer are skipped.
    static std::vector<QuestionAnswerModel> convertLegacyConversations(const QString &text, const std::optional<QString> &date);
    // One exchange of the legacy text as convertLegacyConversations reads it, without copies: the
    // trimmed question and answer are views into the text, except a question that had to be joined
    // around its marker, which is a view into `joinedQuestion`.
    struct LegacyExchangeView {
        QStringView question, answer;
        qint64 timestamp = 0;
        QString joinedQuestion;
    };
    // `boundaries`: where the text's "\n\nQ: " separators stand (chat_history_text::boundaries),
    // when the caller found them already.
    static void forEachLegacyExchange(QStringView text, const std::optional<QString> &date,
                                      const std::function<void(LegacyExchangeView &)> &visit,
                                      const QList<qsizetype> *boundaries = nullptr);
    // The web conversation list: alternating questions and answers, by time.
    static std::vector<QuestionAnswerModel> convertWebConversations(const nlohmann::ordered_json &value);
    // Cloud messages (in message order) paired into exchanges by request id, else first come first
    // paired; system messages and unpaired answers become system items. By time.
    static std::vector<QuestionAnswerModel> convertMessages(const std::vector<ChatMessage> &messages);
    static std::vector<ChatMessage> sortedByOrder(std::vector<ChatMessage> messages);
    static std::vector<QuestionAnswerModel> filterWelcomeMessages(std::vector<QuestionAnswerModel> list, bool includeWelcomeMessages);
    // Trimmed question, NUL, trimmed answer: equal keys are the same exchange.
    static QString historyEntryKey(const QuestionAnswerModel &exchange);
    // How many exchanges of `list` have no equal exchange left in `reference` (counted as multisets).
    static int entriesMissingFrom(const std::vector<QuestionAnswerModel> &list, const std::vector<QuestionAnswerModel> &reference);

    // ---- assembly of the stored forms (pure)

    // Local rows (in store order) to exchanges, each answer paired with its question.
    static std::vector<QuestionAnswerModel> historyFromRows(const std::vector<SessionChatRow> &rows, bool includeWelcomeMessages = false);
    // `localHistory` with the legacy text's and the web list's exchanges that it lacks in front of it;
    // legacy text that cannot be parsed comes back as one residue at the top.
    static std::vector<QuestionAnswerModel> combineLocalHistory(const std::vector<QuestionAnswerModel> &localHistory,
                                                                const QString &conversations = QString(),
                                                                const Json &webConversations = Json());
    // The same with the web list already converted; the local exchanges are moved into the result.
    // `boundaries`: as for forEachLegacyExchange, of `conversations`.
    static std::vector<QuestionAnswerModel> combineExchanges(std::vector<QuestionAnswerModel> localHistory, const QString &conversations,
                                                             std::vector<QuestionAnswerModel> web,
                                                             const QList<qsizetype> *boundaries = nullptr);
    // The full display history of an owned session: its rows, a cloud list its rows could not take,
    // the legacy texts of the session map and of the local row, and the web list.
    static std::vector<QuestionAnswerModel> ownedDisplayHistory(const Json &sessionDocument, const std::vector<SessionChatRow> &rows,
                                                                const std::vector<QuestionAnswerModel> &cloudHistory, const Json &rowInputs,
                                                                bool includeWelcomeMessages,
                                                                const std::optional<std::vector<QuestionAnswerModel>> &priorHistory);
    // "Q: …\nA: …" blocks joined by one empty line; residues give their raw text.
    static QString formatQa(const std::vector<QuestionAnswerModel> &exchanges);
    // Reconciles the caller's legacy text with the stored one so that every exchange occurs once
    // and every kept block keeps its bytes.
    static LegacyStringInput legacyStringInput(const QString &snapshotText, const QString &storedText);
    // `text` without the records that `keep` rejects (each with the boundary before it); all other
    // bytes stay as they were.
    static QString retainRecordBytes(const QString &text, const std::function<bool(const QuestionAnswerModel &)> &keep);
    // A residue of legacy text that could not be parsed.
    static QuestionAnswerModel residue(const QString &rawText);

    // ---- merge and promotion

    // The cloud message records of an earlier session's copy history and local rows: one per local
    // row and one per side of each exchange no row holds; throws ChatHistoryUnavailableException
    // when a row cannot be mapped or its metadata is not an object.
    static std::vector<PromotedChatMessage> buildPromotedChatMessages(const std::vector<QuestionAnswerModel> &history,
                                                                      const std::vector<Json> &rows, const QString &sessionDate);

private:
    struct ResolvedSession {
        Json map;
        std::optional<QString> cloudId;
        std::optional<qint64> localId;
    };
    QCoro::Task<std::optional<ResolvedSession>> resolveSession(std::optional<QString> sessionId, std::optional<qint64> localSessionId);
    bool isCurrentActiveSession(const ChatHistoryLiveState &live, const std::optional<QString> &cloudId,
                                const std::optional<qint64> &localId) const;
    static bool shouldUseInMemoryActiveSession(const ChatHistoryLiveState &live, const std::optional<QString> &cloudId,
                                               const std::optional<qint64> &localId);
    static std::vector<QuestionAnswerModel> cloneHistory(const std::vector<QuestionAnswerModel> &live, bool includeWelcomeMessages);
    std::optional<std::vector<QuestionAnswerModel>> liveCopyFor(const std::optional<QString> &cloudId, const std::optional<qint64> &localId,
                                                                bool includeWelcomeMessages) const;
    QCoro::Task<void> runWatch(QPointer<ChatHistoryWatch> watch, std::optional<QString> sessionId, std::optional<qint64> localSessionId);
    // Follows the owner's messages for a session not owned, with the first-empty fallbacks of `map`.
    void followOwnerMessages(ChatHistoryWatch *watch, QString owner, QString cloudId, Json map);
    QCoro::Task<std::vector<QuestionAnswerModel>> loadHistory(std::optional<QString> sessionId, bool includeWelcomeMessages,
                                                              std::optional<qint64> localSessionId, ChatHistoryLoadPolicy loadPolicy);
    SessionChatStore &store() const { return *store_; }
    QString signedInUid() const;

    Held held() const { return {sources_, account_}; }

    std::shared_ptr<Sources> sources_;
    std::shared_ptr<SessionHistoryAccount> account_;
    SessionChatStore *store_;

    static QString cloudIdOf(const nlohmann::ordered_json &session) {
        const auto it = session.find("firestore_id");
        return it != session.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    }
};
