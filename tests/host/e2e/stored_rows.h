#pragma once

// What the App stored in the SQLite databases of its home, read back by the end-to-end runs.
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>

namespace rozi::test {

// The rows of `query` over every database of the App's home that has `table`, each row's columns
// joined by " | " (a NULL reads as empty). A database being written is skipped: read again later.
inline QStringList storedRows(const QString &home, const char *table, const char *query) {
    QStringList rows;
    QDirIterator it(home + "/data", {"*.db", "*.sqlite"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        try {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
            if (!db.tableExists(table)) continue;
            SQLite::Statement q(db, query);
            while (q.executeStep()) {
                QStringList columns;
                for (int i = 0; i < q.getColumnCount(); ++i) columns << QString::fromStdString(q.getColumn(i).getString());
                rows << columns.join(QStringLiteral(" | "));
            }
        } catch (const std::exception &) {
            // being written: read again on the next turn
        }
    }
    return rows;
}

}  // namespace rozi::test
