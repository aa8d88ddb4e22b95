// What the live session shows about its audio outside the transcript: the warning banner when the
// microphone picks up almost nothing or the input is lost, and the sticky notice when a
// disconnected microphone was muted while the other participants are still captured.
#include "features/live_session/session_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/registered_service.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"

// Two outputs are derived from the live audio state: an optional warning kind, chosen by this rule
// from its arguments alone, and the microphone-lost notice. bindAudioNotices connects both update
// methods to the capture object and to the controller's own signals, then runs each once; from
// then on a signal makes them recompute from current state. The last results stay in
// audioWarningKind_ and microphoneLostShown_, so a repeat emits no signal and sends no second
// notice. After disposeAudioWarningState a later bind returns at once.
std::optional<AudioWarningKind> SessionControllerRules::audioWarningKindFor(bool active, bool paused, bool initializing, bool omiSource,
                                                                       bool interrupted, bool microphoneMuted, bool receivingAudio,
                                                                       bool actualAudio) {
    if (!active || paused || initializing || omiSource || interrupted || microphoneMuted) return std::nullopt;
    // Lost input is tested before low input: with both flags false the result is InputStopped, and
    // VeryLowInput needs audio that arrives but does not count as actual audio.
    if (!receivingAudio) return AudioWarningKind::InputStopped;
    if (!actualAudio) return AudioWarningKind::VeryLowInput;
    return std::nullopt;
}

void SessionController::bindAudioNotices(capture::LiveCapture *audio) {
    // Binding the object already bound does nothing, so its signals are not connected twice.
    if (!audio || noticeAudio_ == audio || audioWarningStateDisposed_) return;
    for (const auto &c : audioNoticeConnections_) disconnect(c);
    audioNoticeConnections_.clear();
    noticeAudio_ = audio;
    for (auto signal : {&capture::LiveCapture::isReceivingAudioChanged, &capture::LiveCapture::isCapturingActualAudioChanged,
                        &capture::LiveCapture::isMicrophoneMutedChanged})
        audioNoticeConnections_.push_back(connect(audio, signal, this, &SessionController::syncAudioWarningState));
    audioNoticeConnections_.push_back(connect(this, &SessionController::stateChanged, this, &SessionController::syncAudioWarningState));
    audioNoticeConnections_.push_back(
        connect(this, &SessionController::transcriptionInterruptedChanged, this, &SessionController::syncAudioWarningState));
    audioNoticeConnections_.push_back(connect(audio, &capture::LiveCapture::isMicrophoneMutedChanged, this, &SessionController::updateMicrophoneLostNotice));
    audioNoticeConnections_.push_back(connect(this, &SessionController::stateChanged, this, &SessionController::updateMicrophoneLostNotice));
    syncAudioWarningState();
    // The first run withdraws a notice left from before.
    microphoneLostShown_.reset();
    updateMicrophoneLostNotice();
}

void SessionController::syncAudioWarningState() {
    capture::LiveCapture *audio = noticeAudio_;
    const std::optional<AudioWarningKind> kind =
        audio ? audioWarningKindFor(lifecycle_.isActive(), lifecycle_.isPaused(), lifecycle_.isStarting(), transcriptSource_ == TranscriptSource::omi, transcriptionInterrupted_,
                                    audio->isMicrophoneMuted(), audio->isReceivingAudio(), audio->isCapturingActualAudio())
              : std::nullopt;
    if (kind != audioWarningKind_) {
        audioWarningKind_ = kind;
        emit audioWarningKindChanged();
    }
    // The notices service is told on each run, even when the kind is unchanged; only the signal
    // above is limited to changes.
    services_.notices->audioWarningKind(kind);
}

void SessionController::updateMicrophoneLostNotice() {
    const bool show = noticeAudio_ && noticeAudio_->isMicrophoneAutoMuted() && lifecycle_.isActive();
    // While microphoneLostShown_ is empty it equals neither true nor false, so the first run after
    // a bind passes this test even when there is nothing to show.
    if (microphoneLostShown_ == show) return;
    microphoneLostShown_ = show;
    syncMicrophoneLostNotice(show);
}

void SessionController::syncMicrophoneLostNotice(bool show) {
    try {
        // A request to show that arrives while the session is stopping fails this test and
        // withdraws the notice in the branch below.
        if (show && lifecycle_.isActive() && !lifecycle_.isStopping()) {
            LocalizationManager *manager = LocalizationManager::current();
            // English texts stand in when there is no localization manager.
            const AppLocalizations texts = manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
            services_.notices->microphoneLostNotice(true, texts.micLostTitle(), texts.micLostContinuingBody());
        } else if (!show || !lifecycle_.isActive() || lifecycle_.isStopping()) {
            services_.notices->microphoneLostNotice(false, QString(), QString());
        }
    } catch (const std::exception &e) {
        // A failure to update the notice ends here as a warning, so it does not travel back into
        // the code that emitted the signal.
        logger().w(QStringLiteral("Error updating microphone lost notification"), e);
    }
}

void SessionController::disposeAudioWarningState() {
    audioWarningStateDisposed_ = true;
    for (const auto &c : audioNoticeConnections_) disconnect(c);
    audioNoticeConnections_.clear();
    noticeAudio_.clear();
    if (audioWarningKind_) {
        audioWarningKind_.reset();
        emit audioWarningKindChanged();
    }
    services_.notices->audioWarningKind(std::nullopt);
}
