// The live transcript: cloud transcription with its fall-back to the device, the on-device
// engine's updates, and their persistence into the session row and the cloud document.
#include "features/live_session/session_controller.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "ui/theme/toast_service.h"

#include <QTimer>

// ---- cloud audio and transcription

void SessionController::setupCloudProviderAudioStream() {
    // Calling this again must not leave two connections, or each audio block would be added to
    // cloudAudio_ twice. The lambda holds its own copy of cloudAudio_ instead of this, so it never
    // reaches into the controller. Without a capture source the subscription stays empty.
    disconnect(cloudAudioSubscription_);
    cloudAudioSubscription_ = {};
    if (capture::LiveCapture *source = audioManagerIfAny())
        cloudAudioSubscription_ = source->connectMixedAudio(cloudAudio_, [audio = cloudAudio_](const QByteArray &block) { audio->add(block); });
}

// Replaces the cloud transcript as a whole instead of appending, and mirrors it into the engine if
// one is resolved. An empty text therefore clears whatever an earlier connection left in both
// places.
void SessionController::applyInitialCloudTranscript(const QString &text) {
    cloudPermanentTranscript_ = text;
    cloudTempTranscript_.clear();
    if (SpeechEngine *engine = resolvedEngine_) {
        engine->setPermanentTranscript(text);
        engine->setTempTranscript(QString());
        // The persistence binding reads transcriptOutput() when transcriptPartsChanged fires, so
        // the output is written before the parts.
        engine->setTranscriptOutput(text);
        engine->setTranscriptParts({text, QString()});
    }
}

QCoro::Task<void> SessionController::setupCloudProviderTranscription(int generation, std::optional<QString> initialTranscript) {
    // The controller can be destroyed while a coroutine is suspended. After a co_await, self has
    // to be tested before any member is touched, and only then is the generation compared.
    QPointer self(this);
    // Tested before the transcript is seeded, so that an outdated set-up cannot overwrite the text
    // of a newer one.
    if (dropIfStaleGeneration(generation, QStringLiteral("cloud transcription before setup"))) co_return;
    applyInitialCloudTranscript(initialTranscript.value_or(QString()));
    auto *stt = sttProviders();
    if (!stt) {
        logger().e(QStringLiteral("[CloudSTT] No speech-to-text provider manager for cloud transcription"));
        co_return;
    }
    try {
        if (dropIfStaleGeneration(generation, QStringLiteral("cloud transcription before connect"))) co_return;
        QCoro::Task<void> connecting = stt->connectProvider();
        co_await std::move(connecting);
        if (!self) co_return;
        if (dropIfStaleGeneration(generation, QStringLiteral("cloud transcription after connect"))) co_return;
        // The earlier stream is moved out before its cancellation is awaited. While that runs,
        // cloudStream_ is null, so terminal events and errors of the old stream fail the pointer
        // comparison in the listeners below and cannot start a fallback.
        if (cloudStream_) {
            auto previous = std::move(cloudStream_);
            cloudConnectionId_.reset();
            QCoro::Task<void> cancelling = previous->cancel();
            co_await std::move(cancelling);
            if (!self) co_return;
            if (dropIfStaleGeneration(generation, QStringLiteral("cloud transcription after previous subscription cancel"))) co_return;
        }
        std::unique_ptr<live_session::ProviderEventStream> stream = stt->transcribeAudioStream(cloudAudio_);
        live_session::ProviderEventStream *raw = stream.get();
        cloudStream_ = std::move(stream);
        // A connection is identified by the generation it was set up with.
        // disconnectCloudProvider() copies this id to decide whose late transcripts are still
        // accepted.
        cloudConnectionId_ = generation;
        // The stream is stored before listening starts, so an event delivered from within listen()
        // already matches cloudStream_.
        raw->listen(
            [self, raw, generation](const live_session::ProviderEvent &event) {
                if (!self) return;
                // Transcripts pass even when the stream has been replaced or moved out;
                // handleCloudEvent() judges them by generation instead. Terminal events must come
                // from the current stream, otherwise an old connection closing would trigger a
                // switch away from its successor.
                if (self->cloudStream_.get() != raw && event.type != live_session::ProviderEvent::Type::transcript) {
                    logger().d(QStringLiteral("[CloudSTT] Terminal event of a replaced subscription dropped"));
                    return;
                }
                self->handleCloudEvent(generation, event);
            },
            [self, raw, generation](const QString &error) {
                if (!self) return;
                if (self->cloudStream_.get() != raw) {
                    logger().d(QStringLiteral("[CloudSTT] Stream error of a replaced subscription dropped"));
                    return;
                }
                self->handleCloudStreamError(generation, error);
            });
    } catch (const std::exception &e) {
        if (!self) co_return;
        if (dropIfStaleGeneration(generation, QStringLiteral("cloud transcription setup error"))) co_return;
        logger().e(QStringLiteral("[CloudSTT] Cloud transcription setup failed"), e);
        // C++ does not allow co_await inside a catch handler, so the switch is started as a
        // detached task and its own failure is only logged.
        fireAndForget(switchCloudTranscriptionToLocal(QStringLiteral("CloudSTT"), QString::fromUtf8(e.what()),
                                                      QStringLiteral("Cloud provider setup failed. Using on-device transcription instead.")),
                      QStringLiteral("[CloudSTT] Switch to on-device transcription failed"));
    }
}

bool SessionController::shouldFallbackFromCloudTerminalEvent() const {
    // Decides whether losing the cloud should start the on-device engine. A disconnect the
    // controller asked for does not count, nor does a loss while stopping, inactive or paused. A
    // paused session that is already resuming does count, because it is about to need
    // transcription again.
    return !lifecycle_.isStopping() && !cloudDisconnectRequested_ && lifecycle_.isActive() && (!lifecycle_.isPaused() || lifecycle_.isResuming());
}

void SessionController::handleCloudEvent(int setupGeneration, const live_session::ProviderEvent &event) {
    using Type = live_session::ProviderEvent::Type;
    // An event of an older generation is accepted in two cases only. Say the connection was set up
    // as generation 7 and recoveryGeneration_ is now 8: a transcript passes only while a
    // disconnect is under way and disconnectedCloudConnectionId_ is 7, and an error or disconnect
    // passes only if it still calls for a fallback. The fallback itself raises the generation
    // before disconnecting, so its last cloud results depend on the first case.
    const bool current = setupGeneration == recoveryGeneration_;
    if (!current) {
        const bool flushWindow = cloudDisconnectRequested_ && disconnectedCloudConnectionId_ == setupGeneration;
        const bool accepted = (event.type == Type::transcript && flushWindow) ||
                              ((event.type == Type::error || event.type == Type::disconnected) &&
                               shouldFallbackFromCloudTerminalEvent());
        if (!accepted) {
            dropIfStaleGeneration(setupGeneration, QStringLiteral("cloud transcription event"));
            return;
        }
    }
    switch (event.type) {
    case Type::transcript: {
        if (!event.hasResult) return;
        const QString text = event.text.trimmed();
        if (event.isFinal) {
            // Blank finals carry nothing to keep.
            if (text.isEmpty()) return;
            // Finals are stored with a trailing space, so a separator is missing only after text
            // from elsewhere, such as an initial transcript. Seed "hello" and final "world" give
            // "hello world ", and the next final is appended without a double space.
            if (!cloudPermanentTranscript_.isEmpty() && !cloudPermanentTranscript_.endsWith(QLatin1Char(' ')))
                cloudPermanentTranscript_ += QLatin1Char(' ');
            cloudPermanentTranscript_ += text + QLatin1Char(' ');
            // The final replaces the interim text that preceded it; keeping both would show the
            // same words twice.
            cloudTempTranscript_.clear();
        } else {
            // A blank interim is ignored when there is nothing to clear, but otherwise goes on and
            // wipes the interim text on display.
            if (event.text.trimmed().isEmpty() && cloudTempTranscript_.isEmpty()) return;
            cloudTempTranscript_ = event.text;
        }
        const QString combined = (cloudPermanentTranscript_ + cloudTempTranscript_).trimmed();
        if (SpeechEngine *engine = resolvedEngine_) {
            engine->setPermanentTranscript(cloudPermanentTranscript_);
            engine->setTempTranscript(cloudTempTranscript_);
            engine->setTranscriptOutput(combined);
            engine->setTranscriptParts({cloudPermanentTranscript_, cloudTempTranscript_});
        }
        // The tracker gets different spans in the two cases. With "hello world " already
        // permanent, a final "again" sends just "again", while an interim "again" sends "hello
        // world again" with the interim flag set.
        const QString cloudText = event.isFinal ? text : combined;
        if (!cloudText.isEmpty()) {
            if (auto *tracker = sessionTrackerIfAny())
                fireAndForget(tracker->updateTranscript(cloudText, !event.isFinal),
                              QStringLiteral("[CloudSTT] Cloud transcript append failed"), FailureLogLevel::Warning);
        }
        // The row receives the whole combined text, not the new segment, so each write replaces
        // the previous one. Late results that arrive after the session has ended still update the
        // members and the engine above, but not the row.
        if (lifecycle_.isActive()) {
            if (auto *store = sessionStoreIfAny()) {
                CurrentSessionPatch update;
                update.transcript = combined;
                fireAndForget(store->updateCurrentSession(update), QStringLiteral("[CloudSTT] Local transcript write failed"),
                              FailureLogLevel::Warning);
                noteLiveSessionHeartbeat();
            }
        } else {
            logger().w(QStringLiteral("[CloudSTT] Transcript received while the session is not active"));
        }
        notifyTranscriptActivity();
        return;
    }
    case Type::error:
        if (!event.hasError) return;
        logger().w(QStringLiteral("[CloudSTT] Transcription error: ") + live_session::sttErrorTypeName(event.errorType));
        // The error is logged in either case, but a switch starts only if the session still needs
        // transcription. The switch is detached because this handler is not a coroutine.
        if (shouldFallbackFromCloudTerminalEvent())
            fireAndForget(switchCloudTranscriptionToLocal(QStringLiteral("CloudSTT"), live_session::sttErrorTypeName(event.errorType),
                                                          QStringLiteral("Cloud transcription failed: %1 Using on-device transcription.")
                                                              .arg(event.errorMessage)),
                          QStringLiteral("[CloudSTT] Switch to on-device transcription failed"));
        return;
    case Type::disconnected:
        // During disconnectCloudProvider() the cloudDisconnectRequested_ flag makes this test
        // false, so a disconnect the controller asked for does not start a fallback.
        if (shouldFallbackFromCloudTerminalEvent()) {
            logger().w(QStringLiteral("[CloudSTT] Unexpected disconnect during active session"));
            fireAndForget(switchCloudTranscriptionToLocal(QStringLiteral("CloudSTT"), QStringLiteral("Unexpected disconnect"),
                                                          QStringLiteral("Cloud transcription disconnected. Using on-device transcription.")),
                          QStringLiteral("[CloudSTT] Switch to on-device transcription failed"));
        }
        return;
    case Type::connected:
    case Type::metadata: return;
    }
}

void SessionController::handleCloudStreamError(int setupGeneration, const QString &error) {
    // An error of an older generation is dropped unless the session would still be left without
    // transcription. One of the current generation is logged even when no switch follows.
    if (setupGeneration != recoveryGeneration_ && !shouldFallbackFromCloudTerminalEvent()) {
        dropIfStaleGeneration(setupGeneration, QStringLiteral("cloud transcription stream error"));
        return;
    }
    logger().w(QStringLiteral("[CloudSTT] Stream error: ") + error);
    if (shouldFallbackFromCloudTerminalEvent())
        fireAndForget(switchCloudTranscriptionToLocal(QStringLiteral("CloudSTT"), error,
                                                      QStringLiteral("Cloud transcription failed. Using on-device transcription.")),
                      QStringLiteral("[CloudSTT] Switch to on-device transcription failed"));
}

// Keeps the words the provider had recognised but not finalised when the connection closed. It has
// to run after the disconnect: a final arriving in that window clears the interim text, and
// promoting earlier would store those words twice.
void SessionController::promoteCloudInterimToPermanent() {
    if (cloudTempTranscript_.isEmpty()) return;
    SpeechEngine *engine = resolvedEngine_;
    const QString trimmed = cloudTempTranscript_.trimmed();
    // Interim text is stored untrimmed, so it can consist of spaces alone. It is then discarded in
    // the controller and the engine without adding a separator to the permanent text.
    if (trimmed.isEmpty()) {
        cloudTempTranscript_.clear();
        if (engine) engine->setTempTranscript(QString());
        return;
    }
    if (!cloudPermanentTranscript_.isEmpty() && !cloudPermanentTranscript_.endsWith(QLatin1Char(' ')))
        cloudPermanentTranscript_ += QLatin1Char(' ');
    // Uses the same trailing-space form as a final: permanent "hello " with interim " wor" becomes
    // "hello wor ".
    cloudPermanentTranscript_ += trimmed + QLatin1Char(' ');
    cloudTempTranscript_.clear();
    if (engine) {
        engine->setPermanentTranscript(cloudPermanentTranscript_);
        engine->setTempTranscript(QString());
        engine->setTranscriptOutput(cloudPermanentTranscript_.trimmed());
        engine->setTranscriptParts({cloudPermanentTranscript_, QString()});
    }
    logger().i(QStringLiteral("[CloudSTT] Promoted %1 interim characters").arg(trimmed.size()));
}

// Disconnects the provider while still taking its last results: transcripts of the connection
// being closed are accepted until one more turn of the event loop after the disconnect.
QCoro::Task<void> SessionController::disconnectCloudProvider() {
    QPointer self(this);
    if (auto *stt = sttProviders()) {
        // Both values are set before the provider is asked to disconnect, since events can arrive
        // while that call is pending. The flag suppresses fallbacks, and the id opens the window
        // for transcripts of this connection alone.
        cloudDisconnectRequested_ = true;
        const std::optional<int> closing = cloudConnectionId_;
        disconnectedCloudConnectionId_ = closing;
        try {
            QCoro::Task<void> disconnecting = stt->disconnectProvider();
            co_await std::move(disconnecting);
        } catch (const std::exception &e) {
            // A failed disconnect is logged and the teardown goes on, so the window is still
            // closed and the stream still cancelled.
            logger().w(QStringLiteral("[CloudSTT] Error disconnecting cloud provider"), e);
        }
        if (!self) co_return;
        // One turn of the event loop: results already queued still arrive inside the window.
        auto turn = std::make_shared<AsyncEvent>();
        // The timer shares ownership of the event, so setting it is valid even if the coroutine
        // frame is gone by then.
        QTimer::singleShot(0, [turn] { turn->set(); });
        co_await *turn;
        if (!self) co_return;
        // Another disconnect may have recorded a different id during the awaits above; that window
        // is left open.
        if (disconnectedCloudConnectionId_ == closing) disconnectedCloudConnectionId_.reset();
        cloudDisconnectRequested_ = false;
    }
    // Cancelled only after the window has closed, because the last transcripts arrive through this
    // stream's listener. It sits outside the provider check, so a stream is also released when
    // there is no provider manager.
    if (cloudStream_) {
        auto stream = std::move(cloudStream_);
        cloudConnectionId_.reset();
        try {
            QCoro::Task<void> cancelling = stream->cancel();
            co_await std::move(cancelling);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[CloudSTT] Error cancelling the transcription stream"), e);
        }
        if (!self) co_return;
    }
    // The audio feed is cut last, so blocks keep reaching cloudAudio_ throughout the disconnect
    // and the cancellation.
    disconnect(cloudAudioSubscription_);
}

// One switch at a time: concurrent triggers share the one in flight.
QCoro::Task<void> SessionController::switchCloudTranscriptionToLocal(QString logTag, QString reason, QString userMessage) {
    QPointer self(this);
    // A later caller waits for the running switch and then returns; its own reason and user
    // message are not shown. The local copy keeps the event alive after the member is reset.
    if (cloudToLocalFallback_) {
        auto inFlight = cloudToLocalFallback_;
        co_await *inFlight;
        co_return;
    }
    auto done = std::make_shared<AsyncEvent>();
    cloudToLocalFallback_ = done;
    // Has to run on the paths that leave the switch with the controller still alive. Otherwise
    // cloudToLocalFallback_ would stay set and each later request would wait on an event nobody
    // sets. The comparison keeps it from clearing an event that belongs to a newer switch.
    auto finish = [self, done] {
        done->set();
        if (self && self->cloudToLocalFallback_ == done) self->cloudToLocalFallback_.reset();
    };
    logger().w(QStringLiteral("[%1] Switching to local transcription: %2").arg(logTag, reason));
    if (lifecycle_.isStopping() || !lifecycle_.isActive()) {
        logger().i(QStringLiteral("[%1] Fallback ignored (stopping=%2, active=%3)").arg(logTag).arg(lifecycle_.isStopping()).arg(lifecycle_.isActive()));
        finish();
        co_return;
    }
    auto *stt = sttProviders();
    capture::LiveCapture *captureNow = audioManagerIfAny();
    // A set-up that failed after the connection was lost leaves no stream and no connection, but
    // capture still in cloud mode: that session still needs the switch.
    if (!cloudStream_ && (!stt || !stt->isConnected()) && !(captureNow && captureNow->useCloudProvider())) {
        logger().i(QStringLiteral("[%1] Already operating on local transcription. Ignoring fallback request.").arg(logTag));
        finish();
        co_return;
    }
    // A new generation makes pending work of the old one stale, including a cloud set-up that is
    // still connecting. The value is kept, so the switch also notices when something newer
    // overtakes it.
    const int fallbackGeneration = bumpRecoveryGeneration(QStringLiteral("cloud-to-local fallback"), RecoveryLadderDisposition::transfer);
    // Captures this directly, so it may be called only where self is known to be alive. It is
    // asked again after the long awaits, since the session can stop or move to another generation
    // during each of them.
    auto shouldAbort = [this, fallbackGeneration](const QString &checkpoint) {
        const bool abort = lifecycle_.isStopping() || !lifecycle_.isActive() || fallbackGeneration != recoveryGeneration_;
        if (abort) logger().i(QStringLiteral("[CloudSTT] Fallback aborted at ") + checkpoint);
        return abort;
    };
    try {
        // The order matters: the disconnect lets the last cloud results in, capture then changes
        // mode, the remaining interim text is promoted, and only then is the seed for the engine
        // read.
        QCoro::Task<void> disconnecting = disconnectCloudProvider();
        co_await std::move(disconnecting);
        if (!self) co_return;
        if (shouldAbort(QStringLiteral("cloud disconnect"))) {
            finish();
            co_return;
        }
        capture::LiveCapture *audio = audioManagerIfAny();
        if (audio) audio->switchToLocalTranscriptionMode(fallbackGeneration);
        promoteCloudInterimToPermanent();
        const QString seedText = cloudPermanentTranscript_.trimmed();
        // The seed lets the on-device transcript continue from the cloud text. With "hello world "
        // permanent it is "hello world"; with nothing recognised it is nullopt instead of an empty
        // string.
        const std::optional<QString> seed = seedText.isEmpty() ? std::nullopt : std::optional<QString>(seedText);
        bool started = false;
        // Held as a QPointer because the engine could be destroyed during the awaits below, so it
        // is tested again before later use.
        QPointer<SpeechEngine> engine = &speechEngine();
        // Without a capture source there is nothing to transcribe, so started stays false and the
        // recording-only path below takes over.
        if (audio) {
            try {
                // An engine that is already running is reused without a second initialisation.
                if (engine->engineState() != SpeechEngineState::running) {
                    QCoro::Task<bool> initializing = engine->initialize();
                    started = co_await std::move(initializing);
                    if (!self) co_return;
                } else {
                    started = true;
                }
                if (started && engine && !shouldAbort(QStringLiteral("local transcription initialization"))) {
                    QCoro::Task<void> transcribing = engine->startTranscription(audio, seed, fallbackGeneration);
                    co_await std::move(transcribing);
                    if (!self) co_return;
                } else {
                    started = false;
                }
            } catch (const std::exception &e) {
                // The exception ends here instead of reaching the outer handler, so a local start
                // that fails still leads to the recording-only path.
                logger().e(QStringLiteral("[%1] Local transcription could not start").arg(logTag), e);
                started = false;
            }
        }
        // The session may have stopped or moved on while the engine was starting. The engine is
        // then stopped again, and neither the persistence binding nor the snackbar follows.
        if (started && shouldAbort(QStringLiteral("local transcription start"))) {
            if (engine) {
                QCoro::Task<void> stopping = engine->stop();
                co_await std::move(stopping);
            }
            finish();
            co_return;
        }
        if (started) {
            // Two separate connections are needed: the first writes the engine's text to the local
            // row, the second passes updates to the tracker and reports stream errors.
            bindLiveTranscriptPersistence();
            subscribeToEngineTranscript(QStringLiteral("cloud fallback"));
            showSessionSnackbar(true, userMessage, QStringLiteral("Using Local Transcription"));
        } else {
            showSessionSnackbar(true,
                                QStringLiteral("Unable to switch to on-device transcription after cloud failure. Audio is "
                                               "still being captured while transcription retries."),
                                QStringLiteral("Local Transcription Unavailable"));
            setSessionStatus(QStringLiteral("Transcription paused"));
            QCoro::Task<void> entering = enterRecordingOnlyFloorAndRetry(QStringLiteral("Cloud to local fallback unavailable"),
                                                                         QStringLiteral("degraded_floor"), QStringLiteral("cloud_to_local_fallback"));
            co_await std::move(entering);
            if (!self) co_return;
        }
    } catch (...) {
        // Waiting callers are released before the exception goes on, and a later request can start
        // a fresh switch.
        finish();
        throw;
    }
    finish();
}

QCoro::Task<void> SessionController::onCloudTranscriptionTimeLimitReached() {
    // The time limit takes the same path as a failure, so it joins a switch already in flight and
    // does nothing once the session is on local transcription.
    QCoro::Task<void> switching =
        switchCloudTranscriptionToLocal(QStringLiteral("CloudSTT"), QStringLiteral("time limit"),
                                        QStringLiteral("Cloud transcription time limit reached. Using on-device transcription."));
    co_await std::move(switching);
}

// ---- the on-device engine

void SessionController::subscribeToEngineTranscript(const QString &tag) {
    // The old connections go first, even if no engine is resolved, so subscribing again never
    // handles one update twice.
    disconnect(transcriptSubscription_);
    disconnect(transcriptErrorSubscription_);
    SpeechEngine *engine = resolvedEngine_;
    if (!engine) return;
    transcriptSubscription_ = connect(engine, &SpeechEngine::transcriptUpdated, this, [this, tag](const TranscriptUpdate &update) {
        // The generation comes from the update itself, not from the time of subscribing. Results
        // of an earlier transcription run are dropped even though they arrive over the current
        // connection.
        if (dropIfStaleGeneration(int(update.generation), QStringLiteral("transcript update ") + tag)) return;
        // Blank updates are not sent to the tracker but still count as transcript activity.
        if (!update.text.trimmed().isEmpty()) {
            if (auto *tracker = sessionTrackerIfAny())
                fireAndForget(tracker->updateTranscript(update.text, !update.isFinal),
                              QStringLiteral("[SessionController] Cloud transcript append failed"), FailureLogLevel::Warning);
        }
        notifyTranscriptActivity();
    });
    transcriptErrorSubscription_ = connect(engine, &SpeechEngine::transcriptUpdateFailed, this,
                                           [this, tag](const QString &error) { onLocalTranscriptStreamError(error, tag); });
}

// Copies each change of the engine's transcript into the local row while a session runs.
void SessionController::bindLiveTranscriptPersistence() {
    disconnect(persistenceBinding_);
    SpeechEngine *engine = resolvedEngine_;
    if (!engine) return;
    // Raised and announced only when an engine is really bound; a call without one removes the old
    // binding and leaves the number as it was.
    ++speechEngineBindingGeneration_;
    emit speechEngineBindingChanged();
    QPointer<SpeechEngine> bound(engine);
    persistenceBinding_ = connect(engine, &SpeechEngine::transcriptPartsChanged, this, [this, bound] {
        if (!bound) return;
        const QString text = bound->transcriptOutput();
        // A blank transcript never overwrites the row, so clearing the engine's text does not
        // erase what was already saved. Writes also end as soon as stopping begins, not only once
        // the session is inactive.
        if (!lifecycle_.isActive() || lifecycle_.isStopping() || text.trimmed().isEmpty()) return;
        auto *store = sessionStoreIfAny();
        if (!store) return;
        CurrentSessionPatch update;
        update.transcript = text;
        fireAndForget(store->updateCurrentSession(update), QStringLiteral("[SessionController] Local transcript write failed"),
                      FailureLogLevel::Warning);
        noteLiveSessionHeartbeat();
    });
}

QCoro::Task<void> SessionController::teardownSequencedTranscriptPersistence() {
    // Nothing is awaited here, so the work is complete when the call returns. Only the update and
    // error connections and omiStream_ are released; persistenceBinding_ is left as it is.
    disconnect(transcriptSubscription_);
    disconnect(transcriptErrorSubscription_);
    omiStream_.reset();
    co_return;
}

QString SessionControllerRules::appendRawTranscriptParts(const QString &permanent, const QString &temp) {
    // Joins the two parts with a single space where one is needed: "hello" and " wor " give "hello
    // wor", and so do "hello " and "wor". If the permanent part is blank, the trimmed interim text
    // stands alone, without leading spaces. Unlike the cloud promotion, it adds no trailing space.
    const QString trimmedTemp = temp.trimmed();
    if (trimmedTemp.isEmpty()) return permanent;
    if (permanent.trimmed().isEmpty()) return trimmedTemp;
    const bool endsWithSpace = !permanent.isEmpty() && permanent.back().isSpace();
    return endsWithSpace ? permanent + trimmedTemp : permanent + QLatin1Char(' ') + trimmedTemp;
}

void SessionController::promoteLocalTempTranscriptToPermanent() {
    SpeechEngine *engine = resolvedEngine_;
    // An empty interim text returns early, so the engine's setters are not called without need.
    // One made of spaces alone goes on: the joined text is then the unchanged permanent part and
    // the interim is cleared.
    if (!engine || engine->tempTranscript().isEmpty()) return;
    const QString joined = appendRawTranscriptParts(engine->permanentTranscript(), engine->tempTranscript());
    engine->setPermanentTranscript(joined);
    engine->setTempTranscript(QString());
    // Set before the parts, because the persistence binding copies transcriptOutput() into the row
    // when the parts change and would otherwise save the text from before the promotion.
    engine->setTranscriptOutput(joined);
    engine->setTranscriptParts({joined, QString()});
}
