// The transcript and notes views' view of the App: the services start-up named in the views' host,
// read at each call; and the clean-up controller and job the clean-up dialogs follow as they are
// named and go.
#include "features/transcripts/transcript_view_services.h"

#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "features/transcripts/transcript_cleanup_qml.h"

#include <stdexcept>

namespace {

const TranscriptViewsNamed &named() { return TranscriptViewsHost::app().named(); }

// Reads the named writer on every write, so that a view never keeps one a sign-out has since
// deleted; without one every write fails.
class NamedWriter final : public SessionEditWriter {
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
        const TranscriptViewServices *services = named().views;
        return services && services->writer() ? services->writer()->signedInUid() : QString();
    }

private:
    static SessionEditWriter &current() {
        const TranscriptViewServices *services = named().views;
        if (!services || !services->writer()) throw std::runtime_error("Session history is not available");
        return *services->writer();
    }
};

class NamedMarker final : public PausedSessionMarker {
public:
    bool isSessionPaused() const override {
        auto *marker = TranscriptViewServices::namedPausedMarker();
        return marker && marker->isSessionPaused();
    }
    void markTranscriptEditedWhilePaused(qint64 sessionId) override {
        if (auto *marker = TranscriptViewServices::namedPausedMarker()) marker->markTranscriptEditedWhilePaused(sessionId);
    }
};

class NamedCleanupSources final : public TranscriptCleanupSources {
public:
    NamedCleanupSources() {
        connect(&TranscriptViewsHost::app(), &TranscriptViewsHost::changed, this, &TranscriptCleanupSources::sourcesChanged);
    }
    TranscriptCleanerController *controller() const override { return named().cleanups; }
    TranscriptCleanerService *service() const override { return named().cleaner; }
};

}  // namespace

TranscriptCleanupSources &TranscriptCleanupState::namedSources() {
    static NamedCleanupSources sources;
    return sources;
}

SessionEditWriter &TranscriptViewServices::namedWriter() {
    static NamedWriter writer;
    return writer;
}

PausedSessionMarker &TranscriptViewServices::namedMarker() {
    static NamedMarker marker;
    return marker;
}

PausedSessionMarker *TranscriptViewServices::namedPausedMarker() {
    const TranscriptViewServices *services = named().views;
    return services ? services->pausedMarker() : nullptr;
}
