#pragma once

// What the App keeps in its databases under a home, read back by the end-to-end runs.
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>

#include <vector>

namespace rozi::test {

// The rows of `query` over every database of the App's home that has `table`, each row's columns
// as text (NULL as "<null>").
inline std::vector<QStringList> appDatabaseRows(const QString &home, const char *table, const char *query) {
    std::vector<QStringList> rows;
    QDirIterator it(home + "/data", {"*.db", "*.sqlite"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        try {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
            if (!db.tableExists(table)) continue;
            SQLite::Statement q(db, query);
            while (q.executeStep()) {
                QStringList row;
                for (int i = 0; i < q.getColumnCount(); ++i)
                    row << (q.getColumn(i).isNull() ? QStringLiteral("<null>") : QString::fromStdString(q.getColumn(i).getString()));
                rows.push_back(row);
            }
        } catch (const std::exception &) {
            // being written: read again on the next turn
        }
    }
    return rows;
}

}  // namespace rozi::test
