#pragma once

#include "features/chat/ports.h"
#include "features/chat/chat_message.h"
#include "features/chat/question_answer_model.h"

#include <QObject>
#include <QString>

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


// One chat message as it goes to the session's cloud messages.
struct PromotedChatMessage {
    firebase::Map data;             // text, isUser, timestamp, order, metadata
    int exchangeIndex = -1;         // index into the history, -1 for an unmatched row
    QString id;                     // document id
    bool isResidue = false;         // a message of an exchange that has no local rows
    std::optional<QString> rowId;   // the local row id, none for residue
};

// A session's chat as its copy needs it: the exchanges and the local chat rows.
struct ChatCopyHistory {
    std::vector<QuestionAnswerModel> history;
    std::vector<nlohmann::ordered_json> rows;
};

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

// startup placeholder: the chat history store, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, the raw cloud message read of the chat sweep, and the least the
// upload of an earlier session reads of a session's chat: its copy reads no local chat rows yet, so a
// session's chat is empty unless it holds a legacy chat text, which cannot be copied here without
// losing it.
class ChatHistoryRepository : public QObject {
    Q_OBJECT
public:
    explicit ChatHistoryRepository(QObject *parent = nullptr) : QObject(parent) { }
    // `auth`: the signed-in account and its regional database.
    explicit ChatHistoryRepository(std::shared_ptr<SessionHistoryAccount> auth, QObject *parent = nullptr)
        : QObject(parent), auth_(std::move(auth)) { }

    static constexpr int kMessagePageSize = 500;
    static constexpr std::chrono::seconds kMessagePageTimeout{5};
    // Reads every cloud chat message of the session ordered by document id, in pages of 500 within
    // 5 s each, awaiting `beforePage` before every page. Before the first page and after each
    // `beforePage` the signed-in uid must still be `uid` with the regional database ready for it;
    // otherwise the read ends without error and incomplete. Read errors and time-outs propagate.
    QCoro::Task<RawChatMessages> loadRawMessages(QString uid, QString sessionCloudId,
                                                 std::function<QCoro::Task<void>()> beforePage = {},
                                                 firebase::Source source = firebase::Source::Server) const;

    // The session's exchanges and local rows from the given session map.
    static QCoro::Task<ChatCopyHistory> loadCopyHistoryOrThrow(nlohmann::ordered_json session, bool localOnly) {
        Q_UNUSED(localOnly);
        for (const char *key : {"conversations", "webConversations"}) {
            const auto it = session.find(key);
            if (it != session.end() && it->is_string() && !QString::fromStdString(it->get<std::string>()).trimmed().isEmpty()) {
                throw ChatHistoryUnavailableException(cloudIdOf(session), QStringLiteral("the legacy chat cannot be copied"));
            }
        }
        co_return ChatCopyHistory{};
    }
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

    // The message records of a chat; a chat with exchanges or rows cannot be mapped here.
    static std::vector<PromotedChatMessage> buildPromotedChatMessages(const std::vector<QuestionAnswerModel> &history,
                                                                      const std::vector<nlohmann::ordered_json> &rows, const QString &) {
        if (history.empty() && rows.empty()) return {};
        throw ChatHistoryUnavailableException(QString(), QStringLiteral("the chat cannot be mapped"));
    }

private:
    std::shared_ptr<SessionHistoryAccount> auth_;

    static QString cloudIdOf(const nlohmann::ordered_json &session) {
        const auto it = session.find("firestore_id");
        return it != session.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    }
};
