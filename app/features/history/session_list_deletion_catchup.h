#pragma once

// The deletion catch-up of the session list: local sessions that the recent-sessions listener does
// not show are looked up among the user's deletion markers (tombstones), and each marked one is
// confirmed against the server before it is removed locally.
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

namespace session_list_deletion_catchup {

// What one confirmation settled.
enum class RemovalOutcome { unknown, removed, keptLive };

struct CatchUpRow {
    std::optional<QString> firestoreId;
    std::optional<QString> date;  // ISO-8601 text as stored
};

struct CatchUpResult {
    bool complete = false;  // every candidate settled and no error
    int removed = 0;
};

// Tombstones are asked for in chunks of this many ids, one query each.
inline constexpr std::size_t kChunkSize = 30;

// The user's rows that may have been deleted elsewhere: with a cloud id and not restored without
// their deletion state.
std::vector<CatchUpRow> queryDeletionCatchUpRows(SQLite::Database &database, const QString &uid);

// The cloud ids to look up, each once: not shown by the listener and not excluded; dated ids first,
// newest first, then undated ones; ties by id.
std::vector<QString> selectCandidates(const std::set<QString> &excluded, const std::vector<CatchUpRow> &rows,
                                      const std::set<QString> &presentIds);

// What a run asks of the history store and the cloud.
class CatchUpSteps {
public:
    virtual ~CatchUpSteps() = default;
    virtual bool canContinue() const = 0;
    virtual bool isActive(const QString &id) const = 0;
    virtual QCoro::Task<std::vector<CatchUpRow>> loadRows() = 0;
    virtual QCoro::Task<RemovalOutcome> confirm(QString id) = 0;
    // The ids of the chunk that have a tombstone; none when the answer came from a cache.
    virtual QCoro::Task<std::optional<std::set<QString>>> fetchTombstones(std::vector<QString> chunk) = 0;
};

// One catch-up run over the candidates, chunk by chunk, stopping at once when `canContinue` says
// no. Logs its counters; never throws, but for null steps (std::invalid_argument).
QCoro::Task<CatchUpResult> runCatchUp(std::shared_ptr<CatchUpSteps> steps, std::set<QString> excluded, quint64 generation, std::set<QString> presentIds);

}  // namespace session_list_deletion_catchup
