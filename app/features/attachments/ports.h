#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// What the other features ask of the attachments: account and session events, and the orderly
// stops of quit and account deletion. Each does nothing while its service is not registered.
namespace attachments {

// A signed-in account is ready: the attachments service, the session-notes index and the company
// contexts start for it.
void accountReady();
void startSessionNotesEmbedding();
QCoro::Task<void> refreshCompanyContexts();

// Account deletion: stop, reset the user's state, and erase one user's local files.
QCoro::Task<void> stop();
QCoro::Task<void> resetUserData();
QCoro::Task<void> deleteForUser(QString uid);

// A session's attachments go with the session.
QCoro::Task<void> sessionDeleted(QString cloudId, QString uid);
// The live session's attachments finish their uploads before the session's finalize reads them.
QCoro::Task<void> waitForLiveSession(std::optional<QString> cloudId);

// Quit: the reference answers stop, and the quit waits until the running one has drained.
QCoro::Task<void> stopReferenceAnswers();

}  // namespace attachments
