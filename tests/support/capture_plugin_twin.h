/*
 * Answers the capture channel's method calls in place of the native plug-in and notes each method
 * name as it arrives. After install(), calls made on the channel land in handle(), which replies
 * by name and keeps `capturing` in step with startCapture and stopCapture. Audio goes the other
 * way: deliver() hands a block straight to the Zuveziroz instance, as the plug-in would.
 */
#pragma once

// The capture plug-in's side of the channel "zuveziroz" for tests of code above the audio
// manager: answers like a healthy plug-in, records the calls, and can refuse to start capture.
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "features/capture/zuveziroz.h"

#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace rozi::test {

class CapturePluginTwin {
public:
    QStringList calls;
    bool refuseStart = false;
    // Thrown by every capture start while set (a permission refusal, say).
    std::optional<PlatformException> startFailure;
    // Changed by startCapture and stopCapture only; the microphone-only calls answer true and
    // leave it alone.
    bool capturing = false;

    void install() {
        // The handler captures `this`, so the twin must stay at the same address and alive until
        // uninstall() is called.
        ChannelRegistry::instance().setMethodHandler(QStringLiteral("zuveziroz"), [this](QString method, QVariant arg) {
            return handle(std::move(method), std::move(arg));
        });
    }
    void uninstall() { ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz")); }
    // One block of mixed audio from the plug-in.
    static void deliver(const QByteArray &block) {
        // Bypasses `calls` and does not look at `capturing`, so blocks can also be delivered
        // before a start or after a stop.
        Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), block);
    }
    int count(const QString &method) const { return int(calls.count(method)); }

private:
    QCoro::Task<QVariant> handle(QString method, QVariant) {
        // Recorded before any answer is chosen, so count() includes refused starts and methods
        // unknown to the twin.
        calls << method;
        if (method == QLatin1String("initialize")) co_return true;
        // Blocks given to deliver() should fit this format: 100 ms is 1600 samples of 2 bytes on
        // one channel, 3200 bytes.
        if (method == QLatin1String("getMixedAudioFormat"))
            co_return QVariantMap{{QStringLiteral("sampleRate"), 16000.0}, {QStringLiteral("channels"), 1}, {QStringLiteral("bitsPerSample"), 16}};
        if (method == QLatin1String("getInputDevices"))
            co_return QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("label"), QStringLiteral("Built-in Microphone")}}};
        if (method == QLatin1String("setInputDevice") || method == QLatin1String("hasAvailableMicrophone") ||
            method == QLatin1String("stopMicrophoneCapture") || method == QLatin1String("startMicrophoneCapture"))
            co_return true;
        if (method == QLatin1String("getPermissionsStatus"))
            co_return QVariantMap{{QStringLiteral("microphone"), QStringLiteral("granted")}, {QStringLiteral("systemAudio"), QStringLiteral("granted")}};
        if (method == QLatin1String("startCapture")) {
            // Checked before `refuseStart`, so it wins when both are set. Either one throws before
            // `capturing` changes, and goes on failing later starts until the test resets it.
            if (startFailure) throw *startFailure;
            if (refuseStart) throw PlatformException(QStringLiteral("MIC_UNAVAILABLE"), QStringLiteral("microphone busy"));
            capturing = true;
            co_return QVariantMap{{QStringLiteral("micStarted"), true}, {QStringLiteral("systemStarted"), true}};
        }
        if (method == QLatin1String("stopCapture")) {
            capturing = false;
            co_return QByteArray();
        }
        // Any other method gets an invalid QVariant, not an error.
        co_return QVariant();
    }
};

}  // namespace rozi::test
