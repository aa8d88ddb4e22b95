#pragma once

// The one writer of sessions' speaker maps, and the rules that keep a map honest when a session's
// structured turns change or a cloud record is laid over a local one. These rules read turn lists
// with the transcript utilities, which the speaker map model itself stays below.
#include "core/models/session_speaker_map.h"
// The transcript basis a speaker inference carries.
#include "core/transcript/speaker_transcript_basis.h"

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <firebase/value.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
}
namespace firebase {
class Firestore;
}

// Static operations over session records whose fields use local names (`speaker_map`,
// `transcript_segments`) or cloud names (`speakerMap`, `transcriptSegments`); a field is looked up
// under its local name first and, only when that key is absent, under the cloud name.
struct SessionSpeakerMapTransport {
    // The map that stays valid after a session's turns changed from `previousSegments` to
    // `newSegments` (text or decoded lists): unchanged when the two are equivalent or the edit keeps
    // the labels (text changes, deleted turns, joined turns of one speaker), else invalidated.
    static SessionSpeakerMap afterSegmentWrite(const SessionSpeakerMap &map, const nlohmann::ordered_json &newSegments,
                                               const nlohmann::ordered_json &previousSegments);
    // The stored map (any stored form; empty when it does not decode) after a segment write.
    static SessionSpeakerMap afterExistingSessionSegmentWrite(const nlohmann::ordered_json &newSegments,
                                                              const nlohmann::ordered_json &previousSegments,
                                                              const nlohmann::ordered_json &storedMap);
    // Whether two segment values are the same turns (key order and 2.0 against 2 aside).
    static bool segmentsAreEquivalent(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b);
    // `previous` overlaid by `incoming` (or `incoming` alone), with the speaker maps combined: the
    // previous map with the incoming one applied as a cloud snapshot and, when the segments take
    // effect, re-anchored to their change. The result holds the map as text under `speaker_map` and
    // no `speakerMap`; neither key when neither side had a readable map and the result is empty.
    static nlohmann::ordered_json mergeCloudAppliedSession(const nlohmann::ordered_json &previous,
                                                           const nlohmann::ordered_json &incoming, bool segmentsTakeEffect,
                                                           bool preservePreviousFields = true);
    // The normal JSON text of the map in a cloud `speakerMap` value (object or text); none when the
    // value is null, blank or does not decode.
    static std::optional<std::string> encodeCloudValue(const nlohmann::ordered_json &value);
    // The map's cloud form as a document value.
    static firebase::Map toCloudMap(const SessionSpeakerMap &map);
    // A cloud `speakerMap` value as JSON for decoding: a time stored as a Timestamp becomes the
    // same instant as UTC text (microseconds kept), so one such entry does not make the whole map
    // unreadable.
    static nlohmann::ordered_json cloudValueJson(const firebase::Value &value);
};

class SessionSpeakerMapStore {
public:
    // The history store around the writer: its database, the account, the upload rule, the
    // in-memory records that show a map, and where a user's explicit edit goes.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual SQLite::Database &database() = 0;
        // The signed-in user's regional document database; null without a cloud connection.
        virtual firebase::Firestore *cloudDatabase() = 0;
        // The signed-in uid; empty when signed out.
        virtual QString currentUid() const = 0;
        virtual bool cloudSyncEnabled() const = 0;
        // Whether this session's content may go to the cloud.
        virtual QCoro::Task<bool> mayUpload(QString uid, qint64 localId, QString firestoreId) = 0;
        // The in-memory session records that may show a speaker map, read and written by index.
        virtual std::size_t heldRecordCount() const = 0;
        virtual std::optional<nlohmann::ordered_json> heldRecord(std::size_t index) const = 0;
        virtual void setHeldRecord(std::size_t index, nlohmann::ordered_json record) = 0;
        // A user's explicit edit, forwarded to the live follower of the session (cloud id, fields).
        virtual void explicitUpdate(const QString &firestoreId, nlohmann::ordered_json changes) = 0;
    };

    // Throws std::invalid_argument for null neighbours.
    explicit SessionSpeakerMapStore(std::shared_ptr<Neighbours> neighbours);
    ~SessionSpeakerMapStore();
    SessionSpeakerMapStore(const SessionSpeakerMapStore &) = delete;
    SessionSpeakerMapStore &operator=(const SessionSpeakerMapStore &) = delete;

    // Applies `update` to the session (an integer local id or a non-empty cloud id): the local row
    // first, then the bound records and the explicit-update sink, then, with cloud sync on and the
    // upload allowed, the cloud document inside a transaction. Answers the map now stored. Throws
    // std::logic_error when signed out or without the user's row, std::invalid_argument("sessionId")
    // for another kind of id, and the format errors of user updates; cloud failures are logged only.
    QCoro::Task<SessionSpeakerMap> applyUpdate(QVariant sessionId, SpeakerMapUpdate update);

    // After a cloud document was merged into the local session: when the merged record holds a user
    // name the cloud copy lacks, re-pushes the local names on the next turn of the event loop.
    void scheduleReconciliationAfterCloudMerge(nlohmann::ordered_json cloudRecord, QString firestoreId,
                                               nlohmann::ordered_json mergedRecord, QString uid);
    int pendingReconciliationCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
