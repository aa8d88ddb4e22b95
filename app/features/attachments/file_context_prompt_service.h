#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentStore;
class EmbeddingService;

// The hook the live-session controller calls after the user ended a session: whether usable files
// were around the session, and whether to recommend downloading the search model. The
// recommendation is for platforms with on-device embedding but no automatic download; here the
// automatic download fetches the model, so maybeShow only refreshes the model-file state and
// answers false. No per-account state. Main thread only.
class FileContextPromptService : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::function<std::optional<QString>()> currentUserId;
        std::function<AttachmentStore *()> store;
        std::function<EmbeddingService *()> embeddings;
        // The id of the topic whose files serve the session, or none.
        std::function<QCoro::Task<std::optional<QString>>(QString sessionId)> topicFileParentIdForSession;
        // The company contexts shown for the current account; none while that service is missing.
        std::function<std::optional<QStringList>()> companyContextIds;
        // The signed-in account's organisation id, or empty.
        std::function<QString()> organisationId;
        // True when no session is initialising, active or paused; absent: idle.
        std::function<bool()> sessionIdle;
    };

    explicit FileContextPromptService(QObject *parent = nullptr);
    FileContextPromptService(Environment env, QObject *parent = nullptr);

    // Whether the session, its reference context, its topic or the organisation's company contexts
    // hold usable attached files. False once the signed-in user changes meanwhile. A store error
    // (already reported) reaches the caller.
    QCoro::Task<bool> filesInPlay(QString referenceContextId, QString sessionId);
    // Refreshes the model-file state and answers whether a recommendation was shown: never here.
    // `stillMounted` tells whether the place the dialog would open from is still on screen (absent:
    // it is). A second call while one runs answers false at once.
    QCoro::Task<bool> maybeShow(std::function<bool()> stillMounted, bool filesInPlay);

    bool isShowing() const { return showing_; }

private:
    std::optional<QString> user() const;
    bool sessionIdle() const;
    QCoro::Task<bool> showing(std::function<bool()> stillMounted, bool filesInPlay);

    Environment env_;
    bool showing_ = false;
};
