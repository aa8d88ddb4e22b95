#pragma once

#include "core/models/session_filter.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}

// Calls made when something the Sessions screen shows changes.
struct TranscriptScreenWatchers {
    std::function<void()> listChanged;        // sessions, filter, sort, days, loading flags, live session
    std::function<void()> selectionChanged;   // the store's selected session
    std::function<void()> finalizingChanged;  // the finalizing session's key
    std::function<void()> remoteChanged;      // the account's active session (any device)
    std::function<void()> layoutChanged;      // the window's layout type
    // The local day may have changed out of turn (the window came back, the system woke up).
    std::function<void()> dayMayHaveChanged;
};

// What the Sessions screen reads and drives of the App: the session history store, the live
// session on this device, a session running on any device of the account, the import tile, the
// window, the texts and the start action, and the onboarding record. The App's is made by the
// shell; tests script their own.
class TranscriptScreenSources {
public:
    using Json = nlohmann::ordered_json;
    virtual ~TranscriptScreenSources() = default;

    // ---- the session history store
    virtual const SessionList &sessions() = 0;
    virtual SessionFilter sessionFilter() = 0;
    virtual SessionSortType sortType() = 0;
    virtual std::optional<Json> currentSession() = 0;
    virtual std::optional<Json> selectedSession() = 0;
    virtual void setSelectedSession(std::optional<Json> session) = 0;
    virtual bool scrollToSelected() = 0;
    virtual void setScrollToSelected(bool scroll) = 0;
    virtual std::set<QDate> expandedDates() = 0;
    virtual void toggleDateExpansion(QDate day) = 0;
    // While the list is read, and before it was first read for this account (an empty list then
    // is no account without sessions).
    virtual bool isLoading() = 0;
    virtual bool isLoadingMore() = 0;
    virtual bool hasMoreSessions() = 0;
    virtual std::optional<qint64> totalSessionCount() = 0;
    virtual QCoro::Task<void> loadSessions(bool refreshRemote) = 0;
    virtual QCoro::Task<void> loadMoreSessions() = 0;
    virtual QCoro::Task<void> resetFilter() = 0;

    // ---- the live session on this device
    virtual bool sessionActiveHere() = 0;
    virtual bool sessionPaused() = 0;
    // The key of the session being finalized; none while none is.
    virtual std::optional<QString> finalizingKey() = 0;
    virtual std::optional<QString> processingStep(QString key) = 0;

    // ---- a session running on any device of the account
    virtual bool isRemoteSession() = 0;
    virtual std::optional<QString> activeSessionId() = 0;
    virtual QString activeSessionDeviceType() = 0;

    // ---- the meeting import tile (while an import runs or its failure shows)
    virtual bool importTileVisible() = 0;

    // ---- window, texts and the start action
    virtual bool isXlDesktop() = 0;
    // A namer for one pass over the list: it reads the session type names once.
    virtual std::function<QString(const Json &session)> sessionTypeNamer() = 0;
    virtual QString localeName() = 0;
    virtual void startSession() = 0;

    // ---- the onboarding record (signed-in user, regional database)
    virtual QString currentUid() = 0;
    virtual bool regionalDatabaseReadyFor(const QString &uid) = 0;
    virtual firebase::Firestore *regionalDatabase() = 0;

    // Connects `watchers` for as long as `context` lives.
    virtual void watch(QObject *context, TranscriptScreenWatchers watchers) = 0;
};
