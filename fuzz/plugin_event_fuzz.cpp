// What the capture plug-in sends the App: one event (a method picked by the first byte, the rest
// decoded by the channel's codec as the host bridge does) handed to the plug-in client, plus the
// same bytes read as an FFmpeg log for its duration. Nothing may throw or crash; malformed payloads
// are dropped.
#include "channel_value.h"
#include "services/ffmpeg_runner.h"
#include "utils/zuveziroz.h"

#include <QCoreApplication>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>

namespace {

QVariant toVariant(const zuv::Value &v, int depth = 0) {
    if (depth > 32 || v.isNull()) return QVariant();
    if (auto b = v.asBool()) return QVariant(*b);
    if (auto i = v.asInt()) return QVariant(static_cast<qlonglong>(*i));
    if (auto d = v.asDouble()) return QVariant(*d);
    if (auto s = v.asString()) return QVariant(QString::fromStdString(*s));
    if (auto b = v.asBytes()) return QVariant(QByteArray(reinterpret_cast<const char *>(b->data()), qsizetype(b->size())));
    if (auto l = v.asList()) {
        QVariantList out;
        for (const auto &e : *l) out.push_back(toVariant(e, depth + 1));
        return out;
    }
    if (auto m = v.asMap()) {
        QVariantMap out;
        for (const auto &[k, e] : *m) out.insert(toVariant(k, depth + 1).toString(), toVariant(e, depth + 1));
        return out;
    }
    return QVariant();
}

const char *const kMethods[] = {"onMixedAudioData",       "onInputDevicesChanged",        "onActiveMicrophoneDisconnected",
                                "onMicrophoneFallback",   "onMicrophoneFallbackToDefault", "onActiveMicrophoneChanged",
                                "onSystemAudioDeviceChanged", "diagLog",                    "onSomethingElse"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int argc = 1;
    static char name[] = "plugin_event_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size < 1) return 0;
    const char *method = kMethods[data[0] % (sizeof(kMethods) / sizeof(kMethods[0]))];
    const auto value = zuv::StandardCodec::decode(data + 1, size - 1);
    const QVariant payload = value ? toVariant(*value) : QVariant();
    Zuveziroz::instance().handleMethodCall(QString::fromLatin1(method), payload);
    if (payload.typeId() == QMetaType::QVariantMap) {
        try {
            (void)PermissionsResult::fromMap(payload.toMap());
        } catch (const std::invalid_argument &) {
        }
        (void)CaptureStartResult::fromMap(payload.toMap());
    }
    (void)parseFfmpegDuration(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
