/*
 * Plays one text at a time by chaining operations behind operationTail_ and telling requests apart
 * by requestGeneration_. speak() takes a new number, waits for the shared availability check, then
 * queues a step that stops the old sound and starts the new one. stop() raises the number before
 * it queues its backend call, so a speak() still waiting finds itself out of date when it resumes.
 * The session, language and account watchers end in stop() or in a raised number. Queued steps
 * hold their own reference to the backend, so they can outlive the service.
 */
#include "features/read_aloud/answer_speech_service.h"

#include "core/config/platform_init.h"
#include "features/read_aloud/answer_speech_text.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Gives operationTail_ a finished task to start from, so the first operation is chained like the
// others.
QCoro::Task<void> done() { co_return; }

}  // namespace

AnswerSpeechService::AnswerSpeechService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), operationTail_(done()) {
    if (!env_.isMacOS) env_.isMacOS = [] { return PlatformInit::isMacOS(); };
    if (!env_.makeBackend) env_.makeBackend = [] { return createAnswerSpeechBackend(); };
    backend_ = std::shared_ptr<AnswerSpeechBackend>(env_.makeBackend());
    if (env_.sessionFlags && env_.watchSession) {
        // Read before the watch starts, so the first notification is compared with the state at
        // construction; one that leaves all flags equal stops nothing.
        lastSessionFlags_ = env_.sessionFlags();
        sessionWatch_ = env_.watchSession(this, [this] {
            const std::vector<bool> now = env_.sessionFlags();
            if (now == lastSessionFlags_) return;
            lastSessionFlags_ = now;
            stopAfterChange();
        });
    }
    if (env_.language && env_.watchLanguage) {
        lastVoice_ = voice();
        languageWatch_ = env_.watchLanguage(this, [this] {
            const std::optional<AnswerSpeechVoice> now = voice();
            // Gaining a voice after having none is not a change, because no reading can be under
            // way without one. Losing the voice, or moving from one to another, is.
            const bool voiceChanged = !now || (lastVoice_ && lastVoice_ != now);
            lastVoice_ = now;
            emit availabilityChanged();  // showReadAloudControl follows the voice
            if (voiceChanged) stopAfterChange();
        });
    }
    // The previous account's text is not read on after a sign-out: a reading stops, and a request
    // still waiting for the availability check is superseded.
    if (env_.watchAccount)
        accountWatch_ = env_.watchAccount(this, [this] {
            if (activeItemId_) stopAfterChange();
            else ++requestGeneration_;
        });
}

AnswerSpeechService::~AnswerSpeechService() {
    // Covers a service destroyed without onClose(); disconnecting a connection that is already
    // gone does nothing.
    QObject::disconnect(sessionWatch_);
    QObject::disconnect(languageWatch_);
    QObject::disconnect(accountWatch_);
}

void AnswerSpeechService::stopAfterChange() {
    fireAndForget(stop(), QStringLiteral("[AnswerSpeech] Stop failed: "), FailureLogLevel::Warning);
}

std::optional<AnswerSpeechVoice> AnswerSpeechService::voice() const {
    if (!env_.language) return std::nullopt;
    return answer_speech::voiceForLanguage(env_.language());
}

bool AnswerSpeechService::canSpeak() const { return !closed_ && env_.isMacOS() && available_ && voice().has_value(); }

bool AnswerSpeechService::sessionActive() const {
    if (!env_.sessionFlags) return false;
    for (bool flag : env_.sessionFlags())
        if (flag) return true;
    return false;
}

// Each signal is emitted only for a value that differs. The item is announced first, so its
// listeners still see the previous preparing state.
void AnswerSpeechService::setActive(std::optional<QString> itemId, bool preparing) {
    if (activeItemId_ != itemId) {
        activeItemId_ = std::move(itemId);
        emit activeItemIdChanged();
    }
    if (preparing_ != preparing) {
        preparing_ = preparing;
        emit isPreparingChanged();
    }
}

void AnswerSpeechService::setAvailability(bool available, bool checking) {
    if (available_ == available && checking_ == checking) return;
    available_ = available;
    checking_ = checking;
    emit availabilityChanged();
}

// Static, with everything it needs passed by value, so the coroutine frame keeps the operation and
// its captures alive without the service.
QCoro::Task<void> AnswerSpeechService::runAfter(SharedTask<void> previous, Operation operation) {
    try {
        QCoro::Task<void> waiting = previous.get();
        co_await std::move(waiting);
    } catch (...) {
        // An earlier failure never blocks a later operation.
    }
    QCoro::Task<void> running = operation();
    co_await std::move(running);
}

// Waits for the operation and drops its failure. The tail is built from this, while the caller of
// enqueue() gets the unsettled result and so still sees the exception.
QCoro::Task<void> AnswerSpeechService::settle(SharedTask<void> operation) {
    try {
        QCoro::Task<void> waiting = operation.get();
        co_await std::move(waiting);
    } catch (...) {
    }
}

QCoro::Task<void> AnswerSpeechService::enqueue(Operation operation) {
    // The chain lives in the shared results, not in this object, so the closing stop and dispose
    // still run after the registry has deleted the service.
    SharedTask<void> result(runAfter(operationTail_, std::move(operation)));
    operationTail_ = SharedTask<void>(settle(result));
    return result.get();
}

QCoro::Task<void> AnswerSpeechService::speak(QString text, QString itemId) {
    QPointer<AnswerSpeechService> self(this);
    const std::optional<AnswerSpeechVoice> chosen = voice();
    if (!chosen) co_return;
    const AnswerSpeechVoice speaking = *chosen;
    const QString spoken = answer_speech::normalizeOrvaneNumberSeparators(answer_speech::speakableText(text), answer_speech::languageOf(speaking));
    // Text with nothing speakable returns before the number is raised, so a reading in progress
    // goes on undisturbed.
    if (spoken.isEmpty() || closed_) co_return;
    const int generation = ++requestGeneration_;
    // Tests self first, because the service may be deleted during any wait. If this request took 5
    // and a stop() made it 6, the request no longer touches the published state, even when a later
    // one has taken 7.
    const auto current = [self, generation] { return self && !self->closed_ && self->requestGeneration_ == generation; };

    QCoro::Task<void> checking = checkAvailability();
    co_await std::move(checking);
    // The wait may have let a newer request, a stop or a close in, so both the number and the
    // ability to speak are tested again.
    if (!current() || !self->canSpeak()) co_return;
    setActive(itemId, true);

    // Shared with the queued step, which fills it once the backend has the request. It stays empty
    // when the step finds the request superseded, and there is then no speech to wait for.
    auto speech = std::make_shared<std::optional<SharedTask<void>>>();
    std::shared_ptr<AnswerSpeechBackend> backend = backend_;
    const bool activeSession = sessionActive();
    try {
        QCoro::Task<void> step = enqueue([self, generation, backend, activeSession, spoken, speaking, speech]() -> QCoro::Task<void> {
            // A lambda's captures live in the closure, not in the coroutine frame. Passing them as
            // parameters copies them into the frame, where they last across each co_await.
            return [](QPointer<AnswerSpeechService> self, int generation, std::shared_ptr<AnswerSpeechBackend> backend,
                      bool activeSession, QString spoken, AnswerSpeechVoice speaking,
                      std::shared_ptr<std::optional<SharedTask<void>>> speech) -> QCoro::Task<void> {
                QCoro::Task<void> stopping = backend->stop(activeSession);
                co_await std::move(stopping);
                if (!self || self->closed_ || self->requestGeneration_ != generation || !self->canSpeak()) co_return;
                std::function<void()> started = [self, generation] {
                    // Passing the current item back leaves it unchanged and only clears the
                    // preparing state.
                    if (self && !self->closed_ && self->requestGeneration_ == generation) self->setActive(self->activeItemId_, false);
                };
                // Started, not awaited: the queue is free as soon as the host has the request.
                speech->emplace(backend->speak(spoken, std::move(started), generation, speaking));
            }(self, generation, backend, activeSession, spoken, speaking, speech);
        });
        co_await std::move(step);
        if (speech->has_value()) {
            // Waited for outside the queue; inside it, a stop() would have to wait for the very
            // speech it is meant to end.
            QCoro::Task<void> ending = (*speech)->get();
            co_await std::move(ending);
        }
    } catch (const std::exception &error) {
        if (!current()) co_return;  // a superseded request's failure is nobody's
        logger().w(QStringLiteral("[AnswerSpeech] Playback failed: ") + LogError::typeNameOf(error));
        self->setActive(std::nullopt, false);
        throw;
    }
    if (current()) setActive(std::nullopt, false);
}

QCoro::Task<void> AnswerSpeechService::stop() {
    // The number and the published state change at once, ahead of the queue, so the control reacts
    // even while an earlier operation is running. A closed service queues nothing here, as
    // onClose() arranges its own stop.
    ++requestGeneration_;
    setActive(std::nullopt, false);
    if (closed_) co_return;
    std::shared_ptr<AnswerSpeechBackend> backend = backend_;
    const bool activeSession = sessionActive();
    QCoro::Task<void> stopping = enqueue([backend, activeSession]() { return backend->stop(activeSession); });
    co_await std::move(stopping);
}

QCoro::Task<void> AnswerSpeechService::checkAvailability() {
    if (!availabilityCheck_) {
        availabilityCheck_.emplace(runCheck());
        // A check that ended at once without availability is not kept either.
        if (availabilityCheck_->isReady() && !available_) {
            SharedTask<void> finished = *availabilityCheck_;
            availabilityCheck_.reset();
            return finished.get();
        }
    }
    return availabilityCheck_->get();
}

QCoro::Task<void> AnswerSpeechService::runCheck() {
    if (closed_ || !env_.isMacOS()) co_return;
    QPointer<AnswerSpeechService> self(this);
    setAvailability(available_, true);
    std::shared_ptr<AnswerSpeechBackend> backend = backend_;
    try {
        QCoro::Task<bool> asking = backend->checkAvailability();
        const bool answer = co_await std::move(asking);
        // Checking stays true until the end of the function, so the answer is published before the
        // check is declared over.
        if (self && !self->closed_) self->setAvailability(answer, true);
    } catch (const std::exception &error) {
        logger().w(QStringLiteral("[AnswerSpeech] Availability check failed: ") + exceptionText(error));
        if (self && !self->closed_) self->setAvailability(false, true);
    }
    if (!self || self->closed_) co_return;
    self->setAvailability(self->available_, false);
    // Dropping a negative or failed check lets the next caller ask again; a positive one stays and
    // answers later callers at once.
    if (!self->available_) self->availabilityCheck_.reset();
}

void AnswerSpeechService::onClose() {
    if (closed_) return;
    // Read before setActive() below clears the item, since it decides whether a stop has to
    // precede the dispose.
    const bool wasActive = activeItemId_.has_value();
    closed_ = true;
    ++requestGeneration_;
    setActive(std::nullopt, false);
    setAvailability(false, false);
    QObject::disconnect(sessionWatch_);
    QObject::disconnect(languageWatch_);
    QObject::disconnect(accountWatch_);
    // At process exit (the registry torn down after the application) the host and its channels
    // are gone: nothing to stop or release.
    if (!QCoreApplication::instance()) return;
    std::shared_ptr<AnswerSpeechBackend> backend = backend_;
    if (wasActive) {
        const bool activeSession = sessionActive();
        QCoro::Task<void> closing = enqueue([backend, activeSession]() -> QCoro::Task<void> {
            return [](std::shared_ptr<AnswerSpeechBackend> backend, bool activeSession) -> QCoro::Task<void> {
                // Holds a failed stop so that dispose still runs; co_await is not allowed inside a
                // catch block. It is rethrown afterwards, to be logged by fireAndForget().
                std::exception_ptr failure;
                try {
                    QCoro::Task<void> stopping = backend->stop(activeSession);
                    co_await std::move(stopping);
                } catch (...) {
                    failure = std::current_exception();
                }
                QCoro::Task<void> disposing = backend->dispose();
                co_await std::move(disposing);
                if (failure) std::rethrow_exception(failure);
            }(backend, activeSession);
        });
        fireAndForget(std::move(closing), QStringLiteral("[AnswerSpeech] Dispose failed: "), FailureLogLevel::Warning);
    } else {
        fireAndForget([backend] { return backend->dispose(); }, QStringLiteral("[AnswerSpeech] Dispose failed: "), FailureLogLevel::Warning);
    }
}
