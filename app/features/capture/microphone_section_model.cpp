/*
 * Keeps the microphone selection in step with the audio plug-in, the stored preference and the
 * user's choice. Initialisation loads the stored id, queries system audio, refreshes the device
 * list, applies the id when no capture runs, and then subscribes to device events. Refreshes and
 * selections share `isLoading_`, which turns away overlapping requests unless a refresh is forced.
 * A microphone used for one session only is shown but not stored. The coroutines hold a `QPointer`
 * to the model and test it after a wait, because the model can be destroyed meanwhile.
 */
#include "microphone_section_model.h"

#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"

#include <QPointer>

namespace {
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}
const QString kDefault = QStringLiteral("default");
}  // namespace

MicrophoneSectionModel::MicrophoneSectionModel(QObject *parent) : QObject(parent) {}

void MicrophoneSectionModel::initialize() {
    if (initialized_) return;
    // Set before the coroutine starts, so a repeated call cannot connect the device signals twice.
    initialized_ = true;
    fireAndForget(initializeSection(), QStringLiteral("Microphone section initialisation failed"));
}

bool MicrophoneSectionModel::sessionLocalCapture() const {
    const auto &z = Zuveziroz::instance();
    return z.isCapturing() && z.usingSessionLocalMicrophone();
}

QCoro::Task<void> MicrophoneSectionModel::initializeSection() {
    QPointer<MicrophoneSectionModel> self(this);
    // A failed read leaves `selectedId_` empty and initialisation goes on; the refresh below then
    // picks "default" if there are devices.
    try {
        const QString saved = PreferencesStore::instance().getString(QString::fromLatin1(kPreference)).value_or(QString());
        if (!saved.isEmpty()) {
            selectedId_ = saved;
            logger().i(QStringLiteral("Loaded saved microphone device ID: %1").arg(saved));
        }
    } catch (...) {
        logger().w(QStringLiteral("Error loading saved microphone device: %1").arg(exceptionText(std::current_exception())));
    }
    auto &z = Zuveziroz::instance();
    const bool local = sessionLocalCapture();
    // The device in use replaces the stored id on display, while the preference keeps its value.
    if (local) selectedId_ = z.selectedDeviceId();
    emit changed();
    const bool systemAudio = co_await z.isSystemAudioAvailable();
    if (!self) co_return;
    isSystemAudioAvailable_ = systemAudio;
    emit changed();
    QCoro::Task<void> refreshing = refreshDeviceList(false, !local);
    co_await std::move(refreshing);
    if (!self) co_return;
    // `local` dates from before the waits, so `isCapturing()` is asked again here: a capture that
    // began meanwhile keeps its device.
    if (!selectedId_.isEmpty() && !local && !z.isCapturing()) {
        const QString id = selectedId_;
        const bool applied = co_await z.setMicrophoneDevice(id);
        if (!self) co_return;
        if (applied) logger().i(QStringLiteral("Initialized plugin with saved device: %1").arg(id));
        else logger().w(QStringLiteral("Error initializing plugin with saved device: %1").arg(id));
    }
    // Connected after the last wait, so these handlers cannot run while the stored choice is still
    // being applied. Having `this` as context ends both connections with the model.
    connect(&z, &Zuveziroz::deviceListChanged, this, [this] {
        hasDeviceUpdates_ = true;
        emit changed();
    });
    connect(&z, &Zuveziroz::activeMicrophoneChanged, this, [this](const AudioDevice &device) {
        const QString id = device.id.isEmpty() ? kDefault : device.id;
        selectedId_ = id;
        hasDeviceUpdates_ = true;
        emit changed();
        if (!device.sessionLocal) saveDeviceId(id);
        // Forced, so that a device change refreshes the list even while another load is in
        // progress.
        fireAndForget(refreshDeviceList(true, !device.sessionLocal), QStringLiteral("Error refreshing microphone devices"));
    });
}

QCoro::Task<void> MicrophoneSectionModel::refreshDeviceList(bool force, bool persistSelection) {
    if (isLoading_ && !force) co_return;
    QPointer<MicrophoneSectionModel> self(this);
    isLoading_ = true;
    emit changed();
    try {
        const QList<AudioDevice> list = co_await Zuveziroz::instance().getInputDevices();
        if (!self) co_return;
        // Cleared only once the new list has arrived, so a failed query leaves the previous
        // devices on display.
        devices_.clear();
        for (const AudioDevice &d : list) devices_.append(QVariantMap{{QStringLiteral("id"), d.id}, {QStringLiteral("label"), d.label}});
        const bool known = std::any_of(list.begin(), list.end(), [&](const AudioDevice &d) { return d.id == selectedId_; });
        QString next = selectedId_;
        // A chosen device missing from the list falls back: "usb-1" against a list holding only
        // "built-in" becomes "default". An empty list leaves the selection alone.
        if (!selectedId_.isEmpty() && selectedId_ != kDefault && !list.isEmpty() && !known) next = kDefault;
        else if (selectedId_.isEmpty() && !list.isEmpty()) next = kDefault;
        if (next != selectedId_) {
            selectedId_ = next;
            // Capture may have started during the wait, so the session-local state is read afresh
            // before the preference is overwritten.
            if (persistSelection && !sessionLocalCapture()) saveDeviceId(next);
        }
    } catch (...) {
        if (!self) co_return;
        const QString error = exceptionText(std::current_exception());
        logger().w(QStringLiteral("Error refreshing microphone devices: %1").arg(error));
        ToastService::showError(QStringLiteral("Error refreshing device list: %1").arg(error));
    }
    isLoading_ = false;
    emit changed();
}

void MicrophoneSectionModel::saveDeviceId(const QString &id) {
    if (PreferencesStore::instance().setString(QString::fromLatin1(kPreference), id)) {
        logger().i(QStringLiteral("Saved microphone device ID: %1").arg(id));
    } else {
        logger().w(QStringLiteral("Error saving microphone device: %1").arg(id));
    }
}

void MicrophoneSectionModel::refreshPressed() {
    fireAndForget(refreshDeviceList(false, true), QStringLiteral("Error refreshing microphone devices"));
    hasDeviceUpdates_ = false;
    emit changed();
}

void MicrophoneSectionModel::select(const QString &id) {
    fireAndForget(setMicrophoneDevice(id), QStringLiteral("Error setting microphone device"));
}

// `id` is taken by value because the coroutine outlives the reference passed to `select()`.
QCoro::Task<void> MicrophoneSectionModel::setMicrophoneDevice(QString id) {
    if (isLoading_) co_return;
    QPointer<MicrophoneSectionModel> self(this);
    isLoading_ = true;
    emit changed();
    const AppLocalizations t = texts();
    const bool ok = co_await Zuveziroz::instance().setMicrophoneDevice(id);
    if (!self) co_return;
    // The selection and the preference change only after the plug-in accepts the device; a refusal
    // leaves both as they were.
    if (ok) {
        selectedId_ = id;
        saveDeviceId(id);
        ToastOptions options;
        options.description = t.microphoneDeviceChanged();
        ToastService::showSuccess(t.success(), options);
    } else {
        ToastOptions options;
        options.description = t.microphoneDeviceChangeFailed();
        ToastService::showError(t.error(), options);
    }
    isLoading_ = false;
    emit changed();
}
