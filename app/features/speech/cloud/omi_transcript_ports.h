#pragma once

// What the live session follows of the Omi wearable: the transcript segments of one cloud session,
// every change of the session's "omiSegments" giving one ordered transcript.
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include <firebase/value.h>

struct OmiTranscriptUpdate {
    QString text;                          // the kept segments' trimmed texts, joined by single spaces
    std::vector<firebase::Map> segments;   // the kept segment maps, ordered, with "omiSegmentId" filled in
};

// The live stream of one session's updates; deleting it stops listening.
class OmiTranscriptStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void updated(const OmiTranscriptUpdate &update);
    void failed(const QString &error);
    void finished();
};

namespace speech {

// Follows one cloud session's wearable segments for the signed-in account.
class OmiTranscripts {
public:
    virtual ~OmiTranscripts() = default;
    // The caller owns the stream. Before the account's regional database is open it delivers one
    // error (on the next turn of the event loop) and ends.
    virtual std::unique_ptr<OmiTranscriptStream> watchSession(const QString &sessionId, const QString &uid) = 0;
};

}  // namespace speech

Q_DECLARE_METATYPE(OmiTranscriptUpdate)
