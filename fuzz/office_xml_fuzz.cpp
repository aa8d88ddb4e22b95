// One XML part of an office document: the input's first byte picks the chunk size the bytes
// arrive in, the rest is the part. The reader must finish or fail with an extraction failure;
// every start it yields has its end, nesting never passes the limit, and relationship targets
// either resolve inside the package or are refused.
#include "support/quiet_qt.h"

#include "features/attachments/extraction/ooxml_package.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    if (size == 0) return 0;
    const qsizetype chunk = 1 + qsizetype(data[0]) * 97;
    const QByteArray xml(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    auto at = std::make_shared<qsizetype>(0);
    CancelToken token;
    XmlEventReader reader(
        [xml, chunk, at]() -> std::optional<QByteArray> {
            if (*at >= xml.size()) return std::nullopt;
            QByteArray piece = xml.mid(*at, chunk);
            *at += piece.size();
            return piece;
        },
        token);
    QStringList open;
    try {
        while (auto event = reader.next()) {
            if (event->kind == XmlEvent::Kind::start) {
                open.append(event->name);
                if (open.size() > XmlEventReader::kMaxDepth) __builtin_trap();
                if (auto target = xmlAttribute(*event, QStringLiteral("Target"))) {
                    try {
                        const auto name = OoxmlPackage::resolveTarget(QStringLiteral("ppt/slides/slide1.xml"), *target);
                        if (name && (name->startsWith(QLatin1String("../")) || *name == QLatin1String("..")))
                            __builtin_trap();
                    } catch (const ExtractionException &) {
                    }
                }
            } else if (event->kind == XmlEvent::Kind::end) {
                if (open.isEmpty() || open.takeLast() != event->name) __builtin_trap();
            }
        }
        if (!open.isEmpty()) __builtin_trap();
    } catch (const ExtractionException &e) {
        if (!e.fatal()) __builtin_trap();
    }
    return 0;
}
