// The indexing queue over a real store with a scripted document reader and scripted OCR: photos go
// before the document's next unit, units commit a few at a time and resume where they stopped, worker
// and OCR failures end documents with the right reason, and a stale run writes nothing.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/ocr_service.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"

#include "support/attachment_indexing_queue_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// One step of a scripted unit: passages, a page image to recognise, or a worker failure.
struct Passages {
    QStringList texts;
};
struct PageImage {
    QString locator;
};
struct WorkerFailure {
    AttachmentFailureReason reason;
    bool fatal;
};
using Step = std::variant<Passages, PageImage, WorkerFailure>;

// Plays a document from a script and logs what the queue asks of it. The reader's functions
// capture this object by pointer, so it must stay in place and outlive the queue that holds them.
// The cursor made of `current` and `step` lives here too, which lets a test inspect or rewind it
// between two runs.
struct ScriptedDocument {
    std::vector<std::vector<Step>> units;
    QStringList calls;               // "open", "next 3", "close", "cancel"
    std::function<void(qint64)> onNext;  // runs when a unit is first asked for
    // No unit has index -1, so the first request after construction or a rewind is always logged
    // and starts at step 0.
    qint64 current = -1;
    std::size_t step = 0;

    IndexingReaderTwin::Script reader(const QString &scratch) {
        IndexingReaderTwin::Script r;
        r.open = [this](QString, QString) -> QCoro::Task<ExtractionOpenResult> {
            calls << "open";
            co_return ExtractionOpenResult{qint64(units.size()), QStringLiteral("pages")};
        };
        r.next = [this, scratch](qint64 index) -> QCoro::Task<UnitBatch> {
            // A unit is drained by repeated calls with the same index, and only the first of them
            // is logged. A unit of two Passages steps answers batch, batch, UnitEnd over three
            // calls, but adds a single "next" entry and runs the hook once.
            if (index != current) {
                current = index;
                step = 0;
                calls << QStringLiteral("next %1").arg(index);
                // The hook runs before the unit's first step is answered, so what it changes (the
                // user, the clock, a stop) is already in force when the queue receives that
                // answer.
                if (onNext) onNext(index);
            }
            const auto &unit = units[std::size_t(index)];
            // Also covers a unit with no steps, which ends at once without a passage.
            if (step >= unit.size()) co_return UnitEnd{};
            // The cursor moves on before the step is played, so a step that throws is not thrown
            // again if the same unit is asked for once more.
            const Step s = unit[step++];
            if (const auto *p = std::get_if<Passages>(&s)) {
                QList<ExtractedPassage> passages;
                // Locators count from one: the passages of unit 0 carry "p. 1".
                for (const QString &t : p->texts) passages.push_back({t, QStringLiteral("p. %1").arg(index + 1)});
                co_return PassageBatch(passages);
            }
            if (const auto *img = std::get_if<PageImage>(&s)) {
                // The name depends on the unit alone, so two page images in one unit would share a
                // file. The scratch folder must already exist, since opening a file for writing
                // does not create its folder; QueueFixture makes it.
                const QString path = scratch + QStringLiteral("/page-%1.png").arg(index);
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write("png");
                co_return OcrRequest{path, img->locator};
            }
            const auto failure = std::get<WorkerFailure>(s);
            // Thrown inside a coroutine, so the exception reaches the queue when it awaits the
            // task and not at the call itself.
            throw ExtractionException(failure.reason, failure.fatal);
        };
        r.close = [this]() -> QCoro::Task<void> {
            calls << "close";
            co_return;
        };
        r.cancel = [this] { calls << "cancel"; };
        return r;
    }
};

// Wires a queue to a real store, a temporary folder and scripted neighbours. Member order matters:
// the queue's functions point back at the members above it, and because `queue` is declared last
// it is destroyed first, while they still exist.
struct QueueFixture {
    AttachmentStoreFixture db;
    QTemporaryDir files;
    AttachmentRunState runState;
    // The user the queue sees as signed in. A test signs out by changing it, and `texts` reads
    // with it too, so it must be the owner's id again before chunks are checked.
    QString uid = QStringLiteral("u1");
    ScriptedDocument document;
    // Recognition: lines per path, or a failure; absent paths answer "ocr_unavailable".
    std::function<QCoro::Task<OcrResult>(QString)> recognize = [](QString) -> QCoro::Task<OcrResult> {
        co_return OcrResult{{QStringLiteral("QUARTERLY BUDGET")}};
    };
    QStringList released;
    int wakes = 0;
    std::unique_ptr<AttachmentIndexingQueue> queue;

    QueueFixture() {
        // The rows made by `add` belong to this user and session.
        db.addSession("u1", "s1");
        QDir().mkpath(files.filePath("u1"));
        QDir().mkpath(files.filePath(".staging/extract-1"));
        IndexingNeighboursTwin::Script e;
        e.store = [this] { return db.store.get(); };
        e.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        e.currentUid = [this] { return uid; };
        // Looks `recognize` up at each call instead of copying it, so a test can replace the
        // function after the queue has been built.
        e.recognize = [this](QString path) { return recognize(path); };
        e.root = [this]() -> QCoro::Task<QString> { co_return files.path(); };
        e.release = [this](QString path) -> QCoro::Task<void> {
            released << QFileInfo(path).fileName();
            // Really deletes the page image, which lets a test check on disk that nothing released
            // is left behind.
            QFile::remove(path);
            co_return;
        };
        // Time stands still unless a test moves `db.clock`. Commits that depend on elapsed time
        // therefore happen just where a hook advances it.
        e.nowMs = [this] { return db.clock; };
        e.wakeEmbeddings = [this] { ++wakes; };
        queue = std::make_unique<AttachmentIndexingQueue>(document.reader(files.filePath(".staging/extract-1")), std::move(e));
    }

    // A queued row with its original on disk.
    void add(const QString &id, const QString &ext, const QString &mime) {
        ContextAttachment row = db.attachment(id, "s1", AttachmentParentKind::session, id);
        row.mimeType = mime;
        // Relative to the root the queue is given, as in "u1/doc.pdf"; the file is written under
        // that same root just below.
        row.localPath = QStringLiteral("u1/") + id + ext;
        QFile f(files.filePath(*row.localPath));
        f.open(QIODevice::WriteOnly);
        f.write("bytes");
        // A failed ASSERT returns from this helper only; the calling test would carry on without
        // the row.
        ASSERT_EQ(runTask(db.store->insertNew(row)), AttachmentInsertResult::inserted);
    }
    void addPdf(const QString &id) { add(id, ".pdf", "application/pdf"); }
    void addPhoto(const QString &id) { add(id, ".png", "image/png"); }

    QStringList texts(const QString &id) {
        QStringList out;
        for (const AttachmentChunk &c : runTask(db.store->chunksFor(uid, {id}))) out << c.text;
        return out;
    }
};

std::vector<Step> textUnit(const QString &text) { return {Passages{{text}}}; }

}  // namespace

TEST(AttachmentIndexingQueue, APhotoAdmittedDuringADocumentIsPublishedBeforeTheNextUnit) {
    QueueFixture f;
    f.addPdf("doc");
    f.addPhoto("photo");
    for (int i = 0; i < 8; ++i) f.document.units.push_back(textUnit(QStringLiteral("page %1").arg(i)));
    std::optional<AttachmentStatus> photoAtUnit5;
    // The photo is admitted while unit 4 is being asked for, and its status is sampled when unit 5
    // is. If the photo waited for the whole document, the sample would not yet be `ready`; if unit
    // 5 were never asked for, the optional would stay empty and the check would fail as well.
    f.document.onNext = [&](qint64 unit) {
        if (unit == 4) f.queue->admit("u1", "photo", true);
        if (unit == 5) photoAtUnit5 = f.db.row("photo")->status;
    };
    runTask(f.queue->enqueue("u1", "doc", false));
    runTask(f.queue->drain());
    EXPECT_EQ(photoAtUnit5, AttachmentStatus::ready);
    EXPECT_EQ(f.texts("photo"), QStringList{"QUARTERLY BUDGET"});
    const auto doc = f.db.row("doc");
    EXPECT_EQ(doc->status, AttachmentStatus::ready);
    // Each of the eight units counts once, although the photo's work came between them.
    EXPECT_EQ(doc->progressDone, 8);
    EXPECT_EQ(f.texts("doc").size(), 8);
    EXPECT_EQ(f.document.calls.last(), "close");
    EXPECT_EQ(f.wakes, 3);  // the units read before the photo, the photo, the other units
}

TEST(AttachmentIndexingQueue, AnInterruptedDocumentResumesAtItsFirstUncommittedUnit) {
    QueueFixture f;
    f.addPdf("doc");
    for (int i = 0; i < 12; ++i) f.document.units.push_back(textUnit(QStringLiteral("page %1").arg(i)));
    // Each unit takes a commit period to read, so each is committed on its own; signed out while
    // unit 7 is asked for: units 0 to 6 stay committed.
    f.document.onNext = [&](qint64 unit) {
        // Moving the clock at every request makes each unit due for commit by itself, so the count
        // below shows exactly where the run stopped.
        f.db.clock += AttachmentIndexingQueue::kCommitEvery;
        // The script still answers unit 7 after this switch, but its passage must not be stored
        // for a user who is no longer signed in: progress stays at 7, the units 0 to 6.
        if (unit == 7) f.uid = QStringLiteral("u2");
    };
    runTask(f.queue->enqueue("u1", "doc", false));
    runTask(f.queue->drain());
    EXPECT_EQ(f.db.row("doc")->progressDone, 7);
    // An interrupted document gets no final status; staying in `extracting` is what lets
    // `resumePending` pick it up again.
    EXPECT_EQ(f.db.row("doc")->status, AttachmentStatus::extracting);
    EXPECT_EQ(f.document.calls.last(), "close");

    f.uid = QStringLiteral("u1");
    f.document.calls.clear();
    // Rewinds the script. With `current` still at 7, the second request for unit 7 would go
    // unlogged and continue after its only step, answering UnitEnd, so that page's text would be
    // missing from the twelve.
    f.document.current = -1;
    // Without this the hook would sign the user out again at unit 7.
    f.document.onNext = nullptr;
    runTask(f.queue->resumePending("u1"));
    // Entry 0 is "open". `value` yields an empty string when the list is shorter, so a run that
    // never got that far fails the check instead of reading out of range.
    EXPECT_EQ(f.document.calls.value(1), "next 7");
    EXPECT_EQ(f.db.row("doc")->status, AttachmentStatus::ready);
    EXPECT_EQ(f.texts("doc").size(), 12);
}

TEST(AttachmentIndexingQueue, WorkerAndOcrFailuresEndDocumentsWithTheirReason) {
    struct Case {
        const char *name;
        std::vector<std::vector<Step>> units;
        bool ocrHandler;
        AttachmentStatus status;
        std::optional<AttachmentFailureReason> reason;
        // Units finished, counting those that failed without being fatal. In the first case "a"
        // and three bad units make 4, and "b" is never read. A unit with a fatal failure is not
        // counted, hence 1 in the third case.
        qint64 progress;
    };
    const auto bad = WorkerFailure{AttachmentFailureReason::decodeFailed, false};
    // The first two cases mark the limit: three failures in a row end the document, while a good
    // unit starts the count afresh, so bad, bad, good, bad is read to its end. Either way a failed
    // unit leaves the document `partial` and not `ready`.
    const std::vector<Case> cases{
        {"three failed units in a row", {textUnit("a"), {bad}, {bad}, {bad}, textUnit("b")}, true, AttachmentStatus::partial,
         AttachmentFailureReason::decodeFailed, 4},
        {"two failed units then a good one", {{bad}, {bad}, textUnit("a"), {bad}}, true, AttachmentStatus::partial,
         AttachmentFailureReason::decodeFailed, 4},
        {"a fatal failure", {textUnit("a"), {WorkerFailure{AttachmentFailureReason::passwordProtected, true}}, textUnit("b")}, true,
         AttachmentStatus::partial, AttachmentFailureReason::passwordProtected, 1},
        {"no OCR engine: the scanned page commits, then the document ends",
         {textUnit("a"), {PageImage{"p. 2"}}, textUnit("b")}, false, AttachmentStatus::partial,
         AttachmentFailureReason::ocrUnavailable, 2},
        {"a scanned page recognised", {{PageImage{"p. 1"}}}, true, AttachmentStatus::ready, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f;
        f.addPdf("doc");
        f.document.units = c.units;
        // The unreachable `co_return` is what makes the lambda a coroutine; without it the
        // exception would leave the call itself instead of the awaited task.
        if (!c.ocrHandler) f.recognize = [](QString) -> QCoro::Task<OcrResult> { throw OcrException(AttachmentFailureReason::ocrUnavailable); co_return OcrResult{}; };
        runTask(f.queue->enqueue("u1", "doc", false));
        runTask(f.queue->drain());
        const auto row = f.db.row("doc");
        EXPECT_EQ(row->status, c.status);
        EXPECT_EQ(row->failureReason, c.reason);
        EXPECT_EQ(row->progressDone, c.progress);
        EXPECT_EQ(f.document.calls.last(), "close");
        // Page images are released once recognised or given up.
        for (const QString &name : f.released) EXPECT_FALSE(QFile::exists(f.files.filePath(".staging/extract-1/" + name)));
    }
}

// When the store cannot record how a document ended, the worker's document is still closed (so
// its scratch folder goes and the next document opens cleanly), and the error is only logged.
TEST(AttachmentIndexingQueue, AFinishTheStoreRefusesStillClosesTheDocument) {
    QueueFixture f;
    f.addPdf("doc");
    f.document.units = {textUnit("a"), {WorkerFailure{AttachmentFailureReason::passwordProtected, true}}};
    // Fires just for updates that set a final status, so the move to `extracting` and the commit
    // of unit 0 go through. RAISE(ABORT) makes the refused UPDATE statement fail with an error.
    f.db.db->exec("CREATE TRIGGER refuse_finish BEFORE UPDATE OF status ON attachments "
                  "WHEN NEW.status IN ('failed', 'partial', 'ready') BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
    runTask(f.queue->enqueue("u1", "doc", false));
    runTask(f.queue->drain());
    // The exact list also shows that the document is closed once and that no further unit is asked
    // for after the fatal one.
    EXPECT_EQ(f.document.calls, (QStringList{"open", "next 0", "next 1", "close"}));
    EXPECT_EQ(f.db.row("doc")->status, AttachmentStatus::extracting);  // resumed at the next start
}

TEST(AttachmentIndexingQueue, PhotoResultsFollowTheRecognition) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<OcrResult>(QString)> recognize;
        bool originalHere;
        AttachmentStatus status;
        std::optional<AttachmentFailureReason> reason;
        int chunks;
    };
    // Finding no text is a success with zero chunks, whereas an exception of a type other than
    // OcrException still ends the photo, with the general reason `ocrFailed`.
    const std::vector<Case> cases{
        {"no lines", [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{}; }, true, AttachmentStatus::ready, std::nullopt, 0},
        {"undecodable", [](QString) -> QCoro::Task<OcrResult> { throw OcrException(AttachmentFailureReason::decodeFailed); co_return OcrResult{}; },
         true, AttachmentStatus::failed, AttachmentFailureReason::decodeFailed, 0},
        {"an unexpected error", [](QString) -> QCoro::Task<OcrResult> { throw std::runtime_error("boom"); co_return OcrResult{}; }, true,
         AttachmentStatus::failed, AttachmentFailureReason::ocrFailed, 0},
        {"original gone", [](QString) -> QCoro::Task<OcrResult> { co_return OcrResult{{"x"}}; }, false, AttachmentStatus::failed,
         AttachmentFailureReason::originalMissing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f;
        f.addPhoto("photo");
        // Removed after the row was inserted, so the queue finds a photo whose row exists but
        // whose file does not.
        if (!c.originalHere) QFile::remove(f.files.filePath("u1/photo.png"));
        f.recognize = c.recognize;
        // No drain is needed: the photo's row already holds its final status when this task
        // finishes.
        runTask(f.queue->enqueue("u1", "photo", true));
        const auto row = f.db.row("photo");
        EXPECT_EQ(row->status, c.status);
        EXPECT_EQ(row->failureReason, c.reason);
        EXPECT_EQ(f.texts("photo").size(), c.chunks);
    }
}

TEST(AttachmentIndexingQueue, AHostThatNeverAnswersHoldsTheNextRecognitionOnlyThirtySecondsPastTheWait) {
    // Drives the waits, moved one second at a time below. It is separate from `db.clock`, which
    // stands still in this test.
    ScopedVirtualClock clock;
    QueueFixture f;
    f.addPhoto("first");
    f.addPhoto("second");
    auto never = std::make_shared<AsyncEvent>();
    QStringList asked;
    // The captures live in the closure held by `f.recognize`, and a suspended recognition still
    // depends on that closure, so the function must not be replaced while the first call is
    // waiting.
    f.recognize = [&asked, never](QString path) -> QCoro::Task<OcrResult> {
        asked << QFileInfo(path).fileName();
        // Just the first request hangs; the second is answered at once.
        if (asked.size() == 1) co_await *never;
        co_return OcrResult{{"second text"}};
    };
    ScopedLogCapture log;
    auto first = f.queue->admit("u1", "first", true);
    auto second = f.queue->admit("u1", "second", true);
    // The event is passed as a parameter, so the coroutine's own frame keeps it alive; a capture
    // would belong to the temporary lambda.
    runTaskAdvancing([](std::shared_ptr<AsyncEvent> done) -> QCoro::Task<void> { co_await *done; }(first),
                     [&] { clock->advance(1s); });
    EXPECT_EQ(f.db.row("first")->failureReason, AttachmentFailureReason::ocrTimeout);
    EXPECT_EQ(asked.size(), 1);  // the tail still waits for the host
    runTaskAdvancing([](std::shared_ptr<AsyncEvent> done) -> QCoro::Task<void> { co_await *done; }(second),
                     [&] { clock->advance(1s); });
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(f.db.row("second")->status, AttachmentStatus::ready);
    EXPECT_TRUE(log->contains("[OCR] no answer from the host"));
    // Nothing set this event earlier, so the second photo was recognised while the first request
    // was still unanswered. Setting it now releases that first request.
    never->set();
}

TEST(AttachmentIndexingQueue, StoppingMidDocumentWritesNothingMoreAndClosesTheDocument) {
    QueueFixture f;
    f.addPdf("doc");
    f.addPdf("later");
    for (int i = 0; i < 6; ++i) f.document.units.push_back(textUnit(QStringLiteral("page %1").arg(i)));
    f.document.onNext = [&](qint64 unit) {
        f.db.clock += AttachmentIndexingQueue::kCommitEvery;  // each unit committed on its own
        // The stop arrives while unit 2 is being asked for, with units 0 and 1 already committed,
        // which gives the progress of 2 checked below.
        if (unit == 2) {
            f.runState.stop();
            f.queue->stopWork();
        }
    };
    auto docDone = f.queue->admit("u1", "doc", false);
    auto laterDone = f.queue->admit("u1", "later", false);
    runTask(f.queue->drain());
    // Both completion events must be set although neither document finished; otherwise a caller
    // waiting on one would hang after a stop.
    EXPECT_TRUE(docDone->isSet());
    EXPECT_TRUE(laterDone->isSet());
    EXPECT_EQ(f.db.row("doc")->progressDone, 2);
    // The waiting document is never opened, so its row keeps the status from which a later run can
    // start it.
    EXPECT_EQ(f.db.row("later")->status, AttachmentStatus::queued);
    EXPECT_TRUE(f.document.calls.contains("cancel"));
    EXPECT_EQ(f.document.calls.last(), "close");
    EXPECT_EQ(f.document.calls.count("open"), 1);
}

namespace {

// 70 units: short pages, a failed page, a scanned page and one page longer than a write batch.
std::vector<std::vector<Step>> mixedDocument() {
    std::vector<std::vector<Step>> units;
    for (int i = 0; i < 70; ++i) {
        if (i == 12) {
            units.push_back({WorkerFailure{AttachmentFailureReason::decodeFailed, false}});
        } else if (i == 20) {
            // Text and a scan in one unit: the passage and the recognised page must both be
            // stored, giving two chunks.
            units.push_back({Passages{{"before the scan"}}, PageImage{"p. 21"}});
        } else if (i == 45) {
            QStringList many;
            // 520 passages in a single batch, so the unit has to be split over several writes and
            // still count as one.
            for (int n = 0; n < 520; ++n) many << QStringLiteral("appendix line %1").arg(n);
            units.push_back({Passages{many}});
        } else {
            // Two batches in one unit, of which only the first contains "budget"; that keeps the
            // number of keyword matches different from the number of chunks.
            units.push_back({Passages{{QStringLiteral("page %1 budget").arg(i)}}, Passages{{QStringLiteral("page %1 hiring").arg(i)}}});
        }
    }
    return units;
}

// What a document's indexing left in the database: its row, its chunks and its keyword index.
struct Stored {
    std::optional<AttachmentStatus> status;
    std::optional<AttachmentFailureReason> reason;
    qint64 progressDone = -1;
    std::optional<qint64> visibleTo;
    QStringList chunks;  // every chunk row, visible or not
    QStringList keywordRows;
    QStringList budgetMatches;
    // Compares every member, so a field added later takes part in the comparison without further
    // work.
    bool operator==(const Stored &) const = default;
};

// Reads just the first column of each row, as text. Queries that need several columns join them
// with '|' in SQL.
QStringList column(SQLite::Database &db, const std::string &sql) {
    QStringList out;
    SQLite::Statement q(db, sql);
    while (q.executeStep()) out << QString::fromStdString(q.getColumn(0).getString());
    return out;
}

Stored stored(QueueFixture &f) {
    const auto row = f.db.row("doc");
    Stored out;
    out.status = row->status;
    out.reason = row->failureReason;
    out.progressDone = row->progressDone;
    out.visibleTo = row->visibleTo;
    // Reads the table directly instead of through the store, so chunks beyond `visibleTo` show up
    // as well. In SQLite `||` gives NULL as soon as one part is NULL, so a joined column must not
    // be null for its row to be compared.
    out.chunks = column(*f.db.db, "SELECT ordinal || '|' || source || '|' || locator || '|' || text FROM attachment_chunks "
                                  "WHERE attachment_id = 'doc' ORDER BY ordinal");
    // Not filtered by attachment: the counts hold because each fixture that comes here indexes a
    // single document. Row ids are part of the text, so two runs match only if they also numbered
    // their rows alike.
    out.keywordRows = column(*f.db.db, "SELECT rowid || '|' || body FROM attachment_chunks_fts ORDER BY rowid");
    out.budgetMatches = column(*f.db.db, "SELECT rowid FROM attachment_chunks_fts WHERE attachment_chunks_fts MATCH 'budget' ORDER BY rowid");
    return out;
}

// Indexes the mixed document; with `unitByUnit` each unit takes a commit period to read, so each
// is committed on its own.
Stored indexMixed(bool unitByUnit, int *wakes) {
    QueueFixture f;
    f.addPdf("doc");
    runTask(f.db.store->ensureFtsReadyForTesting());
    f.document.units = mixedDocument();
    // Both modes read the same units and differ only in how far the clock moves at each request,
    // so a difference in what is stored can come only from how the units were grouped.
    if (unitByUnit) f.document.onNext = [&](qint64) { f.db.clock += AttachmentIndexingQueue::kCommitEvery; };
    else f.document.onNext = [&](qint64) { f.db.clock += 1; };
    runTask(f.queue->enqueue("u1", "doc", false));
    runTask(f.queue->drain());
    *wakes = f.wakes;
    EXPECT_EQ(f.db.store->ftsState(), AttachmentStore::FtsState::ready);
    return stored(f);
}

}  // namespace

TEST(AttachmentIndexingQueue, UnitsCommittedTogetherStoreWhatUnitsCommittedOneByOneStore) {
    int batchedWakes = 0;
    int singleWakes = 0;
    const Stored batched = indexMixed(false, &batchedWakes);
    const Stored single = indexMixed(true, &singleWakes);
    EXPECT_EQ(batched.status, AttachmentStatus::partial);
    EXPECT_EQ(batched.reason, AttachmentFailureReason::decodeFailed);
    EXPECT_EQ(batched.progressDone, 70);
    // 67 ordinary units with two chunks each make 134; the scan's unit adds its passage and its
    // recognised text, the long unit 520, and the failed unit nothing: 656 in all.
    EXPECT_EQ(batched.chunks.size(), 67 * 2 + 1 + 1 + 520);
    EXPECT_EQ(batched.keywordRows.size(), batched.chunks.size());
    EXPECT_EQ(batched.budgetMatches.size(), 67 + 1);  // and the recognised scan
    // Covers the whole state. The two list comparisons after it repeat part of it because a failed
    // EXPECT_TRUE would not show which entries differ.
    EXPECT_TRUE(batched == single);
    EXPECT_EQ(batched.chunks, single.chunks);
    EXPECT_EQ(batched.keywordRows, single.keywordRows);
    // Commits, each waking the embeddings: one per unit read one by one, a few when batched.
    EXPECT_EQ(singleWakes, 70);
    EXPECT_LT(batchedWakes, 10);
}

// A write refused in the middle of a batch takes back every unit of that batch, keeps the batches
// committed before it, ends the document failed or partial (never ready) and leaves no chunk or
// keyword row past what the row shows.
TEST(AttachmentIndexingQueue, AWriteFailingMidBatchTakesBackTheWholeBatchAndEndsTheDocumentFailed) {
    struct Case {
        const char *name;
        // Counted from zero, like the page texts. The clock stands still here, so batches fill by
        // count, and page 40 must lie in the second one: `kUnitsPerCommit` has to be at most 40
        // and more than 20 for the expected progress to hold.
        int refusedPage;
        AttachmentStatus status;
        // Serves as the expected number of chunks, keyword rows and matches too, since each unit
        // stores one chunk containing "budget".
        qint64 progress;
    };
    const std::vector<Case> cases{
        {"in the first batch", 5, AttachmentStatus::failed, 0},
        {"in the second batch", 40, AttachmentStatus::partial, AttachmentIndexingQueue::kUnitsPerCommit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f;
        f.addPdf("doc");
        runTask(f.db.store->ensureFtsReadyForTesting());
        for (int i = 0; i < 60; ++i) f.document.units.push_back(textUnit(QStringLiteral("page %1 budget").arg(i)));
        // Matches the full text of one page, so the rows of the same batch inserted before it
        // succeed at first and have to be rolled back.
        f.db.db->exec(QStringLiteral("CREATE TRIGGER refuse_page BEFORE INSERT ON attachment_chunks WHEN NEW.text = 'page %1 budget' "
                                     "BEGIN SELECT RAISE(ABORT, 'disk gone'); END")
                          .arg(c.refusedPage)
                          .toStdString());
        ScopedLogCapture log;
        runTask(f.queue->enqueue("u1", "doc", false));
        runTask(f.queue->drain());
        const Stored after = stored(f);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.reason, AttachmentFailureReason::extractFailed);
        EXPECT_EQ(after.progressDone, c.progress);
        EXPECT_EQ(after.chunks.size(), c.progress);
        EXPECT_EQ(after.keywordRows.size(), c.progress);
        EXPECT_EQ(after.budgetMatches.size(), c.progress);
        EXPECT_TRUE(log->contains("[Attachments] commitUnits failed"));
        EXPECT_EQ(f.document.calls.last(), "close");
    }
}

// The host's answers to "recognizeText": a reply of the wrong shape or with a mistyped field is
// ocrFailed; the host's codes keep their reason; a host without the channel is ocrUnavailable.
TEST(OcrService, TheHostsAnswerBecomesLinesOrAReason) {
    using R = AttachmentFailureReason;
    const QVariantMap good{{"lines", QVariantList{"QUARTERLY", "BUDGET"}}, {"engine", "tesseract"}, {"elapsedMs", qint64(12)}};
    // Copies the good reply and changes one field, so each case has a single cause. An invalid
    // QVariant stands for leaving the key out, not for a null value under it.
    const auto with = [&good](const QString &key, const QVariant &value) {
        QVariantMap reply = good;
        if (value.isValid()) reply.insert(key, value);
        else reply.remove(key);
        return QVariant(reply);
    };
    struct Case {
        const char *name;
        std::function<QVariant()> answer;  // throws for a host error
        std::optional<R> reason;           // none: the lines of `good`
    };
    const Case cases[] = {
        {"good", [&] { return QVariant(good); }, std::nullopt},
        {"null", [] { return QVariant(); }, R::ocrFailed},
        {"not a map", [] { return QVariant(42); }, R::ocrFailed},
        {"no lines", [&] { return with("lines", QVariant()); }, R::ocrFailed},
        {"lines a text", [&] { return with("lines", "QUARTERLY"); }, R::ocrFailed},
        {"a line not a text", [&] { return with("lines", QVariantList{"QUARTERLY", 7}); }, R::ocrFailed},
        {"engine not a text", [&] { return with("engine", 3); }, R::ocrFailed},
        {"elapsedMs not a number", [&] { return with("elapsedMs", "soon"); }, R::ocrFailed},
        {"unsupported_format", []() -> QVariant { throw PlatformException("unsupported_format"); }, R::unsupportedFormat},
        {"decode_failed", []() -> QVariant { throw PlatformException("decode_failed"); }, R::decodeFailed},
        {"ocr_unavailable", []() -> QVariant { throw PlatformException("ocr_unavailable"); }, R::ocrUnavailable},
        {"ocr_busy", []() -> QVariant { throw PlatformException("ocr_busy"); }, R::ocrFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = c.answer;
        // The registry is shared by the whole process. The handler gets its own copy of `answer`,
        // and an exception thrown there plays the host's error reply.
        ChannelRegistry::instance().setSyncMethodHandler(OcrService::kChannel, [answer](const QString &, const QVariant &) { return answer(); });
        std::optional<R> reason;
        QStringList lines;
        try {
            lines = runTask(OcrService().recognizeText("/tmp/page.png")).lines;
        } catch (const OcrException &e) {
            reason = e.reason;
        }
        // Must happen before the loop ends: the check after it relies on no handler being
        // registered for the channel.
        ChannelRegistry::instance().removeMethodHandler(OcrService::kChannel);
        EXPECT_EQ(reason, c.reason);
        if (!c.reason) EXPECT_EQ(lines, (QStringList{"QUARTERLY", "BUDGET"}));
    }
    try {
        // With the channel empty, the service must report an unavailable engine and not a failed
        // recognition.
        runTask(OcrService().recognizeText("/tmp/page.png"));
        ADD_FAILURE() << "no handler, yet an answer";
    } catch (const OcrException &e) {
        EXPECT_EQ(e.reason, R::ocrUnavailable);
    }
}
