// What the capture plug-in sends the App: one event (a method picked by the first byte, the rest
// decoded by the host bridge as it decodes the plug-in's calls) handed to the plug-in client, plus the
// same bytes read as an FFmpeg log for its duration. Nothing may throw or crash; malformed payloads
// are dropped.
#include "core/files/ffmpeg_runner.h"
#include "features/capture/zuveziroz.h"
#include "zuveziroz_bridge.h"

#include <QCoreApplication>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>

namespace {

const char *const kMethods[] = {"onMixedAudioData",       "onInputDevicesChanged",        "onActiveMicrophoneDisconnected",
                                "onMicrophoneFallback",   "onMicrophoneFallbackToDefault", "onActiveMicrophoneChanged",
                                "onSystemAudioDeviceChanged", "diagLog",                    "onSomethingElse",
                                "onAudioInterruption"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int argc = 1;
    static char name[] = "plugin_event_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size < 1) return 0;
    const char *method = kMethods[data[0] % (sizeof(kMethods) / sizeof(kMethods[0]))];
    const QVariant payload = ZuvezirozBridge::decode(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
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
