#pragma once

// Follows the Omi wearable's transcript segments of one cloud session: every change of the
// session's "omiSegments" gives one ordered transcript.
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
    // The live query's registration; released with the stream.
    std::shared_ptr<void> listener;
signals:
    void updated(const OmiTranscriptUpdate &update);
    void failed(const QString &error);
    void finished();
};

class OmiTranscriptSource : public QObject {
    Q_OBJECT
public:
    explicit OmiTranscriptSource(QObject *parent = nullptr) : QObject(parent) {}

    // The caller owns the stream. Before the regional database is open it delivers one error
    // (on the next turn of the event loop) and ends.
    std::unique_ptr<OmiTranscriptStream> watchSession(const QString &sessionId, const QString &uid);
    static OmiTranscriptUpdate mapDocuments(const std::vector<firebase::Map> &segmentMaps);
};

Q_DECLARE_METATYPE(OmiTranscriptUpdate)
