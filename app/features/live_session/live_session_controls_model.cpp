/*
 * Gives the live session controls their state, microphone list and actions, drawn from the current
 * session controller and audio capture. rebind follows whichever two objects
 * LiveSessionViewSources offers, and their signals lead to readState, which compares a fresh
 * snapshot with the stored one and emits stateChanged on a difference. Device choices are kept in
 * selectedDeviceId_ and mirrored to the preferences store. The public actions start coroutines
 * through fireAndForget, and these recheck guarded pointers after their waits because the model
 * can disappear with its screen.
 */
#include "live_session_controls_model.h"

#include "features/live_session/live_session_view_sources.h"
#include "features/live_session/session_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QColor>

namespace {

// The id of the system input row. It is stored in the preference like a device id, so it must not
// change.
const QString kDefault = QStringLiteral("default");

// Falls back to the English texts while no localization manager exists.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

// The order decides: a session that is active and paused gives "paused", and the same session
// while resuming gives "start", since the transitional flags are tested first.
QString LiveSessionControlsModel::modeFor(const Inputs &in) {
    if (in.initializing || in.resuming) return QStringLiteral("start");
    if (in.paused) return QStringLiteral("paused");
    if (in.active) return QStringLiteral("controls");
    return QStringLiteral("start");
}

// An active session counts as a start only while paused and also resuming or finalizing. Active,
// paused and finalizing gives true; active and not paused gives false whatever the other flags
// are.
bool LiveSessionControlsModel::pressStartsFor(const Inputs &in) {
    if (!in.active) return true;
    if (in.paused) return in.resuming || in.finalizing;
    return false;
}

// The system input row comes first and is also marked when nothing has been chosen. With one
// device of id "a" and no label, and "a" selected, the result is an unselected default row and a
// selected row labelled "a".
QVariantList LiveSessionControlsModel::entriesFor(const QVariantList &devices, const QString &selectedId,
                                                  const QString &defaultLabel) {
    QVariantList rows;
    rows.append(QVariantMap{{QStringLiteral("id"), kDefault},
                            {QStringLiteral("label"), defaultLabel},
                            {QStringLiteral("selected"), selectedId == kDefault || selectedId.isEmpty()}});
    for (const QVariant &device : devices) {
        const QVariantMap map = device.toMap();
        const QString id = map.value(QStringLiteral("id")).toString();
        const QString label = map.value(QStringLiteral("label")).toString();
        // The emptiness test keeps a device that reports no id from matching an empty selection.
        rows.append(QVariantMap{{QStringLiteral("id"), id},
                                {QStringLiteral("label"), label.isEmpty() ? id : label},
                                {QStringLiteral("selected"), !selectedId.isEmpty() && id == selectedId}});
    }
    return rows;
}

// Falls back to "default" when the chosen device has vanished: "a" stays with a list of "a" and
// "b", but becomes "default" with "b" alone or with an empty list. No choice at all stays empty
// until a list with devices arrives.
QString LiveSessionControlsModel::choiceAfterRefresh(const QString &selectedId, const QVariantList &devices) {
    if (selectedId.isEmpty()) return devices.isEmpty() ? selectedId : kDefault;
    if (selectedId == kDefault) return selectedId;
    for (const QVariant &device : devices)
        if (device.toMap().value(QStringLiteral("id")).toString() == selectedId) return selectedId;
    return kDefault;
}

LiveSessionControlsModel::LiveSessionControlsModel(QObject *parent) : QObject(parent) {
    connect(&LiveSessionViewSources::app(), &LiveSessionViewSources::changed, this, &LiveSessionControlsModel::rebind);
    rebind();
    loadSavedDeviceId();
}

void LiveSessionControlsModel::rebind() {
    const LiveSessionViewSources &sources = LiveSessionViewSources::app();
    SessionController *session = sources.sessionController();
    capture::LiveCapture *audio = sources.audioManager();
    // bound_ lets the first run through even when both sources are null and so equal to the stored
    // pointers.
    if (!bound_ || session != session_ || audio != audio_) {
        bound_ = true;
        // The old connections go first; otherwise a source that stayed the same while the other
        // changed would be connected twice.
        for (const auto &c : std::as_const(bindings_)) disconnect(c);
        bindings_.clear();
        session_ = session;
        audio_ = audio;
        if (session_) {
            bindings_ << connect(session_, &SessionController::stateChanged, this, &LiveSessionControlsModel::readState);
            bindings_ << connect(session_, &QObject::destroyed, this, &LiveSessionControlsModel::rebind);
            // The recording-only floor and the capture's interruption, which the banners follow.
            bindings_ << connect(session_, &SessionController::sessionStatusChanged, this, &LiveSessionControlsModel::readState);
            bindings_ << connect(session_, &SessionController::transcriptionInterruptedChanged, this, &LiveSessionControlsModel::readState);
        }
        if (audio_) {
            bindings_ << connect(audio_, &capture::LiveCapture::isMicrophoneMutedChanged, this, &LiveSessionControlsModel::readState);
            bindings_ << connect(audio_, &QObject::destroyed, this, &LiveSessionControlsModel::rebind);
            bindings_ << connect(audio_, &capture::LiveCapture::audioStateChanged, this, &LiveSessionControlsModel::readState);
            // The level bypasses readState and its comparison, since it is not part of the
            // snapshot.
            bindings_ << connect(audio_, &capture::LiveCapture::audioLevelChanged, this, &LiveSessionControlsModel::audioLevelChanged);
        }
    }
    // Also runs when neither source changed, so each rebind ends with a current snapshot.
    readState();
}

void LiveSessionControlsModel::readState() {
    Inputs next;
    if (session_) {
        next.active = session_->isActive();
        next.paused = session_->isPaused();
        next.initializing = session_->isInitializing();
        next.resuming = session_->isResuming();
        next.omi = session_->transcriptSource() == SessionController::TranscriptSource::omi;
    }
    if (audio_) {
        next.muted = audio_->isMicrophoneMuted();
        next.finalizing = audio_->audioState() == capture::LiveCapture::AudioState::finalizing;
    }
    const bool floor = session_ && session_->isRecordingOnlyFloor();
    const bool interrupted = session_ && session_->isTranscriptionInterrupted();
    // A new field must be added to this comparison, or a change in it alone would raise no signal.
    const bool same = next.active == inputs_.active && next.paused == inputs_.paused &&
                      next.initializing == inputs_.initializing && next.resuming == inputs_.resuming &&
                      next.omi == inputs_.omi && next.muted == inputs_.muted && next.finalizing == inputs_.finalizing &&
                      floor == recordingOnlyFloor_ && interrupted == captureInterrupted_;
    // Stored before the signal, so that slots reading the model from stateChanged see the new
    // values.
    inputs_ = next;
    recordingOnlyFloor_ = floor;
    captureInterrupted_ = interrupted;
    if (!same) emit stateChanged();
}

double LiveSessionControlsModel::audioLevel() const { return audio_ ? audio_->audioLevel() : 0.0; }

QVariantList LiveSessionControlsModel::entries() const {
    return entriesFor(devices_, selectedDeviceId_, texts().defaultSystemInput());
}

// Sets no flag here: the muted state comes back through isMicrophoneMutedChanged and readState.
void LiveSessionControlsModel::toggleMute() {
    if (!audio_) return;
    fireAndForget(audio_->toggleMicrophoneMute(), QStringLiteral("Error toggling the microphone mute"));
}

// An empty or missing preference leaves the selection as it was; a failed read is logged and does
// not stop construction.
void LiveSessionControlsModel::loadSavedDeviceId() {
    try {
        const QString saved = PreferencesStore::instance().getString(QString::fromLatin1(kPreference)).value_or(QString());
        if (!saved.isEmpty()) selectedDeviceId_ = saved;
    } catch (...) {
        logger().e(QStringLiteral("Error loading saved microphone device: ") + exceptionText(std::current_exception()));
    }
}

// A failed write is only logged: the selection still holds for the life of this model.
void LiveSessionControlsModel::saveDeviceId(const QString &id) {
    try {
        if (!PreferencesStore::instance().setString(QString::fromLatin1(kPreference), id))
            logger().e(QStringLiteral("Error saving microphone device: the preference could not be written"));
    } catch (...) {
        logger().e(QStringLiteral("Error saving microphone device: ") + exceptionText(std::current_exception()));
    }
}

void LiveSessionControlsModel::refreshDevices() {
    fireAndForget(refreshDeviceList(), QStringLiteral("Error refreshing microphone devices"));
}

// A refresh asked for while one is running is dropped, not queued. devicesChanged is emitted at
// the start and again at the end, after success or failure alike; on a failed query the previous
// list stays.
QCoro::Task<void> LiveSessionControlsModel::refreshDeviceList() {
    if (refreshing_) co_return;
    QPointer<LiveSessionControlsModel> self(this);
    // Without the capture there is no plug-in to ask: the list stays as it is.
    QPointer<capture::LiveCapture> audio = audio_;
    if (!audio) co_return;
    refreshing_ = true;
    emit devicesChanged();
    try {
        const QList<AudioDevice> list = co_await audio->inputDevices();
        // Checked before any member is touched, as the model may have been destroyed while the
        // devices were being listed.
        if (!self) co_return;
        QVariantList devices;
        for (const AudioDevice &d : list) devices.append(QVariantMap{{QStringLiteral("id"), d.id}, {QStringLiteral("label"), d.label}});
        devices_ = devices;
        const QString next = choiceAfterRefresh(selectedDeviceId_, devices_);
        // Writes the preference only when the refresh moved the selection, for example when an
        // unplugged microphone gives way to "default".
        if (next != selectedDeviceId_) {
            selectedDeviceId_ = next;
            saveDeviceId(next);
        }
    } catch (...) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error refreshing microphone devices: ") + exceptionText(std::current_exception()));
    }
    // Must be reached after a handled exception too: left true, refreshing_ would turn away all
    // later refreshes.
    refreshing_ = false;
    emit devicesChanged();
}

void LiveSessionControlsModel::chooseDevice(const QString &id) {
    fireAndForget(setMicrophoneDevice(id), QStringLiteral("Error setting microphone device"));
}

void LiveSessionControlsModel::resumeInterruptedSession() {
    fireAndForget(resumeInterrupted(), QStringLiteral("Error resuming the interrupted session"));
}

QCoro::Task<void> LiveSessionControlsModel::resumeInterrupted() {
    // The session controller is held on its own: this model may go with its screen meanwhile.
    QPointer<SessionController> session = session_;
    // A resume already under way is left alone, so a second press does not start another.
    if (!session || session->isResuming()) co_return;
    const QString id = PreferencesStore::instance().getString(QStringLiteral("paused_session_id")).value_or(QString());
    if (id.isEmpty()) {
        logger().w(QStringLiteral("[AdaptiveDashboard] Cannot resume interruption: no paused session id"));
        co_return;
    }
    co_await session->resumeSession(id);
}

// The selection changes, and is saved, only after the capture has accepted the device. A refusal,
// an exception or an absent capture leaves the old choice and shows the failure toast.
QCoro::Task<void> LiveSessionControlsModel::setMicrophoneDevice(QString id) {
    QPointer<LiveSessionControlsModel> self(this);
    const AppLocalizations t = texts();
    // Captures the texts by value and nothing of the model, so both failure paths can share it.
    auto failed = [t] {
        ToastService::Options options;
        options.description = t.microphoneDeviceChangeFailed();
        ToastService::showError(t.error(), std::move(options));
    };
    // Stays false when there is no capture, which sends that case down the refusal path below.
    bool applied = false;
    QPointer<capture::LiveCapture> audio = audio_;
    try {
        if (audio) applied = co_await audio->selectMicrophoneDevice(id);
    } catch (...) {
        logger().e(QStringLiteral("Error setting microphone device: ") + exceptionText(std::current_exception()));
        if (self) failed();
        co_return;
    }
    // With the model gone there is no selection to update, so neither toast is shown and nothing
    // is saved.
    if (!self) co_return;
    if (!applied) {
        failed();
        co_return;
    }
    selectedDeviceId_ = id;
    emit devicesChanged();
    saveDeviceId(id);
    ToastService::Options options;
    options.description = t.microphoneDeviceChanged();
    ToastService::showSuccess(t.success(), std::move(options));
}

// Picks one of four sets by the two flags: paused and light, for example, gives the dot "#F59E0B"
// on the background "#FFF4D6".
QVariantMap LiveSessionColors::of(bool paused, bool dark) {
    struct Set {
        const char *dot, *border, *foreground, *background;
    };
    const Set set = paused ? (dark ? Set{"#F59E0B", "#D97706", "#FCD34D", "#3D3520"} : Set{"#F59E0B", "#F59E0B", "#B45309", "#FFF4D6"})
                           : (dark ? Set{"#4ADE80", "#2EA043", "#BBF7D0", "#14532D"} : Set{"#0F8923", "#0F8923", "#0C7A1E", "#E7F6EA"});
    return {{QStringLiteral("dot"), QColor(set.dot)},
            {QStringLiteral("border"), QColor(set.border)},
            {QStringLiteral("foreground"), QColor(set.foreground)},
            {QStringLiteral("background"), QColor(set.background)}};
}
