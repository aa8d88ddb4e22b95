// The session chat's ports, answered by the chat store and the chat sweep.
#include "features/chat/ports.h"

#include "features/chat/session_chat_store.h"
#include "features/chat/session_chat_sweep_service.h"

namespace session_chat {

void createTables(SQLite::Database &database) { SessionChatStore::createTables(database); }

void deleteSessionRows(SQLite::Database &transaction, const QString &userId, qint64 sessionLocalId) {
    SessionChatStore::instance().deleteSession(transaction, SessionChatScope{userId, sessionLocalId});
}

void deleteUserRows(SQLite::Database &transaction, const QString &userId) {
    SessionChatStore::instance().deleteUser(transaction, userId);
}

QCoro::Task<void> startSweep() { return SessionChatSweepService::instance().start(); }
void pauseSweep() { SessionChatSweepService::instance().pause(); }
void cancelSweep() { SessionChatSweepService::instance().cancel(); }

}  // namespace session_chat
