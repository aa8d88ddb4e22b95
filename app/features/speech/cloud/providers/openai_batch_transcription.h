#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// OpenAI's whole-file transcription over "/v1/audio/transcriptions": the file normalized to WAV,
// sent whole or, when too large, in pieces whose transcripts are joined; each request tried up to
// three times on transient failures.
class OpenAIBatchTranscription : public QObject {
    Q_OBJECT
public:
    // The settings of one file's transcription.
    struct Settings {
        QString apiKey;
        QString model;         // the batch model
        QString languageMode;  // "meeting_language" sends the meeting's language
    };

    explicit OpenAIBatchTranscription(QObject *parent = nullptr) : QObject(parent) {}

    QCoro::Task<QString> transcribe(Settings settings, std::function<void(double)> onProgress, QString inputPath,
                                    QString workDirectory);

private:
    QCoro::Task<QString> processSingleChunk(Settings settings, QString path, std::function<void(double)> onProgress,
                                            double end, double start);
    QCoro::Task<QString> processLargeFileInChunks(Settings settings, QString path, std::function<void(double)> onProgress,
                                                  QString workDirectory);
};
