// The paragraph model of the PDF and Word documents over Markdown that a model or a user wrote:
// any bytes give paragraphs without crashing, list ids count up from 1 in order of first
// appearance, only list paragraphs continue an item, and a divider carries no text.
#include "support/fuzz_input.h"

#include "core/text/markdown_tree.h"
#include "features/session_details/session_artifact_paragraphs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    SessionArtifactDocument document;
    document.blocks.push_back({SessionArtifactBlock::Kind::Markdown, 0, {}, text, {}});
    document.blocks.push_back({SessionArtifactBlock::Kind::Quote, 0, QStringLiteral("Quote"), text, {}});
    int highestId = 0;
    for (const ArtifactParagraph &p : artifactParagraphs(document)) {
        if (p.isDivider && (p.inlines || !p.text.isEmpty())) __builtin_trap();
        if (p.continuation && !p.listLevel) __builtin_trap();
        if (p.listId) {
            if (*p.listId < 1 || *p.listId > highestId + 1) __builtin_trap();
            highestId = std::max(highestId, *p.listId);
            if (!p.listLevel || *p.listLevel < 0 || *p.listLevel > kMaxMarkdownTreeDepth) __builtin_trap();
        }
        const std::vector<ArtifactInline> runs = p.resolvedInlines();
        for (std::size_t i = 1; i < runs.size(); ++i)
            if (runs[i].bold == runs[i - 1].bold && runs[i].italic == runs[i - 1].italic) __builtin_trap();
    }
    return 0;
}
