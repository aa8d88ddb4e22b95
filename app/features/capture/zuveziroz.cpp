#include "zuveziroz.h"

#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <QJsonDocument>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const QString kChannel = QStringLiteral("zuveziroz");

// The client's console lines go through the App logger under its own tag.
QString tagged(const QString &message) { return QStringLiteral("[Zuveziroz] ") + message; }
void logInfo(const QString &m) { logger().i(tagged(m)); }
void logDebug(const QString &m) { logger().d(tagged(m)); }
void logWarning(const QString &m) { logger().w(tagged(m)); }
void logError(const QString &m) { logger().e(tagged(m), LogError::fromCurrentException()); }

MethodChannel channel() { return MethodChannel(kChannel); }

using ChannelValues::isAbsent;
using ChannelValues::isBytes;
using ChannelValues::isList;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isReal;
using ChannelValues::isText;
using ChannelValues::isTrue;

std::optional<qint64> safeInt(const QVariant &v) {
    if (!isNumber(v)) return std::nullopt;
    if (isReal(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    return v.toLongLong();
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key) {
    const QVariant v = map.value(key);
    if (isAbsent(v)) return std::nullopt;
    if (!isText(v)) throw std::invalid_argument("expected text for " + key.toStdString());
    return v.toString();
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

template <typename T>
QString optText(const std::optional<T> &v) {
    if (!v) return QStringLiteral("null");
    if constexpr (std::is_same_v<T, QString>) return *v;
    else return QString::number(*v);
}

QString variantText(const QVariant &v) { return isAbsent(v) ? QStringLiteral("null") : v.toString(); }

}  // namespace

QString AudioDevice::toString() const {
    return QStringLiteral("AudioDevice{id: %1, label: %2}").arg(id, label);
}

QString AudioFormat::toString() const {
    return QStringLiteral("AudioFormat{sampleRate: %1, channels: %2, bitsPerSample: %3}")
        .arg(QString::number(sampleRate, 'f', 1))
        .arg(channels)
        .arg(bitsPerSample);
}

PermissionStatus permissionStatusFromString(const QVariant &text) {
    const QString s = text.toString();
    if (isText(text)) {
        if (s == QStringLiteral("granted")) return PermissionStatus::granted;
        if (s == QStringLiteral("denied")) return PermissionStatus::denied;
        if (s == QStringLiteral("undetermined")) return PermissionStatus::undetermined;
        if (s == QStringLiteral("unavailable")) return PermissionStatus::unavailable;
    }
    logWarning(QStringLiteral("Unknown permission status string: ") + variantText(text));
    return PermissionStatus::undetermined;
}

QString permissionStatusName(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return QStringLiteral("granted");
    case PermissionStatus::denied: return QStringLiteral("denied");
    case PermissionStatus::undetermined: return QStringLiteral("undetermined");
    case PermissionStatus::unavailable: return QStringLiteral("unavailable");
    }
    return {};
}

PermissionsResult PermissionsResult::fromMap(const QVariantMap &map) {
    PermissionsResult r;
    for (const auto *key : {"microphone", "systemAudio"}) {
        const QVariant v = map.value(QString::fromLatin1(key));
        if (!isAbsent(v) && !isText(v)) throw std::invalid_argument("status is not text");
    }
    r.microphone = permissionStatusFromString(map.value(QStringLiteral("microphone")));
    r.systemAudio = permissionStatusFromString(map.value(QStringLiteral("systemAudio")));
    r.microphoneAuthorizationRawValue = safeInt(map.value(QStringLiteral("microphoneAuthorizationRawValue")));
    r.microphoneAuthorizationStatus = optionalText(map, QStringLiteral("microphoneAuthorizationStatus"));
    r.microphonePermissionReason = optionalText(map, QStringLiteral("microphonePermissionReason"));
    r.microphoneHadPriorSuccess = isTrue(map.value(QStringLiteral("microphoneHadPriorSuccess")));
    r.microphoneLikelyStuckAfterPriorSuccess = isTrue(map.value(QStringLiteral("microphoneLikelyStuckAfterPriorSuccess")));
    r.microphoneAuthCheckMs = safeInt(map.value(QStringLiteral("microphoneAuthCheckMs")));
    r.systemAudioAuthCheckMs = safeInt(map.value(QStringLiteral("systemAudioAuthCheckMs")));
    return r;
}

QString PermissionsResult::toString() const {
    return QStringLiteral("PermissionsResult{microphone: %1, systemAudio: %2, microphoneAuthorizationRawValue: %3, "
                          "microphoneAuthorizationStatus: %4, microphonePermissionReason: %5, microphoneHadPriorSuccess: %6, "
                          "microphoneLikelyStuckAfterPriorSuccess: %7, microphoneAuthCheckMs: %8, systemAudioAuthCheckMs: %9}")
        .arg(permissionStatusName(microphone), permissionStatusName(systemAudio), optText(microphoneAuthorizationRawValue),
             optText(microphoneAuthorizationStatus), optText(microphonePermissionReason), boolText(microphoneHadPriorSuccess),
             boolText(microphoneLikelyStuckAfterPriorSuccess), optText(microphoneAuthCheckMs), optText(systemAudioAuthCheckMs));
}

CaptureStartResult CaptureStartResult::fromMap(const QVariantMap &map) {
    CaptureStartResult r;
    r.micStarted = isTrue(map.value(QStringLiteral("micStarted")));
    r.systemStarted = isTrue(map.value(QStringLiteral("systemStarted")));
    const QVariant code = map.value(QStringLiteral("errorCode"));
    if (isText(code)) r.errorCode = code.toString();
    const QVariant details = map.value(QStringLiteral("errorDetails"));
    if (isText(details)) {
        r.errorDetails = QVariantMap{{QStringLiteral("message"), details.toString()}};
    } else if (isMap(details)) {
        r.errorDetails = details.toMap();
    }
    return r;
}

std::optional<MicrophoneFallbackEvent> MicrophoneFallbackEvent::fromVariant(const QVariant &payload) {
    if (!isMap(payload)) return std::nullopt;
    const QVariantMap m = payload.toMap();
    const QVariant from = m.value(QStringLiteral("fromId"));
    const QVariant to = m.value(QStringLiteral("toId"));
    if (!isText(from) || !isText(to)) return std::nullopt;
    const QVariant reason = m.value(QStringLiteral("reason"));
    return MicrophoneFallbackEvent{from.toString(), to.toString(), isText(reason) ? reason.toString() : QStringLiteral("unknown")};
}

Zuveziroz &Zuveziroz::instance() {
    static Zuveziroz *client = new Zuveziroz();  // lives for the process, as its streams do
    return *client;
}

Zuveziroz::Zuveziroz() {
    qRegisterMetaType<AudioDevice>();
    qRegisterMetaType<MicrophoneFallbackEvent>();
}

void Zuveziroz::installHandler() {
    channel().setMethodCallHandler([](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        Zuveziroz::instance().handleMethodCall(method, argument);
        co_return QVariant();
    });
}

void Zuveziroz::resetForTesting() {
    availableMicDevices_.clear();
    selectedDeviceId_.clear();
    isCapturing_ = false;
    usingSessionLocalMicrophone_ = false;
    mixedAudioFormat_.reset();
    delete systemAudioChangeDebounce_;
    systemAudioChangeDebounce_ = nullptr;
    channel().setMethodCallHandler(nullptr);
}

QCoro::Task<bool> Zuveziroz::initialize() {
    try {
        installHandler();
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("initialize"));
        logInfo(QStringLiteral("Zuveziroz initialize result: ") + variantText(reply));
        co_await getMixedAudioFormat();
        co_await getInputDevices();
        co_return isTrue(reply);
    } catch (...) {
        logError(QStringLiteral("Error initializing Zuveziroz"));
        co_return false;
    }
}

QCoro::Task<CaptureStartResult> Zuveziroz::startCapture(bool newSession, bool requireSystemAudio) {
    QVariant reply;
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("requireSystemAudio"), requireSystemAudio);
        arguments.insert(QStringLiteral("newSession"), newSession);
        reply = co_await channel().invokeMethod(QStringLiteral("startCapture"), arguments);
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error starting combined audio capture"));
        isCapturing_ = false;
        throw;
    } catch (...) {
        logError(QStringLiteral("Unknown error starting combined audio capture"));
        isCapturing_ = false;
        throw;
    }
    const CaptureStartResult result =
        isMap(reply) ? CaptureStartResult::fromMap(reply.toMap()) : CaptureStartResult{};
    logInfo(QStringLiteral("Zuveziroz startCapture result: mic=%1, system=%2, error=%3, details=%4")
                .arg(boolText(result.micStarted), boolText(result.systemStarted), optText(result.errorCode),
                     result.errorDetails ? QString::fromUtf8(QJsonDocument::fromVariant(*result.errorDetails).toJson(QJsonDocument::Compact))
                                         : QStringLiteral("null")));
    if (result.micStarted || result.systemStarted) {
        isCapturing_ = true;
        emit debugMessage(QStringLiteral("Audio capture started"));
    } else {
        isCapturing_ = false;
    }
    co_return result;
}

QCoro::Task<bool> Zuveziroz::stopCapture() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("stopCapture"));
        isCapturing_ = false;
        usingSessionLocalMicrophone_ = false;
        if (isBytes(reply)) {
            logInfo(QStringLiteral("Zuveziroz stopCapture tail bytes: %1").arg(reply.toByteArray().size()));
            co_return true;
        }
        logInfo(QStringLiteral("Zuveziroz stopCapture result: ") + variantText(reply));
        co_return isTrue(reply);
    } catch (...) {
        logError(QStringLiteral("Error stopping audio capture"));
        isCapturing_ = false;
        usingSessionLocalMicrophone_ = false;
        co_return false;
    }
}

QCoro::Task<QByteArray> Zuveziroz::stopCaptureWithTail() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("stopCapture"));
        isCapturing_ = false;
        usingSessionLocalMicrophone_ = false;
        co_return isBytes(reply) ? reply.toByteArray() : QByteArray();
    } catch (...) {
        logError(QStringLiteral("Error stopping audio capture with tail"));
        isCapturing_ = false;
        usingSessionLocalMicrophone_ = false;
        co_return QByteArray();
    }
}

QCoro::Task<bool> Zuveziroz::startMicrophoneCapture() {
    QVariant reply;
    try {
        reply = co_await channel().invokeMethod(QStringLiteral("startMicrophoneCapture"));
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error starting microphone capture"));
        throw;
    } catch (...) {
        logError(QStringLiteral("Unknown error starting microphone capture"));
        throw;
    }
    logInfo(QStringLiteral("Zuveziroz startMicrophoneCapture result: ") + variantText(reply));
    if (isTrue(reply)) isCapturing_ = true;
    co_return isTrue(reply);
}

QCoro::Task<bool> Zuveziroz::stopMicrophoneCapture() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("stopMicrophoneCapture"));
        logInfo(QStringLiteral("Zuveziroz stopMicrophoneCapture result: ") + variantText(reply));
        co_return isTrue(reply);
    } catch (...) {
        logError(QStringLiteral("Error stopping microphone capture"));
        co_return false;
    }
}

QCoro::Task<bool> Zuveziroz::setMicrophoneDevice(QString deviceId) {
    if (deviceId == selectedDeviceId_) {
        logInfo(QStringLiteral("Selected microphone already active (%1); skipping.").arg(deviceId));
        co_return true;
    }
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("deviceId"), deviceId);
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("setInputDevice"), arguments);
        if (isTrue(reply)) {
            selectedDeviceId_ = deviceId;
            usingSessionLocalMicrophone_ = false;
            logInfo(QStringLiteral("Selected microphone device ID set to: %1 for next capture.").arg(deviceId));
            co_return true;
        }
        logWarning(QStringLiteral("Failed to set microphone device ID via native plugin."));
        co_return false;
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error setting microphone device"));
        co_return false;
    } catch (...) {
        logError(QStringLiteral("Unknown error setting microphone device"));
        co_return false;
    }
}

QList<AudioDevice> Zuveziroz::cacheDeviceList(const QVariantList &entries) {
    QList<AudioDevice> list;
    for (const QVariant &entry : entries) {
        if (!isMap(entry)) {
            logWarning(QStringLiteral("Ignoring unexpected audio device payload of type ") + QString::fromLatin1(entry.typeName()));
            continue;
        }
        const QVariantMap m = entry.toMap();
        const QVariant id = m.value(QStringLiteral("id"));
        const QVariant label = m.value(QStringLiteral("label"));
        if (isAbsent(id) || isAbsent(label)) {
            logWarning(QStringLiteral("Ignoring malformed audio device entry: ") +
                       QString::fromUtf8(QJsonDocument::fromVariant(m).toJson(QJsonDocument::Compact)));
            continue;
        }
        list.push_back(AudioDevice{id.toString(), label.toString(), false});
    }
    availableMicDevices_ = list;
    if (list.isEmpty()) {
        selectedDeviceId_.clear();
        return list;
    }
    auto defaultPick = [&list] {
        for (const AudioDevice &d : list) {
            const QString l = d.label.toLower();
            if (l.contains(QStringLiteral("built-in")) || l.contains(QStringLiteral("internal"))) return d;
        }
        return list.first();
    };
    // "default" follows the system's microphone: no device was chosen, so none can disappear.
    if (!selectedDeviceId_.isEmpty() && selectedDeviceId_ != QLatin1String("default")) {
        const bool present = std::any_of(list.begin(), list.end(), [this](const AudioDevice &d) { return d.id == selectedDeviceId_; });
        if (!present) {
            selectedDeviceId_ = defaultPick().id;
            logWarning(QStringLiteral("Previously selected microphone disappeared. Falling back to %1.").arg(selectedDeviceId_));
        }
    } else {
        selectedDeviceId_ = defaultPick().id;
        logInfo(QStringLiteral("Selected default microphone: ") + selectedDeviceId_);
    }
    return availableMicDevices_;
}

QCoro::Task<QList<AudioDevice>> Zuveziroz::getInputDevices() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("getInputDevices"));
        if (isAbsent(reply)) {
            availableMicDevices_.clear();
            logWarning(QStringLiteral("No input devices found or error getting devices"));
            co_return QList<AudioDevice>();
        }
        cacheDeviceList(reply.toList());
        logInfo(QStringLiteral("Found %1 input devices").arg(availableMicDevices_.size()));
        QList<AudioDevice> copy = availableMicDevices_;  // returned by value, the cache stays
        co_return copy;
    } catch (...) {
        logError(QStringLiteral("Error getting input devices"));
        availableMicDevices_.clear();
        co_return QList<AudioDevice>();
    }
}

QCoro::Task<std::optional<AudioFormat>> Zuveziroz::getMixedAudioFormat() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("getMixedAudioFormat"));
        if (isAbsent(reply)) co_return std::nullopt;
        const QVariantMap m = reply.toMap();
        AudioFormat f;
        f.sampleRate = m.value(QStringLiteral("sampleRate")).toDouble();
        // Held to the int range: a value past it would be an undefined conversion.
        const auto whole = [&m](const QString &key) {
            return int(std::clamp<qint64>(JsonVariant::truncatedInteger(m.value(key).toDouble()),
                                          std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        f.channels = whole(QStringLiteral("channels"));
        f.bitsPerSample = whole(QStringLiteral("bitsPerSample"));
        mixedAudioFormat_ = f;
        logInfo(QStringLiteral("Mixed audio format: ") + f.toString());
        co_return f;
    } catch (...) {
        logError(QStringLiteral("Error getting mixed audio format"));
        co_return std::nullopt;
    }
}

QCoro::Task<PermissionsResult> Zuveziroz::getPermissionsStatus() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("getPermissionsStatus"));
        if (isAbsent(reply)) {
            logger().e(tagged(QStringLiteral("Failed to get permissions status: Native method returned null")));
            co_return PermissionsResult{};
        }
        const PermissionsResult r = PermissionsResult::fromMap(reply.toMap());
        logDebug(QStringLiteral("Permissions status: ") + r.toString());
        co_return r;
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error getting permissions status"));
    } catch (...) {
        logError(QStringLiteral("Unknown error getting permissions status"));
    }
    co_return PermissionsResult{};
}

QCoro::Task<PermissionStatus> Zuveziroz::requestMicrophonePermission() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("requestMicrophonePermission"));
        const PermissionStatus s = permissionStatusFromString(reply);
        logInfo(QStringLiteral("Zuveziroz requestMicrophonePermission result: ") + permissionStatusName(s));
        co_return s;
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error requesting microphone permission"));
    } catch (...) {
        logError(QStringLiteral("Unknown error requesting microphone permission"));
    }
    co_return PermissionStatus::undetermined;
}

QCoro::Task<PermissionStatus> Zuveziroz::requestSystemAudioPermission() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("requestSystemAudioPermission"));
        const PermissionStatus s = permissionStatusFromString(reply);
        logInfo(QStringLiteral("Zuveziroz requestSystemAudioPermission result: ") + permissionStatusName(s));
        co_return s;
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error requesting system audio permission"));
    } catch (...) {
        logError(QStringLiteral("Unknown error requesting system audio permission"));
    }
    co_return PermissionStatus::undetermined;
}

QCoro::Task<bool> Zuveziroz::isSystemAudioAvailable() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("isSystemAudioAvailable"));
        logDebug(QStringLiteral("Zuveziroz isSystemAudioAvailable result: ") + variantText(reply));
        co_return isTrue(reply);
    } catch (const PlatformException &) {
        logError(QStringLiteral("Error checking system audio availability"));
    } catch (...) {
        logError(QStringLiteral("Unknown error checking system audio availability"));
    }
    co_return false;
}

QCoro::Task<bool> Zuveziroz::hasAvailableMicrophone() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("hasAvailableMicrophone"));
        logDebug(QStringLiteral("Zuveziroz hasAvailableMicrophone result: ") + variantText(reply));
        co_return isTrue(reply);
    } catch (...) {
        logError(QStringLiteral("Error checking microphone availability"));
        co_return false;
    }
}

QCoro::Task<QVariantMap> Zuveziroz::getCaptureForensics() {
    try {
        const QVariant reply = co_await channel().invokeMethod(QStringLiteral("getCaptureForensics"));
        co_return isMap(reply) ? reply.toMap() : QVariantMap();
    } catch (...) {
        logError(QStringLiteral("Error getting capture forensics"));
        co_return QVariantMap();
    }
}

QCoro::Task<QVariant> Zuveziroz::resetSourceActivityLog(QString token) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("token"), token);
    const QVariant reply = co_await channel().invokeMethod(QStringLiteral("resetSourceActivityLog"), arguments);
    co_return !isAbsent(reply) ? reply : QVariant(false);
}

QCoro::Task<QVariant> Zuveziroz::takeSourceActivityLog(QString token) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("token"), token);
    co_return co_await channel().invokeMethod(QStringLiteral("takeSourceActivityLog"), arguments);
}

void Zuveziroz::handleMethodCall(const QString &method, const QVariant &payload) {
    try {
        if (method == QStringLiteral("onMixedAudioData")) {
            if (isBytes(payload)) emit audioData(payload.toByteArray());
        } else if (method == QStringLiteral("onInputDevicesChanged")) {
            emit deviceListChanged();
            logDebug(QStringLiteral("onInputDevicesChanged payload type: ") + QString::fromLatin1(payload.typeName()));
            if (isList(payload)) {
                cacheDeviceList(payload.toList());
                logDebug(QStringLiteral("Device list updated from platform event (%1 devices)").arg(availableMicDevices_.size()));
            } else {
                logWarning(QStringLiteral("Received onInputDevicesChanged without device payload; ignoring automatic refresh to avoid recursion."));
            }
        } else if (method == QStringLiteral("onActiveMicrophoneDisconnected")) {
            logWarning(QStringLiteral("Active microphone was disconnected during capture"));
            emit debugMessage(QStringLiteral("Active microphone disconnected"));
            emit activeMicrophoneDisconnected();
        } else if (method == QStringLiteral("onMicrophoneFallback")) {
            const auto event = MicrophoneFallbackEvent::fromVariant(payload);
            if (!event) {
                logWarning(QStringLiteral("onMicrophoneFallback received without a usable payload"));
                return;
            }
            logWarning(QStringLiteral("Microphone failed over: %1 -> %2 (%3)").arg(event->fromId, event->toId, event->reason));
            selectedDeviceId_ = event->toId;
            usingSessionLocalMicrophone_ = true;
            emit microphoneFallback(*event);
        } else if (method == QStringLiteral("onMicrophoneFallbackToDefault")) {
            logWarning(QStringLiteral("Microphone fell back to system default (legacy event)"));
        } else if (method == QStringLiteral("onActiveMicrophoneChanged")) {
            if (!isMap(payload)) {
                logWarning(QStringLiteral("onActiveMicrophoneChanged received without payload"));
                return;
            }
            const QVariantMap m = payload.toMap();
            const QVariant id = m.value(QStringLiteral("id"));
            const QVariant name = m.value(QStringLiteral("name"));
            if ((!isAbsent(id) && !isText(id)) || (!isAbsent(name) && !isText(name))) {
                throw std::invalid_argument("id or name is not text");
            }
            selectedDeviceId_ = id.toString();
            usingSessionLocalMicrophone_ = isTrue(m.value(QStringLiteral("sessionLocal")));
            emit activeMicrophoneChanged(AudioDevice{selectedDeviceId_, name.toString(), usingSessionLocalMicrophone_});
            logInfo(QStringLiteral("Active microphone changed by native layer: ") + selectedDeviceId_);
        } else if (method == QStringLiteral("onSystemAudioDeviceChanged")) {
            if (!systemAudioChangeDebounce_) {
                systemAudioChangeDebounce_ = Clock::instance().createTimer(this);
                systemAudioChangeDebounce_->setSingleShot(true);
                connect(systemAudioChangeDebounce_, &ClockTimer::timeout, this, &Zuveziroz::systemAudioDeviceChanged);
            }
            systemAudioChangeDebounce_->stop();
            systemAudioChangeDebounce_->start(std::chrono::milliseconds(200));
        } else if (method == QStringLiteral("onAudioInterruption")) {
            const QVariantMap m = isMap(payload) ? payload.toMap() : QVariantMap();
            const QVariant phase = m.value(QStringLiteral("phase"));
            const QVariant reason = m.value(QStringLiteral("reason"));
            const QVariant reset = m.value(QStringLiteral("resetSucceeded"));
            const bool began = isText(phase) && phase.toString() == QStringLiteral("began");
            const bool ended = isText(phase) && phase.toString() == QStringLiteral("ended");
            if ((!began && !ended) || (!isAbsent(reason) && !isText(reason)) || (ended && !ChannelValues::isFlag(reset))) {
                logWarning(QStringLiteral("onAudioInterruption received without a usable payload"));
                return;
            }
            emit audioInterruption(began, ended && reset.toBool(), reason.toString());
        } else if (method == QStringLiteral("onDebugMessage") || method == QStringLiteral("diagLog")) {
            if (isText(payload)) emit debugMessage(payload.toString());
        } else {
            logWarning(QStringLiteral("Unknown method call from plugin: ") + method);
        }
    } catch (...) {
        logError(QStringLiteral("Error handling method call: ") + method);
    }
}
