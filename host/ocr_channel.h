#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

class AsyncEvent;

// The native side of "com.rozi.ocr": "recognizeText" {"path"} → {"lines", "engine": "tesseract",
// "elapsedMs"}. Each image is recognised in a child process of its own (RoziExtractionWorker
// --ocr=<path>), one at a time, and killed when it takes longer than the limit on the App's clock,
// so a hostile image can neither crash the host nor hold the channel. Errors are platform errors
// "unsupported_format", "decode_failed", "ocr_unavailable" or "ocr_failed".
class OcrChannel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLimit{120'000};

    // `program` runs as `program arguments... --ocr=<path>`.
    explicit OcrChannel(QString program, QStringList arguments = {}, QObject *parent = nullptr);
    // Serves the channel until this object is gone.
    void registerHandler();

    QCoro::Task<QVariant> recognizeText(QVariant argument);

    // The worker's reply on its standard output: {"lines": [text...]} gives the texts (other
    // entries skipped); {"error": code, "message": text} throws PlatformException(code, message);
    // anything else throws PlatformException "ocr_failed".
    static QVariantList linesOfReply(const QByteArray &reply);

private:
    QCoro::Task<QVariant> run(QString path);

    QString program_;
    QStringList arguments_;
    std::shared_ptr<AsyncEvent> tail_;
};
