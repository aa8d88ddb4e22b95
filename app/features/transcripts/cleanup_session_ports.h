#pragma once

// What the transcript clean-up needs of the stored sessions: reading the session it cleans and
// saving the result. The App's is the session history store's, from the shell's composition.
#include <QString>
#include <QVariant>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace transcripts {

class CleanupSessionStore {
public:
    using SessionMap = nlohmann::ordered_json;
    virtual ~CleanupSessionStore() = default;

    // The session with this local id; throws when there is none.
    virtual QCoro::Task<SessionMap> getSession(qint64 localId) = 0;
    // The local row of a cloud session, or none.
    virtual QCoro::Task<std::optional<SessionMap>> getSessionByFirestoreId(QString cloudId) = 0;
    // The cloud session's whole data (read from the cloud when this device has no row), or none.
    virtual QCoro::Task<std::optional<SessionMap>> getFullSessionData(QString cloudId) = 0;
    // Saves the cleaned transcript of the session (a qint64 local id or a QString cloud id); the
    // stored segments, or "" when the source segments changed meanwhile and nothing was saved.
    virtual QCoro::Task<std::optional<QString>> saveCleanedTranscript(QVariant sessionId, QString cleanedTranscript,
                                                                      std::optional<QString> cleanedSegments,
                                                                      std::optional<QString> sourceSegments) = 0;
};

}  // namespace transcripts
