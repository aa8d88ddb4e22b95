// The extraction worker client against a real child process: requests in call order, one
// document at a time, cancellation, and the watchdog on virtual time that kills a child stuck
// in native code, after which the App goes on with a new child.
#include "extraction_test_support.h"
#include "office_test_support.h"
#include "pdf_test_writer.h"
#include "support/attachment_staging_twin.h"
#include "support/extraction_worker_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "runtime/clock.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/extraction/extraction_worker_io.h"
#include "features/attachments/attachment_staging.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "framing/frame_buffer.h"

#include <unistd.h>

using namespace rozi::test;

namespace {

bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

struct WorkerFixture : ExtractionFixture {
    ScopedVirtualClock clock;
    AttachmentStaging staging{UserErasureTwin::Script{}};
    std::unique_ptr<ExtractionWorker> worker;

    explicit WorkerFixture(const QString &factory, const QString &program = QStringLiteral(ROZI_TEST_WORKER),
                           QStringList arguments = {}) {
        staging.setStagingRoot(temp.path() + QStringLiteral("/.staging"));
        ExtractionWorkerOptions options;
        options.program = program;
        options.arguments = arguments.isEmpty() ? QStringList{QStringLiteral("--factory=") + factory} : arguments;
        options.createDir = [this]() { return staging.createDir(); };
        options.releaseDir = [this](QString path) { return staging.release(path); };
        worker = std::make_unique<ExtractionWorker>(std::move(options));
    }

    QStringList scratchDirs() const {
        return QDir(temp.path() + QStringLiteral("/.staging")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

template <typename T>
std::string outcome(QCoro::Task<T> task) {
    return reasonOf([&] {
        try {
            runTask(std::move(task));
        } catch (const std::logic_error &e) {
            if (dynamic_cast<const std::out_of_range *>(&e) || dynamic_cast<const std::invalid_argument *>(&e)) throw;
            throw std::invalid_argument(e.what());
        }
    });
}

}  // namespace

TEST(ExtractionWorkerClient, ExtractsATextDocumentThroughTheChild) {
    WorkerFixture f(QStringLiteral("document"));
    const QString path = f.write("first line\nsecond line\n", QStringLiteral("notes.md"));
    const ExtractionOpenResult opened = runTask(f.worker->open(path, QStringLiteral("text/markdown")));
    EXPECT_EQ(opened.count, 1);
    EXPECT_EQ(opened.noun, QStringLiteral("part"));
    ASSERT_EQ(f.scratchDirs().size(), 1);
    EXPECT_TRUE(f.scratchDirs().at(0).startsWith(QStringLiteral("extract-")));
    const UnitBatch batch = runTask(f.worker->next(0));
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(batch));
    EXPECT_EQ(std::get<PassageBatch>(batch).passages(),
              (QList<ExtractedPassage>{{QStringLiteral("first line\nsecond line\n"), QStringLiteral("part 1")}}));
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(runTask(f.worker->next(0))));
    EXPECT_EQ(outcome(f.worker->next(1)), "extractFailed/fatal") << "a range error inside the worker";
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
    EXPECT_TRUE(f.worker->activeDirectory().isEmpty());

    // Reasons cross as indexes; an unsupported type fails the open, and close still cleans up.
    EXPECT_EQ(outcome(f.worker->open(path, QStringLiteral("application/rtf"))), "unsupportedFormat/fatal");
    EXPECT_EQ(outcome(f.worker->open(path, QStringLiteral("text/plain"))),
              "invalid: Close the active document before opening another");
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
}

TEST(ExtractionWorkerClient, PdfPagesAskForOcrWithARasterInTheScratchDirectory) {
    WorkerFixture f(QStringLiteral("document"));
    const ExtractionOpenResult opened =
        runTask(f.worker->open(QStringLiteral(ROZI_EXTRACTION_DATA "/pages.pdf"), QStringLiteral("application/pdf")));
    EXPECT_EQ(opened.count, 4);
    EXPECT_EQ(opened.noun, QStringLiteral("pages"));
    const UnitBatch blank = runTask(f.worker->next(1));
    ASSERT_TRUE(std::holds_alternative<OcrRequest>(blank));
    const OcrRequest request = std::get<OcrRequest>(blank);
    EXPECT_EQ(request.locator, QStringLiteral("p. 2"));
    EXPECT_EQ(request.path, f.worker->activeDirectory() + QStringLiteral("/page-2.png"));
    EXPECT_TRUE(QFile::exists(request.path));
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(runTask(f.worker->next(1))));
    runTask(f.worker->close());
    EXPECT_FALSE(QFile::exists(request.path));
    EXPECT_EQ(outcome(f.worker->open(QStringLiteral(ROZI_EXTRACTION_DATA "/locked.pdf"), QStringLiteral("application/pdf"))),
              "passwordProtected/fatal");
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
}

TEST(ExtractionWorkerClient, PdfPagesComeAsPassagesUnderTheirHeadingsThroughTheChild) {
    WorkerFixture f(QStringLiteral("document"));
    const QByteArray page = pdfText(72, 720, 18, "Introduction", true) +
                            pdfText(72, 690, 10, "The first section explains the purpose of the report") +
                            pdfText(72, 676, 10, "and the questions it sets out to answer for readers") +
                            pdfText(72, 640, 14, "Scope", true) +
                            pdfText(72, 615, 10, "Only the northern region is covered in this edition");
    const QString path = f.write(makeTestPdf({{page}}), QStringLiteral("report.pdf"));
    EXPECT_EQ(runTask(f.worker->open(path, QStringLiteral("application/pdf"))).count, 1);
    QStringList passages;
    for (int guard = 0; guard < 10; ++guard) {
        const UnitBatch batch = runTask(f.worker->next(0));
        if (std::holds_alternative<UnitEnd>(batch)) break;
        for (const ExtractedPassage &p : std::get<PassageBatch>(batch).passages())
            passages.append(p.locator + QLatin1Char('|') + p.text);
    }
    EXPECT_EQ(passages, (QStringList{
                            QStringLiteral("p. 1|# Introduction\nThe first section explains the purpose of the report\n"
                                           "and the questions it sets out to answer for readers"),
                            QStringLiteral("p. 1|# Introduction\n## Scope\nOnly the northern region is covered in this edition"),
                        }));
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
}

TEST(ExtractionWorkerClient, OneCancellableRequestAtATime) {
    WorkerFixture f(QStringLiteral("cooperative"));
    runTask(f.worker->open(f.write("x"), QStringLiteral("text/plain")));
    auto first = f.worker->next(0);
    EXPECT_EQ(outcome(f.worker->next(0)), "invalid: Only one extraction request may be in flight");
    // Token statistics answer locally while the document request runs.
    const QList<TokenStats> local =
        runTask(f.worker->stats({QStringLiteral("Café cafe au lait")}, {QStringLiteral("cafe"), QStringLiteral("cafe")}));
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(local[0].length, 4);
    EXPECT_EQ(local[0].frequencies.value(QStringLiteral("cafe")), 2);

    const qint64 pid = f.worker->workerPid();
    f.worker->cancel();
    EXPECT_EQ(outcome(std::move(first)), "cancelled") << "at once, without waiting for the child";
    // The child saw its token and answered; it was not killed.
    runTask(f.worker->close());
    EXPECT_EQ(f.worker->workerPid(), pid);
    EXPECT_TRUE(processAlive(pid));
    EXPECT_TRUE(f.scratchDirs().isEmpty());

    // The worker computes the same statistics when no document request is in flight.
    const QList<TokenStats> remote =
        runTask(f.worker->stats({QStringLiteral("Café cafe au lait"), QString()}, {QStringLiteral("cafe")}));
    ASSERT_EQ(remote.size(), 2);
    EXPECT_EQ(remote[0], local[0]);
    EXPECT_EQ(remote[1].length, 0);
    EXPECT_TRUE(remote[1].frequencies.isEmpty());
}

TEST(ExtractionWorkerClient, CancelBeforeTheNextRequestFailsItAndCloseStillWorks) {
    WorkerFixture f(QStringLiteral("document"));
    f.worker->cancel();  // nothing runs yet: nothing is sent
    runTask(f.worker->open(f.write("a\nb\n"), QStringLiteral("text/plain")));
    f.worker->cancel();  // idle with a document open: its token is set
    EXPECT_EQ(outcome(f.worker->next(0)), "cancelled");
    runTask(f.worker->close());
    runTask(f.worker->open(f.write("c\n"), QStringLiteral("text/plain")));
    EXPECT_TRUE(std::holds_alternative<PassageBatch>(runTask(f.worker->next(0))));
    runTask(f.worker->close());
}

// The worker's own loop in this process, over pipes: what a "cancel" that arrives right behind an
// "open", in the same read, does to that document, and what a reply too large to send does.
TEST(ExtractionWorkerLoop, CancelsReachTheirDocumentAndOversizedRepliesFailTheRequest) {
    struct TwoUnits : ExtractionSession {
        explicit TwoUnits(bool holdOpen) : holdOpen(holdOpen) {}
        // A held open lasts until its token is cancelled (bounded), so the cancel read behind it
        // is seen however the two threads are scheduled.
        ExtractionOpenResult open(CancelToken &token) override {
            for (int i = 0; holdOpen && !token.isCancelled() && i < 10'000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {2, QStringLiteral("part")};
        }
        const bool holdOpen;
        // Unit 1 is a passage whose locator alone is larger than one frame may be.
        UnitBatch next(qint64 index, CancelToken &) override {
            if (index == 0) return UnitEnd{};
            return PassageBatch({{QStringLiteral("text"), QString(17 << 20, QLatin1Char('L'))}});
        }
        void close() override {}
    };
    // Only the first document that gets as far as its session is held open.
    std::atomic<int> sessions{0};
    const SessionFactory factory = [&sessions](const QString &, const QString &,
                                               StagedDir) -> std::unique_ptr<ExtractionSession> {
        return std::make_unique<TwoUnits>(sessions++ == 0);
    };
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::thread loop([&] { runExtractionWorker(factory, in[0], out[1]); });
    rozi::framing::FrameBuffer buffer;
    std::vector<std::string> pending;
    const auto reply = [&]() -> nlohmann::json {
        while (pending.empty()) {
            uint8_t chunk[4096];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            pending = rozi::framing::takeFrames(buffer, chunk, size_t(n));
        }
        const std::string frame = pending.front();
        pending.erase(pending.begin());
        return nlohmann::json::parse(frame);
    };
    const auto frame = [](const char *message) { return rozi::framing::encodeFrame(std::string(message)); };
    const auto send = [&](const std::string &bytes) { ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); };

    const QTemporaryDir scratch;
    const auto open = [&](const QString &dir) {
        nlohmann::json message = {{"op", "open"}, {"path", "a"}, {"mime", "text/plain"}, {"scratch", dir.toStdString()}};
        return rozi::framing::encodeFrame(message.dump());
    };

    EXPECT_EQ(reply(), nlohmann::json({{"op", "ready"}}));
    // The scratch directory is deleted at close: an open without an absolute, existing one fails.
    for (const QString &dir : {QString(), QStringLiteral("relative/dir"), scratch.path() + QStringLiteral("/missing")}) {
        send(open(dir));
        EXPECT_EQ(reply(), nlohmann::json({{"failure", 7}})) << dir.toStdString();
    }
    // One write: the reading thread takes both frames before the engine has begun the open.
    send(open(scratch.path()) + frame(R"({"op":"cancel"})"));
    EXPECT_EQ(reply(), nlohmann::json({{"cancelled", true}}));
    send(frame(R"({"op":"next","index":0})"));
    EXPECT_EQ(reply(), nlohmann::json({{"cancelled", true}})) << "the document's token stays cancelled";
    send(frame(R"({"op":"close"})"));
    EXPECT_EQ(reply(), nlohmann::json({{"closed", true}}));
    // A cancel before an open never touches the next document.
    send(frame(R"({"op":"cancel"})") + open(scratch.path()));
    EXPECT_EQ(reply(), nlohmann::json({{"count", 2}, {"noun", "part"}}));
    // A reply too large for one frame fails its request; the worker goes on.
    send(frame(R"({"op":"next","index":1})"));
    EXPECT_EQ(reply(), nlohmann::json({{"failure", 7}}));
    send(frame(R"({"op":"next","index":0})"));
    EXPECT_EQ(reply(), nlohmann::json({{"kind", "end"}}));

    // A field of the wrong type fails its request alone; the next request is served.
    const struct {
        const char *request;
        const char *reply;
    } wrongTypes[] = {
        {R"({"op":1})", R"({"failure":7})"},
        {R"({"op":null})", R"({"failure":7})"},
        {R"({"op":["cancel"]})", R"({"failure":7})"},
        {R"({"op":{"op":"close"}})", R"({"failure":7})"},
        {R"({"op":"next","index":"0"})", R"({"failure":7})"},
        {R"({"op":"next","index":1.5})", R"({"failure":7})"},
        {R"({"op":"stats","terms":7,"texts":[null]})", R"({"stats":[{"length":0,"frequencies":{}}]})"},
        {R"({"op":"open","path":1,"mime":[],"scratch":{}})", R"({"failure":7})"},
    };
    for (const auto &row : wrongTypes) {
        send(frame(row.request));
        EXPECT_EQ(reply(), nlohmann::json::parse(row.reply)) << row.request;
        send(frame(R"({"op":"stats","terms":["budget"],"texts":["budget budget"]})"));
        EXPECT_EQ(reply(), nlohmann::json::parse(R"({"stats":[{"length":2,"frequencies":{"budget":2}}]})")) << row.request;
    }

    ::close(in[1]);
    loop.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

TEST(ExtractionWorkerClient, UnitFailuresKeepTheirFatalFlag) {
    WorkerFixture f(QStringLiteral("fail-unit"));
    runTask(f.worker->open(f.write("x"), QStringLiteral("text/plain")));
    EXPECT_EQ(outcome(f.worker->next(0)), "decodeFailed/unit");
    EXPECT_EQ(outcome(f.worker->next(1)), "extractFailed/fatal");
    runTask(f.worker->close());
}

TEST(ExtractionWorkerClient, WatchdogKillsAChildStuckInNativeCode) {
    struct Case {
        const char *factory;
        bool cancelFirst;
        std::chrono::milliseconds advance;
    };
    const Case cases[] = {
        {"spin", false, std::chrono::milliseconds(60'000)},
        {"spin", true, std::chrono::milliseconds(5'000)},  // cancel gives it five seconds, not sixty
    };
    for (const auto &c : cases) {
        WorkerFixture f(QString::fromLatin1(c.factory));
        runTask(f.worker->open(f.write("x"), QStringLiteral("text/plain")));
        const qint64 pid = f.worker->workerPid();
        ASSERT_TRUE(processAlive(pid));
        auto stuck = f.worker->next(0);
        if (c.cancelFirst) {
            f.worker->cancel();
            EXPECT_EQ(outcome(std::move(stuck)), "cancelled");
            EXPECT_EQ(outcome(f.worker->next(0)), "invalid: Only one extraction request may be in flight");
        }
        f.clock->advance(c.advance - std::chrono::milliseconds(1));
        EXPECT_EQ(f.worker->workerPid(), pid) << "not before the limit";
        f.clock->advance(std::chrono::milliseconds(1));
        if (!c.cancelFirst) {
            EXPECT_EQ(outcome(std::move(stuck)), "extractFailed/fatal");
        }
        EXPECT_FALSE(processAlive(pid)) << c.factory;
        EXPECT_EQ(f.worker->workerPid(), 0);
        runTask(f.worker->close());
        EXPECT_TRUE(f.scratchDirs().isEmpty()) << "close removes the scratch directory of a killed child";

        // The next document starts a new child.
        runTask(f.worker->open(f.write("y"), QStringLiteral("text/plain")));
        EXPECT_NE(f.worker->workerPid(), pid);
        EXPECT_TRUE(processAlive(f.worker->workerPid()));
        runTask(f.worker->close());
        EXPECT_EQ(f.clock->pendingTimers(), 0);
    }
}

TEST(ExtractionWorkerClient, ACrashingChildFailsTheRequestAndTheAppGoesOn) {
    WorkerFixture f(QStringLiteral("crash"));
    runTask(f.worker->open(f.write("x"), QStringLiteral("text/plain")));
    const qint64 pid = f.worker->workerPid();
    EXPECT_EQ(outcome(f.worker->next(0)), "extractFailed/fatal");
    EXPECT_FALSE(processAlive(pid));
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
    runTask(f.worker->open(f.write("x"), QStringLiteral("text/plain")));
    EXPECT_NE(f.worker->workerPid(), pid);
    runTask(f.worker->close());
}

TEST(ExtractionWorkerClient, AChildThatNeverStartsFailsEachRequestAndIsTriedAgain) {
    {
        WorkerFixture f(QStringLiteral("document"), QStringLiteral("/nonexistent/RoziExtractionWorker"));
        EXPECT_EQ(outcome(f.worker->open(f.write("x"), QStringLiteral("text/plain"))), "extractFailed/fatal");
        EXPECT_EQ(outcome(f.worker->stats({QStringLiteral("a")}, {})), "extractFailed/fatal");
        runTask(f.worker->close());
        EXPECT_TRUE(f.scratchDirs().isEmpty());
    }
    {
        // A program that never says "ready" is killed when the start limit passes.
        WorkerFixture f(QStringLiteral("document"), QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
        auto open = f.worker->open(f.write("x"), QStringLiteral("text/plain"));
        const qint64 pid = f.worker->workerPid();
        ASSERT_TRUE(processAlive(pid));
        f.clock->advance(std::chrono::milliseconds(10'000));
        EXPECT_EQ(outcome(std::move(open)), "extractFailed/fatal");
        EXPECT_FALSE(processAlive(pid));
    }
}

TEST(ExtractionWorkerClient, AClientDestroyedWithADocumentOpenLeavesNoScratchFolder) {
    WorkerFixture f(QStringLiteral("document"));
    runTask(f.worker->open(f.write("some text\n", QStringLiteral("notes.txt")), QStringLiteral("text/plain")));
    ASSERT_EQ(f.scratchDirs().size(), 1);
    const qint64 pid = f.worker->workerPid();
    f.worker.reset();
    EXPECT_TRUE(f.scratchDirs().isEmpty());
    EXPECT_FALSE(processAlive(pid));
}

namespace {

QString scratchName() { return QStringLiteral("extract-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString makeFolder(const QString &root, const QString &name) {
    const QString path = root + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
    QFile file(path + QStringLiteral("/inner/page-1.png"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
}

struct Staging {
    AttachmentStaging staging{UserErasureTwin::Script{}};
    explicit Staging(const QString &root) {
        staging.setStagingRoot(root);
        runTask(staging.start());
    }
};

}  // namespace

TEST(ExtractionScratchFolders, TheStartTakesOnlyThisUsersLeftoversAndNothingOfALiveInstance) {
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/.staging");
    const QString outside = makeFolder(temp.path(), QStringLiteral("outside"));
    const QString leftover = makeFolder(root, scratchName());
    ASSERT_TRUE(QFile::link(outside, leftover + QStringLiteral("/link")));
    struct Kept {
        const char *why;
        QString path;
    };
    QList<Kept> kept = {
        {"another name", makeFolder(root, QStringLiteral("extract-1"))},
        {"another purpose", makeFolder(root, QStringLiteral("upload-") + QUuid::createUuid().toString(QUuid::WithoutBraces))},
        {"upper case", makeFolder(root, scratchName().toUpper().replace(QStringLiteral("EXTRACT"), QStringLiteral("extract")))},
        {"not version 4", makeFolder(root, QStringLiteral("extract-00000000-0000-1000-8000-000000000000"))},
        {"a symbolic link", root + QLatin1Char('/') + scratchName()},
        {"a file", root + QLatin1Char('/') + scratchName()},
        {"the target of a link inside a leftover", outside + QStringLiteral("/inner/page-1.png")},
    };
    ASSERT_TRUE(QFile::link(outside, kept[4].path));
    QFile plain(kept[5].path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    if (::geteuid() == 0) {
        const QString foreign = makeFolder(root, scratchName());
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        kept.append({"another user's", foreign});
    }

    auto first = std::make_unique<Staging>(root);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    for (const Kept &k : kept) EXPECT_TRUE(QFileInfo::exists(k.path) || QFileInfo(k.path).isSymLink()) << k.why;

    // While the first instance runs, a second one sweeps nothing: not the first one's folder in
    // use, nor a leftover it cannot tell from one.
    const QString inUse = runTask(first->staging.createDir());
    const QString later = makeFolder(root, scratchName());
    {
        Staging second(root);
        EXPECT_TRUE(QFileInfo::exists(inUse));
        EXPECT_TRUE(QFileInfo::exists(later));
    }
    // On close an instance takes its own folders only; the next start takes the rest.
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(inUse));
    EXPECT_TRUE(QFileInfo::exists(later));
    Staging third(root);
    EXPECT_FALSE(QFileInfo::exists(later));
    for (const Kept &k : kept) EXPECT_TRUE(QFileInfo::exists(k.path) || QFileInfo(k.path).isSymLink()) << k.why;
}

// The quit of the application takes this run's folders while the staging still lives (a quit
// that never destroys its services), once however often the staging was started.
TEST(ExtractionScratchFolders, TheApplicationsQuitTakesThisRunsFolders) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/.staging");
    Staging staging(root);
    runTask(staging.staging.start());
    const QString inUse = runTask(staging.staging.createDir());
    ASSERT_TRUE(QFileInfo::exists(inUse));
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(QFileInfo::exists(inUse));
}

TEST(ExtractionWorkerClient, WordDocumentsExtractThroughTheChild) {
    WorkerFixture f(QStringLiteral("document"));
    const QByteArray docx = buildDocx(
        {styled(QStringLiteral("Minutes"), QStringLiteral("Heading1")) + para(QStringLiteral("Agreed.")) +
             blipPara(QStringLiteral("rPic")) + "<w:tbl>" + rowXml({QStringLiteral("Owner"), QStringLiteral("Task")}) +
             rowXml({QStringLiteral("Ana"), QStringLiteral("Budget")}) + "</w:tbl>",
         std::nullopt,
         {{QStringLiteral("rPic"), QStringLiteral("image"), QStringLiteral("media/p.png")}},
         {{QStringLiteral("word/media/p.png"), pngOf(400, 200)}}});
    const QString path = f.write(docx, QStringLiteral("minutes.docx"));
    const ExtractionOpenResult opened = runTask(f.worker->open(
        path, QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")));
    EXPECT_EQ(opened.count, 3);
    EXPECT_EQ(opened.noun, QStringLiteral("part"));
    QStringList seen;
    for (qint64 i = 0; i < opened.count; ++i) {
        for (;;) {
            const UnitBatch batch = runTask(f.worker->next(i));
            if (std::holds_alternative<UnitEnd>(batch)) break;
            if (const auto *p = std::get_if<PassageBatch>(&batch)) {
                for (const ExtractedPassage &passage : p->passages()) seen << passage.locator + QStringLiteral(": ") + passage.text;
            } else {
                const OcrRequest request = std::get<OcrRequest>(batch);
                EXPECT_TRUE(request.path.startsWith(f.worker->activeDirectory() + QLatin1Char('/')));
                EXPECT_EQ(QImage(request.path).size(), QSize(400, 200));
                seen << QStringLiteral("ocr ") + request.locator;
            }
        }
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Minutes: Minutes\nAgreed.\n\n"), QStringLiteral("ocr Minutes (picture)"),
                                 QStringLiteral("Minutes: | Owner | Task |\n| --- | --- |\n| Ana | Budget |")}));
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
}

TEST(ExtractionWorkerClient, PresentationsAndWorkbooksExtractThroughTheChild) {
    WorkerFixture f(QStringLiteral("document"));
    ScopedLogCapture logs;
    // A chart whose second point lies past its count: dropped, and reported as an INFO line.
    const QByteArray chart = "<c:chartSpace xmlns:c=\"c\"><c:chart><c:plotArea><c:barChart><c:ser><c:val><c:numLit>"
                             "<c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>4</c:v></c:pt><c:pt idx=\"3\"><c:v>9</c:v></c:pt>"
                             "</c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
    const QByteArray deck = buildPptx({{textShape({QStringLiteral("Plan")}), std::nullopt,
                                        {{QStringLiteral("rC"), QStringLiteral("chart"), QStringLiteral("../charts/c.xml")}}}},
                                      {{QStringLiteral("ppt/charts/c.xml"), chart}});
    const ExtractionOpenResult slides = runTask(f.worker->open(
        f.write(deck, QStringLiteral("plan.pptx")),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")));
    EXPECT_EQ(slides.count, 1);
    EXPECT_EQ(slides.noun, QStringLiteral("slide"));
    const UnitBatch slide = runTask(f.worker->next(0));
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(slide));
    EXPECT_EQ(std::get<PassageBatch>(slide).passages(),
              (QList<ExtractedPassage>{{QStringLiteral("Plan\nSeries: 1 = 4;"), QStringLiteral("slide 1")}}));
    EXPECT_TRUE(std::holds_alternative<UnitEnd>(runTask(f.worker->next(0))));
    runTask(f.worker->close());
    EXPECT_TRUE(logs->contains(QStringLiteral("[OfficeChart] droppedPoints=1")));

    XlsxPlan plan;
    plan.sheets = {{QStringLiteral("Q1"), xlsxRow(1, {QStringLiteral("Name"), QStringLiteral("Qty")}) +
                                              xlsxRow(2, {QStringLiteral("Ann"), QStringLiteral("3")}), {}}};
    const ExtractionOpenResult rows = runTask(f.worker->open(
        f.write(buildXlsx(plan), QStringLiteral("q1.xlsx")),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")));
    EXPECT_EQ(rows.count, 1);
    EXPECT_EQ(rows.noun, QStringLiteral("rows"));
    const UnitBatch table = runTask(f.worker->next(0));
    ASSERT_TRUE(std::holds_alternative<PassageBatch>(table));
    EXPECT_EQ(std::get<PassageBatch>(table).passages(),
              (QList<ExtractedPassage>{{QStringLiteral("| Name | Qty |\n| --- | --- |\n| Ann | 3 |"), QStringLiteral("Sheet Q1!A2:B2")}}));
    runTask(f.worker->close());
    EXPECT_TRUE(f.scratchDirs().isEmpty());
}
