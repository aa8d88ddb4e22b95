#pragma once

// The indexing queue's document reader and neighbours, scripted with the old member names: each
// answer a test sets; an unset one answers as a missing neighbour does (no store, no run tokens,
// nobody signed in, nothing cancelled or followed, time zero), and a read that must have an answer
// fails.
#include "features/attachments/attachment_indexing_queue.h"

#include <functional>
#include <memory>

struct IndexingReaderTwin final : AttachmentIndexingQueue::Reader {
    struct Script {
        std::function<QCoro::Task<ExtractionOpenResult>(QString path, QString mime)> open;
        std::function<QCoro::Task<UnitBatch>(qint64 index)> next;
        std::function<QCoro::Task<void>()> close;
        std::function<void()> cancel;
        operator std::shared_ptr<AttachmentIndexingQueue::Reader>() const { return std::make_shared<IndexingReaderTwin>(*this); }
    };
    explicit IndexingReaderTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<ExtractionOpenResult> open(QString path, QString mime) override { return s.open(std::move(path), std::move(mime)); }
    QCoro::Task<UnitBatch> next(qint64 index) override { return s.next(index); }
    QCoro::Task<void> close() override { return s.close(); }
    void cancel() override {
        if (s.cancel) s.cancel();
    }

    Script s;
};

struct IndexingNeighboursTwin final : AttachmentIndexingQueue::Neighbours {
    struct Script {
        std::function<AttachmentStore *()> store;
        std::function<AttachmentRunTokens *()> runTokens;
        std::function<QString()> currentUid;
        std::function<QCoro::Task<OcrResult>(QString path)> recognize;
        std::function<QCoro::Task<QString>()> root;
        std::function<QCoro::Task<void>(QString path)> release;
        std::function<qint64()> nowMs;
        std::function<void()> wakeEmbeddings;
        operator std::shared_ptr<AttachmentIndexingQueue::Neighbours>() const { return std::make_shared<IndexingNeighboursTwin>(*this); }
    };
    explicit IndexingNeighboursTwin(Script script) : s(std::move(script)) {}

    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    AttachmentRunTokens *runTokens() const override { return s.runTokens ? s.runTokens() : nullptr; }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<OcrResult> recognize(QString path) override { return s.recognize(std::move(path)); }
    QCoro::Task<QString> root() override { return s.root(); }
    QCoro::Task<void> release(QString path) override { return s.release(std::move(path)); }
    qint64 nowMs() const override { return s.nowMs ? s.nowMs() : 0; }
    void chunksCommitted() override {
        if (s.wakeEmbeddings) s.wakeEmbeddings();
    }

    Script s;
};
