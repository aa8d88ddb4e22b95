// The wearable's transcript segments as the session's live query hands them over: a list of cloud
// documents in their wire form, each read into a segment map (its document id standing in for a
// missing "omiSegmentId"), then ordered and joined into one transcript. A document the codec
// refuses ends the snapshot with DecodeError; otherwise the transcript holds exactly the kept
// segments' trimmed texts, and no kept segment with readable times comes after one it precedes.
#include "support/quiet_qt.h"

#include "features/speech/cloud/omi_transcript_source.h"

#include <firebase/rest_codec.h>

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <vector>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

// A segment's time as a reader of the transcript sees it, or nothing when it is not a number.
std::optional<double> readableTime(const firebase::Map &segment, QStringView key) {
    const firebase::Value value = segment.value(key);
    double time = 0;
    if (value.isNumber()) {
        time = value.toDouble();
    } else if (value.type() == firebase::ValueType::String) {
        bool ok = false;
        time = value.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return 0.0;  // absent or of another type: read as the start of the session
    }
    if (!std::isfinite(time)) return std::nullopt;
    return time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto json = firebase::rest::parse(body);
    if (!json || !json->is_object()) return 0;
    const auto documents = json->find("documents");
    if (documents == json->end() || !documents->is_array()) return 0;

    std::vector<firebase::Map> segments;
    try {
        for (const auto &entry : *documents) {
            const firebase::rest::RemoteDocument document = firebase::rest::decodeDocument(entry, kRoot);
            firebase::Map map = document.fields;
            const QString id = document.path.section(QLatin1Char('/'), -1);
            if (map.value(u"omiSegmentId").isNull()) map.set(QStringLiteral("omiSegmentId"), firebase::Value(id));
            segments.push_back(std::move(map));
        }
    } catch (const firebase::rest::DecodeError &) {
        return 0;
    }

    const OmiTranscriptUpdate update = OmiTranscriptSource::mapDocuments(segments);
    if (update.segments.size() > segments.size()) __builtin_trap();
    if (update.text != update.text.trimmed()) __builtin_trap();
    QStringList texts;
    for (const auto &segment : update.segments) {
        const firebase::Value text = segment.value(u"text");
        QString form;
        if (text.type() == firebase::ValueType::String) form = text.toString();
        else if (text.isNumber() || text.type() == firebase::ValueType::Boolean) form = QStringLiteral("x");
        if (form.trimmed().isEmpty()) __builtin_trap();  // a segment without text is never kept
        if (text.type() == firebase::ValueType::String) texts << form.trimmed();
    }
    if (texts.size() == qsizetype(update.segments.size()) && update.text != texts.join(QLatin1Char(' ')))
        __builtin_trap();

    // Segments whose times read as numbers keep the order of their start, then their end.
    const auto &kept = update.segments;
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto startI = readableTime(kept[i], u"startTime"), endI = readableTime(kept[i], u"endTime");
        if (!startI || !endI) continue;
        for (size_t j = i + 1; j < kept.size(); ++j) {
            const auto startJ = readableTime(kept[j], u"startTime"), endJ = readableTime(kept[j], u"endTime");
            if (!startJ || !endJ) continue;
            if (*startJ < *startI || (*startJ == *startI && *endJ < *endI)) __builtin_trap();
        }
    }
    return 0;
}
