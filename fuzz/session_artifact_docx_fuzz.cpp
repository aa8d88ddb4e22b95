// The Word writer over any text in every kind of block: it never fails, the package is a ZIP, and
// its parts hold no character that XML forbids.
#include "support/fuzz_input.h"

#include "features/session_details/session_artifact_binary_renderer.h"

namespace {

bool xmlAllowed(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const int level = int(in.byte()) - 8;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    using Kind = SessionArtifactBlock::Kind;
    SessionArtifactDocument document;
    for (const Kind kind : {Kind::Heading, Kind::Text, Kind::Markdown, Kind::LabeledText, Kind::Quote, Kind::Divider})
        document.blocks.push_back({kind, level, text.left(16), text, {}});
    document.blocks.push_back({Kind::Checklist, 0, {}, {}, {{text, true, text, text, text}}});
    for (const SessionArtifactDocxRenderer::DocxPart &part : SessionArtifactDocxRenderer::docxParts(document))
        for (const char32_t cp : part.xml.toUcs4())
            if (!xmlAllowed(cp)) __builtin_trap();
    const QByteArray zipped = SessionArtifactDocxRenderer::render(document);
    if (!zipped.startsWith("PK")) __builtin_trap();
    return 0;
}
