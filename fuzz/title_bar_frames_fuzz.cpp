// The host's reply to "trafficLightFrames", as JSON bytes turned into the values a channel
// carries: either refused or a list of finite rectangles, one per entry.
#include "shell/mac_os_title_bar_inset.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QVariant reply = doc.isArray() ? QVariant(doc.array().toVariantList())
                           : doc.isObject() ? QVariant(doc.object().toVariantMap()) : QVariant();
    const auto frames = parseLightFrames(reply);
    if (!frames) return 0;
    if (reply.isValid() && frames->size() != reply.toList().size()) __builtin_trap();
    for (const QRectF &f : *frames)
        if (!std::isfinite(f.x()) || !std::isfinite(f.y()) || !std::isfinite(f.width()) || !std::isfinite(f.height()))
            __builtin_trap();
    return 0;
}
