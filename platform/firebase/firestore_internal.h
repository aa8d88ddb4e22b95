#pragma once

// What the document database client's source files (firestore*.cpp) share: the local view of one
// document, a listener target and a few checks. Not part of the layer's interface.
#include <QString>

#include <memory>
#include <vector>

#include "firestore.h"

namespace firebase {

struct Firestore::LocalDoc {
    enum class State { Unknown, Missing, Exists };
    State state = State::Unknown;
    std::shared_ptr<const Map> fields;
    bool pending = false;
};

struct Firestore::Target {
    quint64 id = 0;
    bool isDocument = false;
    QString path;
    QueryDefinition spec;
    MetadataChanges metadataChanges = MetadataChanges::Exclude;
    DocumentSnapshotCallback onDocument;
    QuerySnapshotCallback onQuery;
    ListenerErrorCallback onError;
    bool synced = false;   // the cache holds the server's answer for this target
    bool raised = false;   // a first snapshot went out
    bool fetching = false;
    SnapshotMetadata lastMeta;
    std::vector<DocumentSnapshot> lastDocs;  // queries; documents keep one entry or none
};

namespace firestore_detail {

inline const QString kUnavailable = QStringLiteral("unavailable");

// Errors after which the same request may succeed later (queued writes wait, listeners go on).
bool isTransient(const QString &code);
// The error of every request and wait once the app is closing ("cancelled"; never transient).
FirestoreException closedError();
// Throw FirestoreException("invalid-argument") for a path of the wrong kind or with an empty segment.
void checkDocumentPath(const QString &path);
void checkCollectionPath(const QString &path);

}  // namespace firestore_detail

}  // namespace firebase
