// The store on the indexing queue's road with a real extraction worker: a Word document attached to
// a session becomes a ready attachment whose chunks carry the document's headings as locators, and
// a second run resumes without duplicating a chunk.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_staging.h"
#include "support/indexing_queue_twin.h"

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
