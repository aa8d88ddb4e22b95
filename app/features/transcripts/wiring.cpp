// The transcript and notes views' view of the App: the services registered for them, looked up at
// each call; and the clean-up controller and job the clean-up dialogs follow as they are registered.
#include "features/transcripts/transcript_view_services.h"

#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "features/transcripts/transcript_cleanup_qml.h"

#include "runtime/service_registry.h"

#include <stdexcept>

namespace {

// Looks the registered writer up on every write, so that a view never keeps one the registry has
// since removed (a sign-out); without one every write fails.
class RegisteredWriter final : public SessionEditWriter {
public:
    QCoro::Task<void> writeNotes(QVariant id, QString notes) override {
        co_await current().writeNotes(std::move(id), std::move(notes));
    }
    QCoro::Task<void> writeTranscript(QVariant id, TranscriptEditWrite write) override {
        co_await current().writeTranscript(std::move(id), std::move(write));
    }
    QCoro::Task<void> writeText(QVariant id, TextField field, QString text) override {
        co_await current().writeText(std::move(id), field, std::move(text));
    }
    QCoro::Task<QString> storedTranscript(qint64 id) override { co_return co_await current().storedTranscript(id); }
    QString signedInUid() const override {
        auto *services = registry().find<TranscriptViewServices>();
        return services && services->writer() ? services->writer()->signedInUid() : QString();
    }

private:
    static SessionEditWriter &current() {
        auto *services = registry().find<TranscriptViewServices>();
        if (!services || !services->writer()) throw std::runtime_error("Session history is not available");
        return *services->writer();
    }
};

class RegisteredMarker final : public PausedSessionMarker {
public:
    bool isSessionPaused() const override {
        auto *marker = TranscriptViewServices::registeredPausedMarker();
        return marker && marker->isSessionPaused();
    }
    void markTranscriptEditedWhilePaused(qint64 sessionId) override {
        if (auto *marker = TranscriptViewServices::registeredPausedMarker()) marker->markTranscriptEditedWhilePaused(sessionId);
    }
};

class RegisteredCleanupSources final : public TranscriptCleanupSources {
public:
    RegisteredCleanupSources() {
        connect(&registry(), &ServiceRegistry::registered, this, &TranscriptCleanupSources::sourcesChanged);
        connect(&registry(), &ServiceRegistry::removed, this, &TranscriptCleanupSources::sourcesChanged);
    }
    TranscriptCleanerController *controller() const override { return registry().find<TranscriptCleanerController>(); }
    TranscriptCleanerService *service() const override { return registry().find<TranscriptCleanerService>(); }
};

}  // namespace

TranscriptCleanupSources &TranscriptCleanupState::registeredSources() {
    static RegisteredCleanupSources sources;
    return sources;
}

SessionEditWriter &TranscriptViewServices::registeredWriter() {
    static RegisteredWriter writer;
    return writer;
}

PausedSessionMarker &TranscriptViewServices::registeredMarker() {
    static RegisteredMarker marker;
    return marker;
}

PausedSessionMarker *TranscriptViewServices::registeredPausedMarker() {
    auto *services = registry().find<TranscriptViewServices>();
    return services ? services->pausedMarker() : nullptr;
}
