#pragma once

// What the App keeps in its databases under a home, read back by the end-to-end runs.
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>

#include <vector>

namespace rozi::test {

// The rows of `query` over every database of the App's home that has `table`, each row's columns
// as text (NULL as `nullText`). A database being written is skipped: read again on the next turn.
inline std::vector<QStringList> appDatabaseRows(const QString &home, const char *table, const char *query,
                                                const QString &nullText = QStringLiteral("<null>")) {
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
                    row << (q.getColumn(i).isNull() ? nullText : QString::fromStdString(q.getColumn(i).getString()));
                rows.push_back(row);
            }
        } catch (const std::exception &) {
            // being written: read again on the next turn
        }
    }
    return rows;
}

// The same rows, each row's columns joined by " | " (a NULL reads as empty).
inline QStringList storedRows(const QString &home, const char *table, const char *query) {
    QStringList joined;
    for (const QStringList &row : appDatabaseRows(home, table, query, QString())) joined << row.join(QStringLiteral(" | "));
    return joined;
}

}  // namespace rozi::test
