// A picture inside an office document, sized from its header: the input is the picture file. The
// reader gives a size or nothing and never fails on the bytes themselves.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/ooxml_package.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    NativeScratchStore store(folder.path(), [] {});
    const QString path = folder.filePath(QStringLiteral("picture-0"));
    store.writeBytes(path, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    CancelToken token;
    try {
        if (const auto sized = pictureSize(path, store, token); sized && (sized->width() < 0 || sized->height() < 0))
            __builtin_trap();
    } catch (const ExtractionException &) {
        __builtin_trap();  // the file exists: header bytes alone must never fail
    }
    return 0;
}
