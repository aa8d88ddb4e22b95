#pragma once

// The editors' session writer: records every write, can fail the next writes or hold them open
// until the test releases them, and answers the stored transcript it was given.

#include "features/transcripts/session_edit_writer.h"
#include "runtime/async_event.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace rozi::test {

class SessionEditWriterTwin final : public SessionEditWriter {
public:
    struct NotesWrite {
        QVariant sessionId;
        QString notes;
    };
    struct TranscriptWrite {
        QVariant sessionId;
        TranscriptEditWrite write;
    };

    struct TextWrite {
        QVariant sessionId;
        TextField field;
        QString text;
    };

    QList<NotesWrite> notes;
    QList<TranscriptWrite> transcripts;
    QList<TextWrite> texts;
    int failures = 0;  // the next this many writes throw
    std::shared_ptr<AsyncEvent> hold;
    QString stored;
    bool keepStored = false;  // a transcript write leaves `stored` as it was (another writer won)
    bool storedUnreadable = false;
    QString uid = QStringLiteral("u1");  // the signed-in account

    QCoro::Task<void> writeNotes(QVariant sessionId, QString text) override {
        auto gate = hold;
        if (gate) co_await *gate;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("disk I/O error");
        }
        notes.append({sessionId, text});
    }
    QCoro::Task<void> writeTranscript(QVariant sessionId, TranscriptEditWrite write) override {
        auto gate = hold;
        if (gate) co_await *gate;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("disk I/O error");
        }
        if (!keepStored) stored = write.transcript;
        transcripts.append({sessionId, std::move(write)});
    }
    QCoro::Task<void> writeText(QVariant sessionId, TextField field, QString text) override {
        auto gate = hold;
        if (gate) co_await *gate;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("disk I/O error");
        }
        texts.append({sessionId, field, text});
    }
    QString signedInUid() const override { return uid; }
    QCoro::Task<QString> storedTranscript(qint64) override {
        if (storedUnreadable) throw std::runtime_error("Session not found");
        co_return stored;
    }
};

}  // namespace rozi::test
