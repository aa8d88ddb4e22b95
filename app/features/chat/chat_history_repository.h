#pragma once

#include "features/chat/ports.h"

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

// One exchange of a session's chat: the question (none for a prompt without text) and its answer.
struct QuestionAnswerModel {
    std::optional<QString> customPrompt;
    QString answer;
    bool operator==(const QuestionAnswerModel &) const = default;
};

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
    // The exchanges of the session's cloud messages; reached only for a session with chat, which
    // this build cannot establish.
    static QCoro::Task<std::vector<QuestionAnswerModel>> loadCompleteHistoryOrThrow(nlohmann::ordered_json session, QString ownerUid) {
        Q_UNUSED(ownerUid);
        throw ChatHistoryUnavailableException(cloudIdOf(session), QStringLiteral("the cloud chat cannot be read"));
        co_return {};
    }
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
