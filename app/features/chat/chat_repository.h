#pragma once

#include "features/chat/chat_message.h"

#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <firebase/firestore.h>
#include <qcoro/qcorotask.h>

// Reads and writes the cloud chat messages of a session: one document per message under
// `users/{uid}/sessions/{sessionId}/messages`, each written in one batch with the session
// document's "lastMessageTime" and "messageCount".
class FirestoreChatRepository {
public:
    // What the repository reads of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in user's regional database; null when there is none.
        virtual firebase::Firestore *database() = 0;
        // May this session's content go to the cloud (false on any error).
        virtual QCoro::Task<bool> mayUpload(QString uid, QString sessionId) = 0;
        // The signed-in uid, asked again after the upload answer; none: not checked.
        virtual std::optional<QString> currentUid() = 0;
    };

    // The pauses before the second, third and fourth attempt of a failed batch.
    static constexpr std::array<std::chrono::milliseconds, 3> kCommitRetryDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                                 std::chrono::seconds(4)};
    static constexpr int kWatchLimit = 50;

    // `sources` must not be null (std::invalid_argument).
    explicit FirestoreChatRepository(std::shared_ptr<Sources> sources);

    // The session's 50 newest messages, newest first ("order", then "timestamp" descending).
    firebase::ListenerRegistration watchMessages(const QString &uid, const QString &sessionId,
                                                 firebase::QuerySnapshotCallback onNext,
                                                 firebase::ListenerErrorCallback onError) const;
    // Queues one message with the session update when the session may be uploaded; otherwise the
    // chat stays on this device and nothing is written. Completes before the commit: a failed
    // commit is retried on the clock and then logged. Throws for ids that cannot name a document
    // and when another user signed in while the upload permission was asked.
    QCoro::Task<void> sendMessage(ChatMessage message, QString sessionId, firebase::Map sessionUpdate, QString uid) const;

private:
    std::shared_ptr<Sources> sources_;
};
