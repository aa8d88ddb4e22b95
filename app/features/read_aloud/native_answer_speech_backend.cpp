/*
 * Chooses the speech backend for the platform and implements the one that speaks through the host
 * over a method channel. speak() records the request's id and callback, then waits for the host's
 * reply; meanwhile the host's "playbackStarted" call is matched against that id. A table shared by
 * all instances records which backend last took each channel name, so an older one that is
 * disposed late leaves the newer one's handler in place.
 */
#include "features/read_aloud/native_answer_speech_backend.h"

#include "core/config/platform_init.h"
#include "features/read_aloud/sherpa_answer_speech_backend.h"

#include <QHash>
#include <QPointer>
#include <QVariantMap>

namespace {

// Which backend handles each channel's incoming calls: the newest one made.
// Kept for the process: a backend may outlive the statics (a registry torn down at exit).
QHash<QString, QPointer<NativeAnswerSpeechBackend>> &owners() {
    static auto *table = new QHash<QString, QPointer<NativeAnswerSpeechBackend>>();
    return *table;
}

// The channel handler returns this task instead of being a coroutine itself, so its work is done
// within the call and no suspended frame depends on the lambda's captures.
QCoro::Task<QVariant> emptyReply() { co_return QVariant(); }

}  // namespace

QCoro::Task<bool> UnavailableAnswerSpeechBackend::checkAvailability() { co_return false; }
// Finishes at once without calling the callback, so a caller gets no playback start from it.
QCoro::Task<void> UnavailableAnswerSpeechBackend::speak(QString, std::function<void()>, int, AnswerSpeechVoice) { co_return; }
QCoro::Task<void> UnavailableAnswerSpeechBackend::stop(bool) { co_return; }
QCoro::Task<void> UnavailableAnswerSpeechBackend::dispose() { co_return; }

std::unique_ptr<AnswerSpeechBackend> createAnswerSpeechBackend() {
    // The on-device voice where the platform reads aloud with it; the host's voice is its fallback.
    if (PlatformInit::usesSherpaAnswerSpeech()) {
        std::unique_ptr<AnswerSpeechBackend> system;
        if (PlatformInit::isMacOS()) system = std::make_unique<NativeAnswerSpeechBackend>();
        // Off macOS `system` is still null here, so the on-device voice is given no host fallback.
        return std::make_unique<SherpaAnswerSpeechBackend>(SherpaAnswerSpeechBackend::defaultOptions(std::move(system)));
    }
    if (PlatformInit::isMacOS()) return std::make_unique<NativeAnswerSpeechBackend>();
    return std::make_unique<UnavailableAnswerSpeechBackend>();
}

NativeAnswerSpeechBackend::NativeAnswerSpeechBackend(QObject *parent)
    : QObject(parent), channel_(QString::fromLatin1(kChannel)) {
    // Replaces an earlier backend's entry for the same name, which turns that backend's
    // releaseChannel() into a no-op.
    owners().insert(channel_.name(), this);
    QPointer<NativeAnswerSpeechBackend> self(this);
    channel_.setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (self && method == QLatin1String("playbackStarted") && self->currentRequestId_) {
            const QVariant id = argument.toMap().value(QStringLiteral("requestId"));
            bool isNumber = false;
            const qlonglong value = id.toLongLong(&isNumber);
            // toLongLong() also converts text such as "7" and fractional numbers, so the stored
            // type is checked as well; only real integers can match a request.
            const bool isInteger = isNumber && (id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong ||
                                                id.typeId() == QMetaType::UInt || id.typeId() == QMetaType::ULongLong);
            if (isInteger && value == *self->currentRequestId_ && self->onPlaybackStarted_) {
                // Called through a copy, because the callback may lead to stop(), which clears the
                // member while the function is still running.
                const std::function<void()> started = self->onPlaybackStarted_;
                started();
            }
        }
        return emptyReply();
    });
}

// The handler holds only a guarded pointer, so a backend deleted without dispose() (at exit) leaves
// a handler that answers nothing; the channel registry may already be gone then.
NativeAnswerSpeechBackend::~NativeAnswerSpeechBackend() = default;

void NativeAnswerSpeechBackend::releaseChannel() {
    auto &table = owners();
    const auto it = table.find(channel_.name());
    // Only the current owner removes the handler. If backend B was made after A on the same name,
    // disposing A changes nothing and B still gets its calls.
    if (it != table.end() && it.value() == this) {
        table.erase(it);
        channel_.setMethodCallHandler({});
    }
}

QCoro::Task<bool> NativeAnswerSpeechBackend::checkAvailability() {
    if (disposed_) co_return false;
    QCoro::Task<QVariant> asking = channel_.invokeMethod(QStringLiteral("isAvailable"));
    const QVariant reply = co_await std::move(asking);
    // A reply that is not a boolean, such as an empty one, counts as unavailable.
    co_return reply.typeId() == QMetaType::Bool && reply.toBool();
}

QCoro::Task<void> NativeAnswerSpeechBackend::speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) {
    if (disposed_) co_return;
    // The backend may be deleted while the host is speaking; after the wait, members are reached
    // only through this pointer.
    QPointer<NativeAnswerSpeechBackend> self(this);
    // Set before the host is called, so that a "playbackStarted" arriving before the reply finds
    // its request.
    currentRequestId_ = requestId;
    onPlaybackStarted_ = std::move(onPlaybackStarted);
    const QVariantMap argument{{QStringLiteral("text"), text},
                               {QStringLiteral("requestId"), requestId},
                               {QStringLiteral("language"), answer_speech::languageOf(voice)},
                               {QStringLiteral("voice"), answer_speech::voiceNameOf(voice)}};
    // The exception is kept and thrown again at the end, so a failed request clears its state just
    // as a finished one does.
    std::exception_ptr failure;
    try {
        QCoro::Task<QVariant> speaking = channel_.invokeMethod(QStringLiteral("speak"), argument);
        co_await std::move(speaking);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later request may have taken over meanwhile; its state stays.
    if (self && self->currentRequestId_ == requestId) {
        self->currentRequestId_.reset();
        self->onPlaybackStarted_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> NativeAnswerSpeechBackend::stop(bool sessionActive) {
    // Forgotten before the host is asked to stop, so a late "playbackStarted" for the old request
    // is ignored. There is no test of disposed_ here, because dispose() calls this after setting
    // it.
    currentRequestId_.reset();
    onPlaybackStarted_ = nullptr;
    QCoro::Task<QVariant> stopping = channel_.invokeMethod(QStringLiteral("stop"), QVariantMap{{QStringLiteral("sessionActive"), sessionActive}});
    co_await std::move(stopping);
}

QCoro::Task<void> NativeAnswerSpeechBackend::dispose() {
    if (disposed_) co_return;
    // Set before the first wait, so a second dispose() returns at once and no new speak() can
    // begin while the host is stopping.
    disposed_ = true;
    releaseChannel();
    // The host is told to stop only if a request is still outstanding.
    if (currentRequestId_) {
        QCoro::Task<void> stopping = stop(false);
        co_await std::move(stopping);
    }
}
