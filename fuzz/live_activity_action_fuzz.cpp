// The live activity channel's reader of the host's action maps: JSON text stands for the map the
// host sends. A map is either refused with the format error or read into an action whose own map
// reads back to the same action; nothing else may escape.
#include "support/quiet_qt.h"

#include "features/live_session/live_activity_channel.h"

#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (document.isNull()) return 0;
    const QVariant value = document.toVariant();
    try {
        const std::optional<LiveActivityAction> action = LiveActivityAction::fromMap(value);
        if (!action) return 0;
        const std::optional<LiveActivityAction> again = LiveActivityAction::fromMap(action->toMap());
        if (!again || again->type != action->type || again->meetingId != action->meetingId ||
            again->activityId != action->activityId || again->timestamp != action->timestamp)
            std::abort();
    } catch (const LiveActivityActionFormatError &) {
    }
    return 0;
}
