/*
 * Takes one document from its stored row to a finished extraction, with the test supplying the
 * store and the worker. The store holds the progress, so the row is read twice: first for the
 * file's path and type, then after beginExtraction for the unit to start at. Worker failures
 * arrive as exceptions and are turned into reasons the store records, while a false from the store
 * ends the work early.
 */
#pragma once

// The indexing queue's road through the attachment store, until the queue itself is built: mark
// the row extracting, open the document in the extraction worker, begin (or resume) the
// extraction, then unit by unit chunk each passage, append every 500 chunks and at the end of each
// batch, and commit the unit; a non-fatal failure commits the unit with its reason, a fatal one or
// the last unit finishes the document. OCR requests are answered as "OCR unavailable".
#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/extraction/extraction_worker.h"

#include <qcoro/qcorotask.h>

namespace rozi::test {

struct IndexingQueueTwin {
    // Both pointers are borrowed and must be set before run, which uses them without a null check.
    AttachmentStore *store = nullptr;
    ExtractionWorker *worker = nullptr;
    // A constant clock by default, so every time handed to the store is the same and results are
    // repeatable.
    std::function<qint64()> now = [] { return qint64(2'000'000); };
    // Passed along with each append and commit; a test replaces it to act out a run that has been
    // superseded.
    std::function<bool()> isCurrent = [] { return true; };

    // Runs the whole document; answers whether it reached finishExtraction.
    QCoro::Task<bool> run(QString uid, QString id) {
        QCoro::Task<bool> marking = store->markExtracting(uid, id, now());
        if (!co_await std::move(marking)) co_return false;
        QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, id);
        const std::optional<ContextAttachment> row = co_await std::move(reading);
        if (!row || !row->localPath) co_return false;
        ExtractionOpenResult opened;
        // Keeps the reason past the handler, because C++ does not allow co_await inside a catch
        // block and finishExtraction has to be awaited.
        std::optional<AttachmentFailureReason> openFailure;
        try {
            QCoro::Task<ExtractionOpenResult> opening = worker->open(*row->localPath, row->mimeType);
            opened = co_await std::move(opening);
        } catch (const ExtractionException &e) {
            openFailure = e.reason();
        }
        if (openFailure) {
            QCoro::Task<bool> finishing = store->finishExtraction(uid, id, now(), openFailure);
            co_return co_await std::move(finishing);
        }
        bool finished = false;
        std::optional<AttachmentFailureReason> fatal;
        QCoro::Task<bool> beginning = store->beginExtraction(uid, id, now(), opened.count);
        // When the store refuses to begin, the units and finishExtraction are skipped, yet the
        // worker is still closed and the answer is false.
        if (co_await std::move(beginning)) {
            QCoro::Task<std::optional<ContextAttachment>> again = store->get(uid, id);
            const std::optional<ContextAttachment> started = co_await std::move(again);
            // Resumes after the units already done: with a count of 5 and progressDone of 2, it
            // runs units 2, 3 and 4. If the row has gone, the start equals the count and no unit
            // runs.
            for (qint64 unit = started ? started->progressDone : opened.count; unit < opened.count && !fatal; ++unit) {
                QList<AttachmentChunk> pending;
                std::optional<AttachmentFailureReason> unitFailure;
                // Once an append is refused this stays false for the unit, though later chunks are
                // still sent until the worker reports the unit's end.
                bool written = true;
                try {
                    for (;;) {
                        QCoro::Task<UnitBatch> nexting = worker->next(unit);
                        const UnitBatch batch = co_await std::move(nexting);
                        if (std::holds_alternative<UnitEnd>(batch)) break;
                        if (const auto *ocr = std::get_if<OcrRequest>(&batch)) {
                            Q_UNUSED(ocr);
                            // Only notes the reason and asks for the next batch, so text passages
                            // that follow in the same unit are still stored.
                            unitFailure = AttachmentFailureReason::ocrUnavailable;
                            continue;
                        }
                        for (const ExtractedPassage &p : std::get<PassageBatch>(batch).passages()) {
                            for (const AttachmentChunker::Chunk &c : AttachmentChunker::chunk(p.text, p.locator)) {
                                pending.push_back(AttachmentChunk{uid, id, 0, ChunkSource::text, c.locator, c.text});
                                // A batch giving 1,200 chunks is written as 500, 500 and then the
                                // remaining 200 after the loops; one giving exactly 1,000 leaves
                                // nothing over and causes no empty append.
                                if (pending.size() == 500) {
                                    QCoro::Task<bool> appending = store->appendUnitChunks(uid, id, pending, isCurrent, unit);
                                    const bool appended = co_await std::move(appending);
                                    written = written && appended;
                                    pending.clear();
                                }
                            }
                        }
                        if (!pending.isEmpty()) {
                            QCoro::Task<bool> appending = store->appendUnitChunks(uid, id, pending, isCurrent, unit);
                            const bool appended = co_await std::move(appending);
                            written = written && appended;
                            pending.clear();
                        }
                    }
                } catch (const ExtractionException &e) {
                    // A fatal reason ends the document, while any other stays with this unit and
                    // the loop moves on after committing it.
                    if (e.fatal()) fatal = e.reason();
                    else unitFailure = e.reason();
                }
                // Checked before commitUnit, so a unit with a refused append or a fatal failure is
                // not committed. Both breaks still lead to finishExtraction below.
                if (!written) break;
                if (fatal) break;
                QCoro::Task<bool> committing = store->commitUnit(uid, id, now(), isCurrent, unitFailure, unit);
                if (!co_await std::move(committing)) break;
            }
            // `fatal` is empty unless a fatal failure stopped the loop, so the store can tell the
            // two endings apart.
            QCoro::Task<bool> finishing = store->finishExtraction(uid, id, now(), fatal);
            finished = co_await std::move(finishing);
        }
        QCoro::Task<void> closing = worker->close();
        co_await std::move(closing);
        co_return finished;
    }
};

}  // namespace rozi::test
