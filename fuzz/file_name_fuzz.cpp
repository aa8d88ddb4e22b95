// A title from outside (a meeting tool's, a shared session's) made into a file name: the name is
// never empty, fits its byte bound, holds no character a file system refuses, ends in neither a
// dot nor a blank, is no reserved device name and is whole UTF-8. The first byte picks the bound
// (the default one, or 8 to 263 bytes).
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/files/file_delivery_service.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t pick = in.byte();
    const std::string_view rest = in.rest();
    const QString title = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const int bound = pick == 0 ? 180 : 8 + pick;
    const QString name = pick == 0 ? FileDeliveryService::sanitizeFilename(title) : FileDeliveryService::sanitizeFilename(title, bound);

    const QByteArray utf8 = name.toUtf8();
    if (name.isEmpty() || utf8.size() > bound) __builtin_trap();
    if (QString::fromUtf8(utf8) != name) __builtin_trap();
    for (const char32_t c : name.toUcs4()) {
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) __builtin_trap();
        if (c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' || c == U'|' || c == U'?' || c == U'*')
            __builtin_trap();
    }
    if (name.endsWith(u'.') || name.endsWith(u' ')) __builtin_trap();
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?\\z"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    if (reserved.match(name).hasMatch()) __builtin_trap();
    return 0;
}
