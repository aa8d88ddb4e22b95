#pragma once

// The cloud proof the session photo service asks for a session missing here, and the local
// session rows it may make and remove on the way. The App's answers sit in the shell over the
// regional database and the history store.
#include <QString>

#include <functional>
#include <optional>

#include <firebase/firestore.h>
#include <qcoro/qcorotask.h>

class SessionPhotoCloud {
public:
    struct OwnedRow {
        bool inserted = false;
        qint64 localId = 0;
    };
    virtual ~SessionPhotoCloud() = default;
    // The regional database when it was initialised in this run for `uid`, else none.
    virtual firebase::Firestore *regionalDatabase(const QString &uid) = 0;
    // Whether session rows can be made here; without, a session missing here stays unverified.
    virtual bool makesSessionRows() const = 0;
    // The local owner row of a cloud session, inserted from its cloud document when missing;
    // none when it cannot be (another user's, an id that names no document, a stale run).
    virtual QCoro::Task<std::optional<OwnedRow>> ensureOwnedSession(std::function<bool()> fenced, QString sessionId,
                                                                    std::function<bool()> onlineCurrent, QString uid, firebase::Map data) = 0;
    // Removes a session row this service inserted, the session having been proven deleted.
    virtual QCoro::Task<void> removePreparedSession(qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid) = 0;
};
