#pragma once

// The capture plug-in's side of the "zuveziroz" channel for the audio manager's tests: records
// every call and answers like a healthy plug-in unless a test scripts otherwise.

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

struct FakeCapturePlugin {
    struct Call {
        QString method;
        QVariant argument;
    };
    std::vector<Call> calls;
    QByteArray tail;
    std::shared_ptr<AsyncEvent> holdStart;
    int retryableFailuresLeft = 0;
    bool initializeAnswers = true;
    bool hasMicrophone = true;
    QString microphonePermission = QStringLiteral("granted");
    QString systemAudioPermission = QStringLiteral("granted");
    bool microphoneStopAnswers = true;
    bool selectAnswers = true;
    QVariantList inputDevices{QVariantMap{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("label"), QStringLiteral("Built-in Microphone")}}};
    // Scripted answers of the next startCapture calls (a map, or a thrown PlatformException).
    std::deque<std::function<QVariant()>> startAnswers;

    void install() {
        ChannelRegistry::instance().setMethodHandler(QStringLiteral("zuveziroz"), [this](QString method, QVariant arg) {
            return handle(std::move(method), std::move(arg));
        });
    }
    QCoro::Task<QVariant> handle(QString method, QVariant arg) {
        calls.push_back({method, arg});
        if (method == QStringLiteral("initialize")) co_return initializeAnswers;
        if (method == QStringLiteral("getMixedAudioFormat"))
            co_return QVariantMap{{QStringLiteral("sampleRate"), 16000.0}, {QStringLiteral("channels"), 1}, {QStringLiteral("bitsPerSample"), 16}};
        if (method == QStringLiteral("getInputDevices")) co_return inputDevices;
        if (method == QStringLiteral("setInputDevice")) co_return selectAnswers;
        if (method == QStringLiteral("hasAvailableMicrophone")) co_return hasMicrophone;
        if (method == QStringLiteral("getPermissionsStatus"))
            co_return QVariantMap{{QStringLiteral("microphone"), microphonePermission}, {QStringLiteral("systemAudio"), systemAudioPermission}};
        if (method == QStringLiteral("requestMicrophonePermission")) co_return microphonePermission;
        if (method == QStringLiteral("requestSystemAudioPermission")) co_return systemAudioPermission;
        if (method == QStringLiteral("stopMicrophoneCapture")) co_return microphoneStopAnswers;
        if (method == QStringLiteral("startMicrophoneCapture")) co_return true;
        if (method == QStringLiteral("startCapture")) {
            if (holdStart) {
                auto hold = holdStart;
                co_await *hold;
            }
            if (retryableFailuresLeft > 0) {
                --retryableFailuresLeft;
                throw PlatformException(QStringLiteral("SYSTEM_AUDIO_FAILED"), QStringLiteral("tap failed"),
                                        QVariantMap{{QStringLiteral("retryable"), true}});
            }
            if (!startAnswers.empty()) {
                auto answer = startAnswers.front();
                startAnswers.pop_front();
                co_return answer();
            }
            co_return QVariantMap{{QStringLiteral("micStarted"), true}, {QStringLiteral("systemStarted"), true}};
        }
        if (method == QStringLiteral("stopCapture")) {
            const QByteArray t = tail;
            tail.clear();
            co_return t;
        }
        co_return QVariant();
    }
    int count(const QString &method) const {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.method == method; }));
    }
    // The arguments of the last call of `method`.
    QVariant lastArgument(const QString &method) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == method) return it->argument;
        return {};
    }
};
