#pragma once

#include "runtime/async_event.h"
#include "runtime/shared_task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

// The session whose photos and files a chat about the current session uses. Ids that are empty
// count as none. In order: a local session that is active gives its current cloud id (none while
// it has none yet), and so does a paused one that has a cloud id; following another device's live
// session, or an account-wide active session while nothing is paused here, gives the followed id,
// else the active id; else, unless a local session is paused, the session that ended last.
std::optional<QString> chatAttachmentTargetSessionId(const std::optional<QString> &activeSessionId,
                                                     const std::optional<QString> &currentSessionId, bool isPaused, bool isActive,
                                                     bool isFollowing, const std::optional<QString> &lastSessionId,
                                                     const std::optional<QString> &followingSessionId);

// What the other features ask of the attachments: account and session events, and the orderly
// stops of quit and account deletion. Each does nothing while its service is not registered.
namespace attachments {

// The attachment tables in the sessions database, for its owner's create, upgrade and open steps.
// Each is idempotent. createTables also makes the organisation contexts' table first.
void createTables(SQLite::Database &db);
void ensureVisibilityColumns(SQLite::Database &db);
void ensureVectorTables(SQLite::Database &db);
void orgContextCreateTables(SQLite::Database &db);
void sessionNotesEnsureTables(SQLite::Database &db);
// Removes the vectors of every user that no longer belong to a current chunk.
void purgeOrphanVectors(SQLite::Database &db);

// A signed-in account is ready: the attachments service, the session-notes index and the company
// contexts start for it.
void accountReady();
void startSessionNotesEmbedding();
QCoro::Task<void> refreshCompanyContexts();
// A live session became active: the company contexts are refreshed unless they are recent.
void refreshCompanyContextsIfStale();
// The company contexts visible for the signed-in member (empty without one), the same with none
// while the service is missing, and the member's organisation id (empty without one).
QStringList companyContextIds();
std::optional<QStringList> shownCompanyContextIds();
QString companyOrgId();

// Account deletion: stop, reset the user's state, and erase one user's local files.
// The stop also ends every reference scope and waits at most 2 s for their work.
QCoro::Task<void> stop();
QCoro::Task<void> resetUserData();
QCoro::Task<void> deleteForUser(QString uid);
// An abandoned account deletion: the hold of its stop ends and the account's attachment work
// starts again.
QCoro::Task<void> resumeAfterAbortedDeletion();

// Before the history store deletes a session's row: the session's notes leave the notes index.
QCoro::Task<void> deleteLocalSessionNotes(QString uid, qint64 localId);

// A session's attachments go with the session.
QCoro::Task<void> sessionDeleted(QString cloudId, QString uid);
// A live session starts: its attachments, its saved context's and its topic's are read in from the
// cloud; the wait ends after at most 2 s while the reading goes on.
QCoro::Task<void> prepareLiveSession(QString cloudId, std::optional<QString> contextId);
// A chat's session (see chatAttachmentTargetSessionId above): its attachments, its saved context's and its
// topic's are read in from the cloud. True when done, false when superseded or a step said no,
// none when the reading did not succeed or the service is missing. Failures are logged only.
QCoro::Task<std::optional<bool>> prepareChatSession(QString cloudId, std::optional<QString> contextId);
// A topic's chat opens: the topic's attachments under `topicParentId` are read in from the cloud
// and its own changes pushed. An empty task while the service is missing.
SharedTask<void> prepareTopicFiles(QString topicParentId);
// Waits for such a preparation at most 2 s; failures are logged, never passed on.
QCoro::Task<void> waitForPreparation(SharedTask<void> preparation);
// The live session moved to another topic: that topic's attachments are read in.
QCoro::Task<void> prepareLiveSessionTopic();
// The live session's attachments finish their uploads before the session's finalize reads them.
QCoro::Task<void> waitForLiveSession(std::optional<QString> cloudId);

// Capture is about to start: on-device embedding lets go of what capture needs (on this platform
// the model stays loaded and the admission refuses embedding while capture runs). Never fails.
QCoro::Task<void> releaseEmbeddingForCapture();

// Quit: the reference answers stop, and the quit waits until the running one has drained.
QCoro::Task<void> stopReferenceAnswers();

// After a session ended through the end dialog: whether usable files were around it, and the
// search-model recommendation that may follow (answers whether one was shown). False while the
// hook is not registered; a store error reaches the caller.
QCoro::Task<bool> fileContextFilesInPlay(QString referenceContextId, QString sessionId);
QCoro::Task<bool> maybeShowFileContextPrompt(bool filesInPlay);
// A topic chat's notes context grew above 35,000 characters: the search model may be fetched.
void noteBigTopicChat();

// The user-written and retrieved context of a post-session prompt: the session's user context, the
// organisation's company context with its documents, the session's own notes and the reference
// documents of its files.
class SessionPromptContextSource {
public:
    virtual ~SessionPromptContextSource() = default;
    struct CompanyPrompt {
        QString documents;  // the retrieved company documents block
        QString text;       // the company context text
    };
    // The <user_context> block of the snapshot frozen on the session; empty without one.
    virtual QString userContextBlock(const std::optional<nlohmann::ordered_json> &sessionContextSnapshot) = 0;
    // The company context for `purpose` ("recap", "minutes"), within `budget` characters, with
    // the transcript as the query; both empty when retrieval is unavailable or fails.
    virtual QCoro::Task<CompanyPrompt> companyPromptForSession(QString purpose, QString transcript, int budget) = 0;
    // The session's own notes as a <user_notes> block for `intent` ("summary", "minutes"); empty
    // without notes.
    virtual QCoro::Task<QString> sessionNotesBlock(std::optional<QString> cloudId, QString intent, std::optional<qint64> localId) = 0;
    // The reference-documents block of the session's files, its user context's files and its
    // topic's files, with the transcript as the query; empty without owners or retrieval.
    virtual QCoro::Task<QString> referenceDocumentsPrompt(QString lookupId, std::optional<QString> referenceContextId,
                                                          std::optional<QString> topicParentId, QString purpose, QString transcript,
                                                          int budget) = 0;
};

// The editor that hosts a files section (a topic's settings, a saved context's editor): asked
// before any attach, and asked for the parent's id when files are to be attached. A host hands
// itself to the section's model as a QObject that also derives from this class.
class FileParentHost {
public:
    virtual ~FileParentHost() = default;
    // Makes sure the parent exists and gives its id; none stops the attach.
    virtual QCoro::Task<std::optional<QString>> ensureFileParent() = 0;
    // False stops the attach before the picker opens (the host shows its own message).
    virtual bool validateFileAttach() { return true; }
};

// Until user contexts and retrieval are built: nothing is added.
class NoSessionPromptContext final : public SessionPromptContextSource {
public:
    QString userContextBlock(const std::optional<nlohmann::ordered_json> &) override { return {}; }
    QCoro::Task<CompanyPrompt> companyPromptForSession(QString, QString, int) override { co_return CompanyPrompt{}; }
    QCoro::Task<QString> sessionNotesBlock(std::optional<QString>, QString, std::optional<qint64>) override { co_return QString(); }
    QCoro::Task<QString> referenceDocumentsPrompt(QString, std::optional<QString>, std::optional<QString>, QString, QString,
                                                  int) override {
        co_return QString();
    }
};

}  // namespace attachments

// A file passage a prompt used: its attachment chunk, the kind and id of the attachment's parent,
// and the text.
struct ReferencePassage {
    QString attachmentId;
    int ordinal = 0;
    QString parentKind;
    QString parentId;
    QString text;
};

// What a live-suggestion request receives inside a reference scope.
struct ReferenceShownHistory {
    // The block of reference answers already shown in the session; empty when none were shown.
    QString prompt;
    // Whether the scope is still current (no stop, file, session, session type, provider or
    // sign-in change since it opened).
    std::function<bool()> isCurrent;
    // Set once the scope is stale; the language-model client withdraws the request.
    std::shared_ptr<AsyncEvent> invalidated;
    // Records the file passages the prompt used; a later change of their files invalidates the scope.
    std::function<QCoro::Task<void>(std::vector<ReferencePassage>)> retainSources;
};

namespace attachments {

// Runs `action` inside a reference scope of the registered reference answers, with none when no
// scope can be opened (nobody signed in, or the service is not registered). Throws the
// cancellation LLMException ("local_generation_cancelled") when the scope is stale once the action
// has returned; a failure of the action passes on as it is.
QCoro::Task<void> withReferenceScope(std::function<QCoro::Task<void>(std::optional<ReferenceShownHistory>)> action);

// Ends every open reference scope (re-evaluation of the live-suggestion timer, end of a session).
QCoro::Task<void> stopReferenceScopes();

}  // namespace attachments

namespace attachments {

// The reference-documents block of a session's own files (the session, its saved context, its
// topic) for `purpose` ("chat", "topic_chat", "recap", "minutes"): their whole text when it fits
// `budget` tokens, otherwise the passages that best answer `query` (a typed question, or
// transcript). Empty when nothing qualifies, retrieval is not registered or anything fails.
QCoro::Task<QString> referenceDocumentsPromptForSession(QString sessionId, std::optional<QString> contextId,
                                                        std::optional<QString> topicParentId, QString purpose, QString query,
                                                        bool queryIsTranscript, int budget);

// Hears the file passages a live-suggestion prompt showed (awaited before the block is used).
using ShownPassagesRecorder = std::function<QCoro::Task<void>(std::vector<ReferencePassage>)>;

// The file passages of a live session's own files for live suggestions within `budget` tokens,
// searched with the recent talk: their whole text when it fits, else the passages found by
// meaning at the session type's threshold, those shown in earlier rounds behind fresh ones.
// Empty when nothing qualifies, retrieval is not registered or anything fails.
QCoro::Task<QString> suggestionDocumentsPromptForSession(QString sessionId, std::optional<QString> contextId,
                                                         std::optional<QString> topicParentId, QString query,
                                                         ShownPassagesRecorder record, QString sessionType, int budget);

// The organisation's company context for `purpose` ("chat", "recap", "minutes", "suggestions")
// within `budget` tokens, searched with `query`; live suggestions pass their session type and get
// company passages found by meaning only. Both parts empty without a visible company context or on
// any failure (logged).
QCoro::Task<SessionPromptContextSource::CompanyPrompt> companyPromptForSession(QString purpose, QString query, int budget,
                                                                               bool queryIsTranscript, std::optional<QString> sessionType);

// The text read from the live session's photos (at most three, newest first) within `budget`
// estimated tokens, for live suggestions. Empty when the budget is not positive, without a cloud
// id or retrieval service, or on any failure.
QCoro::Task<QString> sessionPhotosPromptForSession(ShownPassagesRecorder record, QString sessionId, int budget);

// The session prompt context of the App: the reference documents come from the retrieval
// service, the notes block from the session's notes document that `sessionNotes` reads (by local
// id and cloud id), the user block from the session's context snapshot and the company context
// from the organisation's context service.
using SessionNotesDocumentReader = std::function<QCoro::Task<std::optional<QString>>(std::optional<qint64>, std::optional<QString>)>;
std::shared_ptr<SessionPromptContextSource> appSessionPromptContext(SessionNotesDocumentReader sessionNotes);

}  // namespace attachments
