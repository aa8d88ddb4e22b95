// A ZIP archive as an office document arrives: the input is the file. Listing must succeed or fail
// with an extraction failure; every listed entry then streams or fails the same way, never emits
// more than its declared size, and together the entries stay inside the document's inflate budget.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/zip_reader.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.zip"));
    {
        QFile out(input);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // Small limits, so bombs are judged without inflating gigabytes.
    ExtractionLimits limits;
    limits.zipMaxEntries = 64;
    limits.zipLargeEntryBytes = 64 * 1024;
    limits.zipMaxDocumentBytes = 4 << 20;
    IoByteSource source(input);
    CancelToken token;
    try {
        const BoundedZip zip = BoundedZip::openSource(source, limits);
        if (qint64(zip.parts.size()) > limits.zipMaxEntries) __builtin_trap();
        IoRawInflater inflater(limits);
        qint64 inflated = 0;
        for (const ZipPart &part : zip.parts) {
            ZipEntryStream entry(source, part, inflater, token);
            qint64 total = 0;
            try {
                while (auto chunk = entry.next()) {
                    total += chunk->size();
                    if (total > part.uncompressedSize) __builtin_trap();
                }
                if (total != part.uncompressedSize) __builtin_trap();
            } catch (const ExtractionException &e) {
                if (!e.fatal()) __builtin_trap();
            }
            inflated += total;
            if (inflated > limits.zipMaxDocumentBytes) __builtin_trap();
        }
    } catch (const ExtractionException &e) {
        if (!e.fatal()) __builtin_trap();
    }
    source.close();
    return 0;
}
