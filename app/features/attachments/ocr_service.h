#pragma once

#include "features/attachments/attachment_failure_reason.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

#include <qcoro/qcorotask.h>

struct OcrResult {
    QStringList lines;  // the recognised lines in the host's order
};

// Why an image could not be recognised.
class OcrException : public std::runtime_error {
public:
    explicit OcrException(AttachmentFailureReason reason) : std::runtime_error("OCR failed"), reason(reason) {}
    AttachmentFailureReason reason;
};

// The client of the host's text recognition, "com.rozi.ocr" "recognizeText" {"path"} →
// {"lines", "engine", "elapsedMs"}. Host codes "unsupported_format", "decode_failed" and
// "ocr_unavailable" keep their reason, every other code is ocrFailed, and a host without the
// channel is ocrUnavailable; a reply of the wrong shape is ocrFailed.
class OcrService {
public:
    static const QString kChannel;
    QCoro::Task<OcrResult> recognizeText(QString path);
    // The reply's lines; OcrException(ocrFailed) without a list of texts under "lines", a text
    // under "engine" and a whole number under "elapsedMs".
    static OcrResult resultOfReply(const QVariant &reply);
};
