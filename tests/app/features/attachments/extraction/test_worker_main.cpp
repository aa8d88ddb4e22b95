// RoziExtractionWorker with the factories the client tests need besides "document": sessions
// that spin in native code, crash, wait for their token, or fail one unit.
#include "features/attachments/extraction/extraction_worker_io.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class ScriptedSession : public ExtractionSession {
public:
    enum class Mode { Spin, Crash, Cooperative, FailUnit };
    ScriptedSession(Mode mode, StagedDir dir) : mode_(mode), dir_(std::move(dir)) {}

    ExtractionOpenResult open(CancelToken &) override { return {2, QStringLiteral("part")}; }

    UnitBatch next(qint64 index, CancelToken &token) override {
        switch (mode_) {
        case Mode::Spin: {
            // Native code that never looks at its token.
            volatile unsigned long long n = 0;
            for (;;) n = n + 1;
        }
        case Mode::Crash:
            // A crash by a signal that the sanitizers leave to the system (they would report a
            // SIGSEGV as a memory fault of their own), so both builds see the same crash exit.
            std::abort();
            break;
        case Mode::Cooperative:
            while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            token.check();
            break;
        case Mode::FailUnit:
            if (index == 0) throw ExtractionException(AttachmentFailureReason::decodeFailed, false);
            throw std::runtime_error("unexpected");
        }
        return UnitEnd{};
    }

    void close() override { dir_.release(); }

private:
    Mode mode_;
    StagedDir dir_;
};

SessionFactory scripted(ScriptedSession::Mode mode) {
    return [mode](const QString &, const QString &, StagedDir dir) -> std::unique_ptr<ExtractionSession> {
        return std::make_unique<ScriptedSession>(mode, std::move(dir));
    };
}

}  // namespace

int main(int argc, char **argv) {
    return extractionWorkerMain(argc, argv,
                                {{"document", &documentSessionFactory},
                                 {"spin", scripted(ScriptedSession::Mode::Spin)},
                                 {"crash", scripted(ScriptedSession::Mode::Crash)},
                                 {"cooperative", scripted(ScriptedSession::Mode::Cooperative)},
                                 {"fail-unit", scripted(ScriptedSession::Mode::FailUnit)}});
}
