// What both office fuzz targets check of one extraction session: open counts or refuses with an
// extraction failure; every unit then reaches its end within the batch limit, OCR requests name
// files in the scratch directory, and close leaves no scratch directory behind.
#pragma once

#include "features/attachments/extraction/extraction_limits.h"
#include "features/attachments/extraction/extraction_types.h"
#include "features/attachments/extraction/scratch_store.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

namespace rozi_fuzz {

// A small grey PNG that the packages embed, so the readers' picture paths run too.
inline const QByteArray &officePicture() {
    static const QByteArray png = [] {
        QImage image(240, 120, QImage::Format_Grayscale8);
        image.fill(200);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return out;
    }();
    return png;
}

template <typename Session>
void walkOfficeSession(const QString &path, const QString &scratch) {
    QDir().mkpath(scratch);
    ExtractionLimits limits;
    limits.zipMaxDocumentBytes = 64 << 20;
    Session session(path, StagedDir(scratch, [](const QString &p) { removeDirectoryTree(p); }), limits);
    CancelToken token;
    try {
        const ExtractionOpenResult opened = session.open(token);
        for (qint64 unit = 0; unit < opened.count; ++unit) {
            for (;;) {
                const UnitBatch batch = session.next(unit, token);
                if (std::holds_alternative<UnitEnd>(batch)) break;
                if (const auto *request = std::get_if<OcrRequest>(&batch)) {
                    if (!request->path.startsWith(scratch + QLatin1Char('/')) || !QFile::exists(request->path))
                        __builtin_trap();
                    continue;
                }
                qsizetype units = 0;
                for (const ExtractedPassage &p : std::get<PassageBatch>(batch).passages()) units += p.text.size();
                if (units > kMaxBatchCodeUnits) __builtin_trap();
            }
        }
    } catch (const ExtractionException &) {
    }
    session.close();
    if (QDir(scratch).exists()) __builtin_trap();
}

}  // namespace rozi_fuzz
