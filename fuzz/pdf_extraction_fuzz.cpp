// A PDF opened through the PDF layer as the extraction worker does: the input is the attached
// file. Open gives pages or an extraction failure; every page then reaches its end, failing at
// most that page; close leaves no scratch directory behind.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/pdf_extraction_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.pdf"));
    const QString scratch = folder.filePath(QStringLiteral("extract-fuzz"));
    {
        QFile out(input);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QDir().mkpath(scratch);
    PdfExtractionSession session(input, StagedDir(scratch, [](const QString &path) { removeDirectoryTree(path); }));
    CancelToken token;
    try {
        const qint64 pages = std::min<qint64>(session.open(token).count, 4);
        for (qint64 page = 0; page < pages; ++page) {
            try {
                for (int step = 0;; ++step) {
                    if (step > 1000) __builtin_trap();
                    if (std::holds_alternative<UnitEnd>(session.next(page, token))) break;
                }
            } catch (const ExtractionException &e) {
                if (e.fatal()) __builtin_trap();
            }
        }
    } catch (const ExtractionException &) {
    }
    session.close();
    if (QDir(scratch).exists()) __builtin_trap();
    return 0;
}
