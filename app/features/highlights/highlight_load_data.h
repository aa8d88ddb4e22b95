#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

#include "core/models/highlight.h"
#include "runtime/clock.h"

namespace SQLite {
class Database;
}

// The two readers of a highlight load: the local table in keyset pages and the cloud collection in
// start-after pages, both of kPageSize.
struct HighlightLoadData {
    static constexpr int kPageSize = 200;

    struct LocalResult {
        std::vector<Highlight> highlights;
        int pages = 0;
        int skippedRows = 0;  // rows that could not be read as a highlight (logged, left out)
    };
    // Every row of `uid`, newest `created_at` first (ties by id), each read by Highlight::fromJson.
    // An unreadable row is skipped; database failures reach the caller.
    static LocalResult loadLocal(SQLite::Database &database, const QString &uid);

    // Every document `query` matches, read by the cloud rules. With `timeout`, the whole read gets
    // that much of the Clock and fails with TimeoutError ("Highlight page load timed out") after it.
    static QCoro::Task<std::vector<Highlight>> loadCloud(firebase::Query query, firebase::Source source,
                                                         std::optional<Clock::Duration> timeout);
};
