// The store on the indexing queue's road with a real extraction worker: a Word document attached to
// a session becomes a ready attachment whose chunks carry the document's headings as locators, and
// a second run resumes without duplicating a chunk.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "support/indexing_queue_twin.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

const QString kOfficer = QStringLiteral(ROZI_EXTRACTION_CORPUS "/usr/lib/R/site-library/officer/doc_examples/example.docx");
const QString kDocxMime = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

struct WorkerStoreFixture : AttachmentStoreFixture {
    AttachmentStaging staging{[](QString) -> QCoro::Task<void> { co_return; }};
    std::unique_ptr<ExtractionWorker> worker;
    IndexingQueueTwin queue;

    WorkerStoreFixture() {
        staging.setStagingRoot(dir.filePath(".staging"));
        ExtractionWorker::Options options;
        options.program = QStringLiteral(ROZI_TEST_WORKER);
        options.arguments = {QStringLiteral("--factory=document")};
        options.createDir = [this]() { return staging.createDir(); };
        options.releaseDir = [this](QString path) { return staging.release(path); };
        worker = std::make_unique<ExtractionWorker>(std::move(options));
        queue.store = store.get();
        queue.worker = worker.get();
        addSession("u1", "s1");
    }
};

}  // namespace

TEST(AttachmentStoreWithWorker, AWordDocumentBecomesReadyWithItsHeadingsAsLocators) {
    if (!QFile::exists(kOfficer)) GTEST_SKIP() << "corpus not set up";
    WorkerStoreFixture f;
    ContextAttachment a = f.attachment("doc1");
    a.mimeType = kDocxMime;
    a.localPath = kOfficer;
    ASSERT_EQ(runTask(f.store->insertNew(a)), AttachmentInsertResult::inserted);
    ASSERT_TRUE(runTask(f.queue.run("u1", "doc1")));
    const ContextAttachment row = *f.row("doc1");
    EXPECT_EQ(row.status, AttachmentStatus::ready);
    EXPECT_EQ(row.progressDone, row.progressTotal);
    EXPECT_TRUE(row.dirty);
    const QList<AttachmentChunk> chunks = runTask(f.store->chunksFor("u1", {"doc1"}));
    ASSERT_FALSE(chunks.isEmpty());
    QStringList locators;
    for (const AttachmentChunk &c : chunks) locators << c.locator;
    EXPECT_TRUE(locators.contains("Title 1")) << locators.join(", ").toStdString();
    EXPECT_TRUE(locators.contains("Title 2"));

    runTask(f.store->ensureFtsReadyForTesting());
    const auto found = runTask(f.store->ftsCandidates("u1", {"doc1"}, {"title"}));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->isEmpty());

    // Nothing more happens for a ready row: the run is not taken again.
    EXPECT_FALSE(runTask(f.queue.run("u1", "doc1")));
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"doc1"})), chunks);
}

// The App's indexing queue over the real worker: a document copied into the attachment root is
// read unit by unit to "ready", and a photo without a text recognition engine on the host ends
// "failed" with the reason "ocr_unavailable".
TEST(AttachmentStoreWithWorker, TheIndexingQueueReadsADocumentAndSaysWhenNoOcrEngineIsThere) {
    if (!QFile::exists(kOfficer)) GTEST_SKIP() << "corpus not set up";
    WorkerStoreFixture f;
    AttachmentRunState runState;
    const QString root = f.dir.filePath("attachments");
    QDir().mkpath(root + "/u1");
    ASSERT_TRUE(QFile::copy(kOfficer, root + "/u1/doc1.docx"));
    QFile photo(root + "/u1/photo1.png");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("\x89PNG\r\n\x1a\n");
    photo.close();
    ContextAttachment doc = f.attachment("doc1");
    doc.mimeType = kDocxMime;
    doc.localPath = "u1/doc1.docx";
    ContextAttachment image = f.attachment("photo1", "s1", AttachmentParentKind::session, "other");
    image.mimeType = "image/png";
    image.localPath = "u1/photo1.png";
    ASSERT_EQ(runTask(f.store->insertNew(doc)), AttachmentInsertResult::inserted);
    ASSERT_EQ(runTask(f.store->insertNew(image)), AttachmentInsertResult::inserted);

    AttachmentIndexingQueue::Environment e;
    e.store = [&f] { return f.store.get(); };
    e.runTokens = [&runState]() -> AttachmentRunTokens * { return &runState; };
    e.currentUid = [] { return QStringLiteral("u1"); };
    e.recognize = [](QString path) -> QCoro::Task<OcrResult> {
        OcrService ocr;  // no host handler in this test: no engine
        QCoro::Task<OcrResult> recognizing = ocr.recognizeText(path);
        co_return co_await std::move(recognizing);
    };
    e.root = [root]() -> QCoro::Task<QString> { co_return root; };
    e.release = [&f](QString path) { return f.staging.release(path); };
    e.nowMs = [&f] { return f.clock; };
    AttachmentIndexingQueue queue(AttachmentIndexingQueue::workerReader(f.worker.get()), std::move(e));
    runTask(queue.resumePending("u1"));

    const ContextAttachment row = *f.row("doc1");
    EXPECT_EQ(row.status, AttachmentStatus::ready);
    EXPECT_GT(row.progressTotal, 0);
    EXPECT_EQ(row.progressDone, row.progressTotal);
    EXPECT_FALSE(runTask(f.store->chunksFor("u1", {"doc1"})).isEmpty());
    const ContextAttachment failed = *f.row("photo1");
    EXPECT_EQ(failed.status, AttachmentStatus::failed);
    EXPECT_EQ(failed.failureReason, AttachmentFailureReason::ocrUnavailable);
}
