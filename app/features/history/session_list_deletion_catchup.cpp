/*
 * Finds local sessions that may have been deleted elsewhere and has each suspect confirmed before
 * it counts as removed. The database query supplies rows, the selection turns them into an ordered
 * list of distinct ids, and the run walks that list in chunks, first fetching tombstones and then
 * confirming the marked ids one at a time. The run touches the store and the cloud through its
 * steps object alone, and asks it again after waits whether it may go on. An id left unsettled for
 * whatever reason makes the result incomplete.
 */
#include "features/history/session_list_deletion_catchup.h"

#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <QDateTime>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace session_list_deletion_catchup {

std::vector<CatchUpRow> queryDeletionCatchUpRows(SQLite::Database &database, const QString &uid) {
    // IS NOT 1 also holds for NULL, so rows that never had the flag set are kept; a plain != 1
    // would drop them.
    SQLite::Statement q(database,
                        "SELECT firestore_id, date FROM sessions WHERE user_id = ? AND firestore_id IS NOT NULL AND firestore_id != '' "
                        "AND restored_without_deletion_check IS NOT 1");
    q.bind(1, uid.toStdString());
    std::vector<CatchUpRow> rows;
    while (q.executeStep()) {
        CatchUpRow row;
        if (!q.getColumn(0).isNull()) row.firestoreId = QString::fromStdString(q.getColumn(0).getString());
        if (!q.getColumn(1).isNull()) row.date = QString::fromStdString(q.getColumn(1).getString());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<QString> selectCandidates(const std::set<QString> &excluded, const std::vector<CatchUpRow> &rows,
                                      const std::set<QString> &presentIds) {
    // The map holds the newest parsed date of each id, while the vector holds each id once, at its
    // first row.
    std::map<QString, std::optional<QDateTime>> dates;
    std::vector<QString> order;
    for (const CatchUpRow &row : rows) {
        if (!row.firestoreId || row.firestoreId->isEmpty()) continue;
        const QString &id = *row.firestoreId;
        if (presentIds.count(id) || excluded.count(id)) continue;
        std::optional<QDateTime> date;
        if (row.date) date = session_helpers::parseSessionDate(nlohmann::ordered_json(row.date->toStdString()));
        const auto it = dates.find(id);
        if (it == dates.end()) {
            // The id is entered even without a usable date, so undated sessions are still looked
            // up.
            dates.emplace(id, date);
            order.push_back(id);
        } else if (date && (!it->second || *date > *it->second)) {
            // A twin row can only raise the date: with rows undated, May 2 and May 1 for one id,
            // May 2 stays.
            it->second = date;
        }
    }
    // Equal dates, and two missing dates, fall through to the id comparison. This keeps the order
    // strict and the same from run to run.
    std::sort(order.begin(), order.end(), [&dates](const QString &a, const QString &b) {
        const auto &da = dates.at(a);
        const auto &db = dates.at(b);
        if (da && db && *da != *db) return *da > *db;
        if (da.has_value() != db.has_value()) return da.has_value();
        return a < b;
    });
    return order;
}

QCoro::Task<CatchUpResult> runCatchUp(std::shared_ptr<CatchUpSteps> steps, std::set<QString> excluded, quint64 generation,
                                      std::set<QString> presentIds) {
    if (!steps) throw std::invalid_argument("The deletion catch-up needs its steps");
    std::size_t candidateCount = 0;
    int chunks = 0;
    int removed = 0;
    std::size_t settled = 0;
    bool failed = false;
    try {
        auto loading = steps->loadRows();
        const std::vector<CatchUpRow> rows = co_await std::move(loading);
        const std::vector<QString> candidates = selectCandidates(excluded, rows, presentIds);
        candidateCount = candidates.size();
        bool stopped = false;
        for (std::size_t start = 0; start < candidates.size() && !stopped; start += kChunkSize) {
            if (!steps->canContinue()) break;
            // The end is clamped to the list, so 70 candidates give chunks of 30, 30 and 10.
            const std::vector<QString> chunk(candidates.begin() + std::ptrdiff_t(start),
                                             candidates.begin() + std::ptrdiff_t(std::min(candidates.size(), start + kChunkSize)));
            ++chunks;
            std::optional<std::set<QString>> tombstones;
            try {
                auto fetching = steps->fetchTombstones(chunk);
                tombstones = co_await std::move(fetching);
            } catch (const std::exception &) {
                continue;  // nothing of this chunk is settled
            }
            // The wait for the fetch may have outlasted the permission to run, so it is asked
            // again before the answer is used.
            if (!steps->canContinue()) break;
            if (!tombstones) continue;
            for (const QString &id : chunk) {
                // Without a tombstone there is nothing to remove, which settles the id without a
                // confirmation.
                if (!tombstones->count(id)) {
                    ++settled;
                    continue;
                }
                if (!steps->canContinue()) {
                    stopped = true;
                    break;
                }
                // An active session is left alone and not counted as settled, so the result stays
                // incomplete.
                if (steps->isActive(id)) continue;
                auto confirming = steps->confirm(id);
                const RemovalOutcome outcome = co_await std::move(confirming);
                // Both removed and keptLive are final answers; unknown leaves the id open.
                if (outcome != RemovalOutcome::unknown) ++settled;
                if (outcome == RemovalOutcome::removed) ++removed;
            }
        }
    } catch (const std::exception &e) {
        failed = true;
        logger().w(QStringLiteral("[DeletionCatchUp] run failed"), e);
    }
    const QString line = "[DeletionCatchUp] generation=" + QString::number(generation) + " candidates=" + QString::number(candidateCount) +
                         " chunks=" + QString::number(chunks) + " removed=" + QString::number(removed) +
                         " kept=" + QString::number(qint64(candidateCount) - removed);
    if (failed) logger().w(line);
    else logger().i(line);
    // An early stop, a failed chunk or an active id leaves settled below the candidate count. With
    // no candidates both are 0, and the run is complete.
    co_return CatchUpResult{!failed && settled == candidateCount, removed};
}

}  // namespace session_list_deletion_catchup
