#pragma once

#include <QString>
#include <QStringList>

// Text recognition of one image file with Tesseract, as the worker's "--ocr" mode runs it.
struct OcrOutcome {
    QStringList lines;
    // Empty on success, else "unsupported_format", "decode_failed", "ocr_unavailable" or "ocr_failed".
    QString error;
    QString message;
};

// The image formats are told by their first bytes: PNG, JPEG, GIF, BMP, TIFF and WebP are read;
// HEIC/HEIF and anything unknown are unsupported.
OcrOutcome recognizeImageFile(const QString &path);

// The "--ocr=<path>" mode: one JSON object on stdout ({"lines": [...]} or {"error", "message"}).
int ocrMain(const QString &path);
