/*
 * Turns the host's loosely typed activity message into a typed snapshot. A fault in the message's
 * own fields rejects all of it, while a faulty entry costs only itself, so one unknown application
 * does not hide the others.
 */
#include "features/meeting_prompts/meeting_activity_snapshot.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

// The type is tested because QVariant converts freely: the text "12" would pass toLongLong() as
// 12. Doubles are refused too.
bool isInteger(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isBool(const QVariant &value) { return value.typeId() == QMetaType::Bool; }
bool isText(const QVariant &value) { return value.typeId() == QMetaType::QString; }

}  // namespace

std::optional<MeetingActivitySnapshot> MeetingActivitySnapshot::fromChannelArguments(const QVariant &arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    // A missing key gives an invalid QVariant, which fails the type tests below.
    const QVariant observedAt = map.value(QStringLiteral("observedAt"));
    const QVariant observations = map.value(QStringLiteral("observations"));
    const auto complete = map.constFind(QStringLiteral("isComplete"));
    if (!isInteger(observedAt) || observations.typeId() != QMetaType::QVariantList) return std::nullopt;
    if (complete != map.constEnd() && !isBool(complete.value())) return std::nullopt;

    MeetingActivitySnapshot snapshot;
    snapshot.observedAt = QDateTime::fromMSecsSinceEpoch(observedAt.toLongLong(), Qt::UTC);
    snapshot.isComplete = complete != map.constEnd() && complete.value().toBool();
    const QVariantList entries = observations.toList();
    for (const QVariant &entry : entries) {
        // The limit counts kept observations, not entries: of 300 entries with 50 skipped, the
        // other 250 are all kept.
        if (int(snapshot.observations.size()) >= kMaxObservations) break;
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap e = entry.toMap();
        const QVariant app = e.value(QStringLiteral("app"));
        const QVariant token = e.value(QStringLiteral("processToken"));
        const QVariant input = e.value(QStringLiteral("inputActive"));
        const QVariant output = e.value(QStringLiteral("outputActive"));
        // outputActive must be present and boolean although only inputActive is stored.
        if (!isText(app) || !isText(token) || token.toString().isEmpty() || !isBool(input) || !isBool(output)) continue;
        const auto known = detectedMeetingAppFromId(app.toString());
        if (!known) continue;
        // Processes are not merged, so two of one application give two observations.
        snapshot.observations.push_back({*known, input.toBool()});
    }
    return snapshot;
}
