#pragma once

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

// What the session history store needs of the session chat: its rows in the sessions database and
// the sweep that uploads them. The history store includes this instead of the chat's own headers.
namespace session_chat {

void createTables(SQLite::Database &database);
// Inside the caller's transaction: the chat rows of one local session, or of every session of a user.
void deleteSessionRows(SQLite::Database &transaction, const QString &userId, qint64 sessionLocalId);
void deleteUserRows(SQLite::Database &transaction, const QString &userId);

QCoro::Task<void> startSweep();
void pauseSweep();
void cancelSweep();

}  // namespace session_chat
