// A stored or synced attachment path and an id: resolveOriginal over arbitrary path bytes under a
// fixed root that holds one original and a link leading out, and the single-segment check of ids.
// A path resolves only to a file inside the root; a segment is accepted only when it is one safe
// file name.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/attachment_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

struct Root {
    QTemporaryDir dir;
    QString root;
    Root() {
        root = dir.filePath("attachments");
        QDir().mkpath(root + "/u1");
        QFile original(root + "/u1/a.pdf");
        if (original.open(QIODevice::WriteOnly)) original.write("x");
        QFile outside(dir.filePath("outside.txt"));
        if (outside.open(QIODevice::WriteOnly)) outside.write("x");
        QFile::link(dir.filePath("outside.txt"), root + "/u1/link.pdf");
        QFile::link(dir.path(), root + "/escape");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static Root fixture;
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const std::optional<QString> resolved = IoAttachmentFiles::resolveOriginal(text, fixture.root);
    if (resolved) {
        if (!resolved->startsWith(fixture.root + QLatin1Char('/'))) throw std::logic_error("a path resolved outside the root");
        if (!QFileInfo(*resolved).canonicalFilePath().startsWith(QFileInfo(fixture.root).canonicalFilePath() + QLatin1Char('/')))
            throw std::logic_error("a path resolved through a link out of the root");
    }
    try {
        IoAttachmentFiles::validateSegment(text);
        if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) || text == QLatin1String("..") || text.isEmpty())
            throw std::logic_error("an unsafe segment was accepted");
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
