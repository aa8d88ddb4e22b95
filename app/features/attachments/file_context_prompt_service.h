#pragma once

#include "features/attachments/attachment_neighbours.h"

#include <QObject>
#include <QPointer>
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
    // The service's collaborators: the attachment store and the embedding service of this
    // feature, and the neighbours it reads.
    struct Collaborators {
        AttachmentStore &store;
        EmbeddingService *embeddings;  // none: nothing to refresh, nothing recommended
        attachments::SignedInAccount &account;
        attachments::SessionTopicFiles &topics;
        attachments::CompanyContextVisibility &companyContexts;
        attachments::LiveSessionActivity &session;
    };

    explicit FileContextPromptService(Collaborators collaborators, QObject *parent = nullptr);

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

    QPointer<AttachmentStore> store_;
    QPointer<EmbeddingService> embeddings_;
    attachments::SignedInAccount &account_;
    attachments::SessionTopicFiles &topics_;
    attachments::CompanyContextVisibility &companyContexts_;
    attachments::LiveSessionActivity &session_;
    bool showing_ = false;
};
