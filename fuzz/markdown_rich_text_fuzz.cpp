// Model-written Markdown (recaps, detailed notes, chat answers) as the screens show it, with links
// kept where they may be opened: the rich text never holds markup that loads anything, every link
// target it keeps is an http, https or mailto address that the link opener accepts, and a document
// it is laid into nests its quotes and lists no deeper than the bound, however deep the input.
#include "support/fuzz_input.h"
#include "support/quiet_gui.h"

#include "ui/controls/markdown_rich_text.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietGuiQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    const QString html = markdownRichText(text, MarkdownLinks::Openable);
    for (const char *markup : {"<img", "src=\"", "<script", "<iframe", "<object", "<link"})
        if (html.contains(QLatin1String(markup), Qt::CaseInsensitive)) __builtin_trap();
    if (text.trimmed().isEmpty() != html.isEmpty()) __builtin_trap();
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    for (const QRegularExpressionMatch &match : href.globalMatch(html)) {
        // Qt writes the target escaped for HTML; the opener gets it as the link activation does.
        QString target = match.captured(1);
        target.replace(QLatin1String("&amp;"), QLatin1String("&")).replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
        if (!openMarkdownLink(target, [](const QUrl &) { return true; })) __builtin_trap();
    }

    QTextDocument shown;
    setMarkdownRichText(shown, text, MarkdownLinks::Openable, MarkdownImages::AltText);
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        const QTextList *list = block.textList();
        const int lists = list ? list->format().indent() : block.blockFormat().indent();
        if (lists + block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > kMaxMarkdownNesting) __builtin_trap();
    }
    return 0;
}
