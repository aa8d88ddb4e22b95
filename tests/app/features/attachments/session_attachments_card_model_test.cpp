// The session attachments card's texts: each row's detail line by kind, status and failure, who
// may retry, and the summary after an add.
#include "features/attachments/attachment_service.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/session_attachments_card_model.h"

#include <gtest/gtest.h>

namespace {

// Builds an attachment with a fixed id and device name. The defaults mean no failure and no
// progress, so a case names just what its text depends on; `done` and `total` supply the page,
// slide or part counts.
ContextAttachment row(const QString &name, const QString &mime, AttachmentStatus status,
                      std::optional<AttachmentFailureReason> reason = std::nullopt, qint64 done = 0, qint64 total = 0) {
    ContextAttachment a;
    a.id = "a1";
    a.displayName = name;
    a.mimeType = mime;
    a.status = status;
    a.failureReason = reason;
    a.progressDone = done;
    a.progressTotal = total;
    // Appears in the line of a row whose file is not on this device, as in "File stays on Desk
    // Mac".
    a.originDeviceName = "Desk Mac";
    return a;
}

// The MIME type selects the unit word of the progress line: this type counts slides, the
// spreadsheet type below counts parts.
const QString kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
const QString kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace

TEST(SessionAttachmentsCard, FileRowsSayTypePagesAndStatus) {
    struct Case {
        ContextAttachment row;
        // The number of indexed chunks. Zero turns a ready file's line into "No text found in this
        // file", as for empty.txt.
        qint64 chunks;
        bool here;
        QString detail;
        bool error;
        bool retry;
    };
    // The type label follows the name's extension, so "notes" without one is a "File" although its
    // MIME type is plain text. A count of 12 out of 12 reads "12 pages" once ready, while 3 out of
    // 10 reads "3 of 10 slides" during reading. A partial file is no error but may be retried; an
    // unreadable document format is an error without a retry.
    const std::vector<Case> cases{
        {row("plan.pdf", "application/pdf", AttachmentStatus::ready, std::nullopt, 12, 12), 30, true, "PDF · 12 pages · Ready", false, false},
        {row("plan.pdf", "application/pdf", AttachmentStatus::partial, AttachmentFailureReason::ocrFailed, 3, 3), 4, true,
         "PDF · Ready, but some parts couldn't be indexed", false, true},
        {row("deck.pptx", kPptx, AttachmentStatus::extracting, std::nullopt, 3, 10), 0, true, "Indexing… 3 of 10 slides", false, false},
        {row("sheet.xlsx", kXlsx, AttachmentStatus::extracting, std::nullopt, 1, 4), 0, true, "Indexing… 1 of 4 parts", false, false},
        {row("notes", "text/plain", AttachmentStatus::ready), 1, true, "File · Ready", false, false},
        {row("empty.txt", "text/plain", AttachmentStatus::ready), 0, true, "TXT · No text found in this file", false, false},
        {row("gone.pdf", "application/pdf", AttachmentStatus::failed, AttachmentFailureReason::originalMissing), 0, true,
         "The file is no longer on this device.", true, true},
        {row("slow.pdf", "application/pdf", AttachmentStatus::failed, AttachmentFailureReason::ocrTimeout), 0, true,
         "Indexing this file took too long. Try again.", true, true},
        {row("Budget.numbers", "application/vnd.apple.numbers", AttachmentStatus::failed, AttachmentFailureReason::iworkNoPreview), 0, true,
         "Rozi can't read this Pages, Numbers or Keynote file. Export it as PDF, then add it again.", true, false},
        {row("other.pdf", "application/pdf", AttachmentStatus::failed, AttachmentFailureReason::decodeFailed), 0, false,
         "Couldn't read this file. It may be damaged. · File stays on Desk Mac", true, false},
        {row("queued.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", AttachmentStatus::queued), 0, true,
         "Indexing…", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.displayName.toStdString());
        const auto texts = SessionAttachmentsCardModel::fileRowTexts(c.row, c.chunks, c.here, true);
        EXPECT_EQ(texts.detail, c.detail);
        EXPECT_EQ(texts.isError, c.error);
        EXPECT_EQ(texts.canRetry, c.retry);
        // With the last argument false no row may offer a retry, including those that offer one
        // above, such as the partial PDF.
        EXPECT_FALSE(SessionAttachmentsCardModel::fileRowTexts(c.row, c.chunks, c.here, false).canRetry);
    }
}

// The name "scan" has no extension, so its label HEIC has to come from the MIME type, unlike the
// file rows. The second argument is the recognised text: when it is empty, the line says that none
// was found.
TEST(SessionAttachmentsCard, PhotoRowsSayWhereThePhotoIsAndWhatWasRead) {
    EXPECT_EQ(SessionAttachmentsCardModel::photoRowTexts(row("scan", "image/heic", AttachmentStatus::ready), "text", true, true).detail,
              "HEIC · Saved on this device");
    EXPECT_EQ(SessionAttachmentsCardModel::photoRowTexts(row("a.png", "image/png", AttachmentStatus::ready), "", false, true).detail,
              "PNG · No text found in this photo · Photo stays on Desk Mac");
    const auto failed = SessionAttachmentsCardModel::photoRowTexts(
        row("a.png", "image/png", AttachmentStatus::failed, AttachmentFailureReason::ocrTimeout), "", true, true);
    EXPECT_EQ(failed.detail, "Indexing this photo took too long. Try again.");
    EXPECT_TRUE(failed.isError);
    EXPECT_TRUE(failed.canRetry);

    // The delivery line: only for a ready photo stored here, by whether its text still waits.
    struct Delivery {
        AttachmentStatus status;
        bool dirty;
        bool here;
        const char *line;
    };
    // The dirty flag decides between the two texts, but just for a ready photo that is stored
    // here. The last three cases break one of these conditions each and must give an empty line.
    for (const Delivery &d : {Delivery{AttachmentStatus::ready, true, true, "Text waiting to sync"},
                              Delivery{AttachmentStatus::ready, false, true, "Text synced to your account"},
                              Delivery{AttachmentStatus::ready, false, false, ""},
                              Delivery{AttachmentStatus::extracting, true, true, ""},
                              Delivery{AttachmentStatus::failed, false, true, ""}}) {
        ContextAttachment photo = row("a.png", "image/png", d.status);
        photo.dirty = d.dirty;
        // The three values are streamed behind the check so that a failure names its case, as the
        // loop sets no trace.
        EXPECT_EQ(SessionAttachmentsCardModel::photoDelivery(photo, d.here), d.line) << int(d.status) << d.dirty << d.here;
    }
}
