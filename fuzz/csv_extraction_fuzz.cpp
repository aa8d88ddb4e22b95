// The CSV session over an attached file: the input is the file. Open must count or refuse with
// an extraction failure; every unit then reaches its end, no passage weighs over the table budget,
// no batch breaks its limit, and close leaves no scratch directory behind.
#include "support/quiet_qt.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/text_extractor_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.csv"));
    const QString scratch = folder.filePath(QStringLiteral("extract-fuzz"));
    {
        QFile out(input);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QDir().mkpath(scratch);
    CsvExtractionSession session(input, StagedDir(scratch, [](const QString &path) { removeDirectoryTree(path); }));
    CancelToken token;
    try {
        const ExtractionOpenResult opened = session.open(token);
        for (qint64 unit = 0; unit < opened.count; ++unit) {
            for (;;) {
                const UnitBatch batch = session.next(unit, token);
                if (std::holds_alternative<UnitEnd>(batch)) break;
                const auto &passages = std::get<PassageBatch>(batch).passages();
                if (passages.size() != 1 || AttachmentChunker::weight(passages[0].text) > 1440) __builtin_trap();
            }
        }
    } catch (const ExtractionException &) {
    }
    session.close();
    if (QDir(scratch).exists()) __builtin_trap();
    return 0;
}
