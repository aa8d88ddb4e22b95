/*
 * Turns the stored segments of one session into a single ordered transcript, rebuilt from the
 * whole snapshot at every change. watchSession opens a Firestore listener and returns the stream
 * that owns it; each snapshot goes through mapDocuments, which filters, sorts and joins the
 * segments, and leaves as `updated`. The callbacks hold only a guarded pointer to the stream, so
 * they never keep it alive. When no regional database is open, the stream reports a failure and
 * finishes instead.
 */
#include "features/speech/cloud/omi_transcript_source.h"

#include "features/cloud/ports.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <cmath>

namespace {

// A stream that keeps the live query's registration, released with it.
class ListeningStream final : public OmiTranscriptStream {
public:
    // The shared_ptr remembers how to destroy the registration although its type is erased to
    // void.
    std::shared_ptr<void> listener;
};

// A segment value in its text form: text as is, numbers and flags written out, anything else empty.
QString textForm(const firebase::Value &value) {
    switch (value.type()) {
    case firebase::ValueType::String: return value.toString();
    case firebase::ValueType::Integer: return QString::number(value.toInteger());
    // Seventeen significant digits let every double be read back unchanged; 0.1 is written as
    // 0.10000000000000001.
    case firebase::ValueType::Double: return QString::number(value.toDouble(), 'g', 17);
    case firebase::ValueType::Boolean: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return QString();
    }
}

// A time that reads as no number (NaN and the infinities included) counts as 0, so that every
// segment compares with every other and one bad time cannot scramble the rest.
double timeOf(const firebase::Map &segment, QStringView key) {
    const firebase::Value value = segment.value(key);
    bool ok = value.isNumber();
    const double time = ok ? value.toDouble() : textForm(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(time) ? time : 0.0;
}

// Orders by start, then end, then id. Ids compare as text, so "10" comes before "9".
bool before(const firebase::Map &a, const firebase::Map &b) {
    const double startA = timeOf(a, u"startTime"), startB = timeOf(b, u"startTime");
    if (startA != startB) return startA < startB;
    const double endA = timeOf(a, u"endTime"), endB = timeOf(b, u"endTime");
    if (endA != endB) return endA < endB;
    return textForm(a.value(u"omiSegmentId")) < textForm(b.value(u"omiSegmentId"));
}

}  // namespace

// Segments of " b " at 2, blanks at 0 and "a" at 1 give the text "a b" and two maps. Only the
// joined text is trimmed; the kept maps hold their text as it came.
OmiTranscriptUpdate OmiTranscriptSource::mapDocuments(const std::vector<firebase::Map> &segmentMaps) {
    std::vector<firebase::Map> kept;
    for (const auto &segment : segmentMaps)
        if (!textForm(segment.value(u"text")).trimmed().isEmpty()) kept.push_back(segment);
    // Stable, so segments equal in both times and id keep their incoming order.
    std::stable_sort(kept.begin(), kept.end(), before);
    QStringList texts;
    for (const auto &segment : kept) {
        const QString text = textForm(segment.value(u"text")).trimmed();
        if (!text.isEmpty()) texts << text;
    }
    return OmiTranscriptUpdate{texts.join(QLatin1Char(' ')), std::move(kept)};
}

OmiTranscriptSource::OmiTranscriptSource(std::shared_ptr<AccountDatabase> database, QObject *parent)
    : QObject(parent), database_(std::move(database)) {}

std::unique_ptr<OmiTranscriptStream> OmiTranscriptSource::watchSession(const QString &sessionId, const QString &uid) {
    auto stream = std::make_unique<ListeningStream>();
    QPointer<OmiTranscriptStream> guard(stream.get());
    if (!database_->regionalUid()) {
        // Queued so that the caller has the stream and can connect to it before the failure is
        // emitted. With the stream as context, the call is dropped if the stream is deleted first.
        QMetaObject::invokeMethod(
            stream.get(),
            [guard] {
                if (!guard) return;
                emit guard->failed(QStringLiteral(
                    "OmiTranscriptSource.watchSession called before RegionalFirestoreService is initialized"));
                emit guard->finished();
            },
            Qt::QueuedConnection);
        return stream;
    }
    firebase::Firestore *firestore = &database_->database();
    const QString path = QStringLiteral("users/%1/sessions/%2/omiSegments").arg(uid, sessionId);
    // Firestore leaves out documents that lack the orderBy field, so segments without a
    // "startTime" never arrive. mapDocuments sorts again because Firestore places numbers before
    // text, whereas timeOf treats 3 and "3" as equal.
    stream->listener = std::make_shared<firebase::ListenerRegistration>(
        firestore->collection(path).orderBy(QStringLiteral("startTime")).addSnapshotListener(
        [guard](const firebase::QuerySnapshot &snapshot) {
            if (!guard) return;
            std::vector<firebase::Map> segments;
            for (const auto &document : snapshot.docs()) {
                firebase::Map data = document.data();
                // Filled in before mapping, since the id breaks ties in the sort and travels on
                // with the segment.
                if (data.value(u"omiSegmentId").isNull()) data.set(QStringLiteral("omiSegmentId"), firebase::Value(document.id()));
                segments.push_back(std::move(data));
            }
            // mapDocuments is static and `this` is not captured, so the callback does not depend
            // on the source object still existing.
            emit guard->updated(mapDocuments(segments));
        },
        [guard](const firebase::FirestoreException &error) {
            if (guard) emit guard->failed(QString::fromUtf8(error.what()));
        }));
    return stream;
}
