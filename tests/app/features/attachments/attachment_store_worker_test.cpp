// The App's indexing queue with a real extraction worker: a Word document attached to a session
// becomes a ready attachment whose chunks carry the document's headings as locators, and a second
// run of a ready row changes nothing.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/ocr_service.h"
#include "support/attachment_indexing_queue_twin.h"
#include "support/attachment_staging_twin.h"
#include "support/extraction_worker_twin.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

const QString kOfficer = QStringLiteral(ROZI_EXTRACTION_CORPUS "/usr/lib/R/site-library/officer/doc_examples/example.docx");
const QString kDocxMime = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

// The App's indexing queue over a real extraction worker, its originals under `root`.
struct WorkerStoreFixture : AttachmentStoreFixture {
    AttachmentStaging staging{UserErasureTwin::Script{}};
    std::unique_ptr<ExtractionWorker> worker;
    AttachmentRunState runState;
    QString root = dir.filePath("attachments");
    std::unique_ptr<AttachmentIndexingQueue> queue;

    WorkerStoreFixture() {
        staging.setStagingRoot(dir.filePath(".staging"));
        ExtractionWorkerOptions options;
        options.program = QStringLiteral(ROZI_TEST_WORKER);
        options.arguments = {QStringLiteral("--factory=document")};
        options.createDir = [this]() { return staging.createDir(); };
        options.releaseDir = [this](QString path) { return staging.release(path); };
        worker = std::make_unique<ExtractionWorker>(std::move(options));
        addSession("u1", "s1");
        QDir().mkpath(root + "/u1");

        IndexingNeighboursTwin::Script e;
        e.store = [this] { return store.get(); };
        e.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        e.currentUid = [] { return QStringLiteral("u1"); };
        e.recognize = [](QString path) -> QCoro::Task<OcrResult> {
            OcrService ocr;  // no host handler in these tests: no engine
            QCoro::Task<OcrResult> recognizing = ocr.recognizeText(path);
            co_return co_await std::move(recognizing);
        };
        e.root = [this]() -> QCoro::Task<QString> {
            const QString copy = root;  // co_return of the member would move it out
            co_return copy;
        };
        e.release = [this](QString path) { return staging.release(path); };
        e.nowMs = [this] { return clock; };
        queue = std::make_unique<AttachmentIndexingQueue>(AttachmentIndexingQueue::workerReader(worker.get()), std::move(e));
    }

    // A Word document stored under the root as the original of `id`.
    void addDocument(const QString &id) {
        ASSERT_TRUE(QFile::copy(kOfficer, root + "/u1/" + id + ".docx"));
        ContextAttachment doc = attachment(id);
        doc.mimeType = kDocxMime;
        doc.localPath = "u1/" + id + ".docx";
        ASSERT_EQ(runTask(store->insertNew(doc)), AttachmentInsertResult::inserted);
    }
};

}  // namespace

TEST(AttachmentStoreWithWorker, AWordDocumentBecomesReadyWithItsHeadingsAsLocators) {
    if (!QFile::exists(kOfficer)) GTEST_SKIP() << "corpus not set up";
    WorkerStoreFixture f;
    f.addDocument("doc1");
    runTask(f.queue->enqueue("u1", "doc1", false));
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
    runTask(f.queue->enqueue("u1", "doc1", false));
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"doc1"})), chunks);
    EXPECT_EQ(f.row("doc1")->updatedAt, row.updatedAt);
}

// The App's indexing queue over the real worker: a document copied into the attachment root is
// read unit by unit to "ready", and a photo without a text recognition engine on the host ends
// "failed" with the reason "ocr_unavailable".
TEST(AttachmentStoreWithWorker, TheIndexingQueueReadsADocumentAndSaysWhenNoOcrEngineIsThere) {
    if (!QFile::exists(kOfficer)) GTEST_SKIP() << "corpus not set up";
    WorkerStoreFixture f;
    f.addDocument("doc1");
    QFile photo(f.root + "/u1/photo1.png");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("\x89PNG\r\n\x1a\n");
    photo.close();
    ContextAttachment image = f.attachment("photo1", "s1", AttachmentParentKind::session, "other");
    image.mimeType = "image/png";
    image.localPath = "u1/photo1.png";
    ASSERT_EQ(runTask(f.store->insertNew(image)), AttachmentInsertResult::inserted);
    runTask(f.queue->resumePending("u1"));

    const ContextAttachment row = *f.row("doc1");
    EXPECT_EQ(row.status, AttachmentStatus::ready);
    EXPECT_GT(row.progressTotal, 0);
    EXPECT_EQ(row.progressDone, row.progressTotal);
    EXPECT_FALSE(runTask(f.store->chunksFor("u1", {"doc1"})).isEmpty());
    const ContextAttachment failed = *f.row("photo1");
    EXPECT_EQ(failed.status, AttachmentStatus::failed);
    EXPECT_EQ(failed.failureReason, AttachmentFailureReason::ocrUnavailable);
}
