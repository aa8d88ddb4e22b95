#include "ocr_recognizer.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <nlohmann/json.hpp>

#include <tesseract/baseapi.h>

#include <cstdio>
#include <memory>

namespace {

enum class Format { readable, heif, unknown };

Format formatOf(const QByteArray &head) {
    auto starts = [&](const char *magic, int n, int at = 0) { return head.size() >= at + n && head.mid(at, n) == QByteArray(magic, n); };
    if (starts("\x89PNG\r\n\x1a\n", 8) || starts("\xFF\xD8\xFF", 3) || starts("GIF8", 4) || starts("BM", 2) ||
        starts("II*\0", 4) || starts("MM\0*", 4) || (starts("RIFF", 4) && starts("WEBP", 4, 8)))
        return Format::readable;
    if (starts("ftyp", 4, 4)) return Format::heif;  // ISO media: HEIC, HEIF, AVIF
    return Format::unknown;
}

OcrOutcome failure(const char *code, const QString &message) { return OcrOutcome{{}, QString::fromLatin1(code), message}; }

}  // namespace

OcrOutcome recognizeImageFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return failure("decode_failed", QStringLiteral("Cannot read the image"));
    const Format format = formatOf(file.read(16));
    file.close();
    if (format != Format::readable) return failure("unsupported_format", QStringLiteral("Unsupported image format"));

    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return failure("decode_failed", reader.errorString());
    image = image.convertToFormat(QImage::Format_Grayscale8);

    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng") != 0) return failure("ocr_unavailable", QStringLiteral("No English language data"));
    api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    api->SetSourceResolution(200);
    std::unique_ptr<char[]> text(api->GetUTF8Text());
    api->End();
    if (!text) return failure("ocr_failed", QStringLiteral("Recognition failed"));
    OcrOutcome out;
    for (const QString &line : QString::fromUtf8(text.get()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) out.lines.append(trimmed);
    }
    return out;
}

int ocrMain(const QString &path) {
    const OcrOutcome outcome = recognizeImageFile(path);
    nlohmann::json reply;
    if (outcome.error.isEmpty()) {
        reply["lines"] = nlohmann::json::array();
        for (const QString &line : outcome.lines) reply["lines"].push_back(line.toStdString());
    } else {
        reply["error"] = outcome.error.toStdString();
        reply["message"] = outcome.message.toStdString();
    }
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}
