// Model-written chat answers turned into the plain text that is copied and read aloud: any bytes
// convert without crashing, the nesting bound holds, and a non-blank answer never gives nothing.
#include "support/fuzz_input.h"

#include "core/text/chat_share_text.h"
#include "core/text/markdown_tree.h"

namespace {

int depthOf(const std::vector<MarkdownNode> &nodes) {
    int deepest = 0;
    std::vector<std::pair<const MarkdownNode *, int>> todo;
    for (const MarkdownNode &node : nodes) todo.emplace_back(&node, 1);
    while (!todo.empty()) {
        const auto [node, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (const MarkdownNode &child : node->children) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    // The element tree: a text node, the deepest kept element, lies one below the bound.
    if (depthOf(parseMarkdownTree(text)) > kMaxMarkdownTreeDepth + 1) __builtin_trap();
    const QString plain = chatMarkdownToPlainText(text);
    if (!text.trimmed().isEmpty() && plain.isEmpty()) __builtin_trap();
    (void)chatShareText(text, text);
    return 0;
}
