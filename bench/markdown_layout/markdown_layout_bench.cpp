// Model-written Markdown built to be slow to lay out: 64 KB of list staircases (bullets and numbers,
// 60 levels), single lines opening thousands of lists or quotes, quotes and lists inside each other,
// emphasis 200 marks deep, and plain paragraphs between them. Offscreen, in one process, each
// figure the median of the runs (10 unless the first argument says otherwise) after a warm-up, from
// setting the text to the next swapped frame of a 640-pixel wide view:
//   notes: a TextEdit filled by RichMarkdownFill, as the detailed notes and streamed notes are;
//   chat:  a finished ChatMessageWidget answer;
//   html:  the former notes path, the helper's HTML set as the TextEdit's rich text (reported).
// Anchor: the recap's TextEdit (RichMarkdownFill with `recap`) given the same text.
// Target: notes and chat under 100 ms each.
#include "ui/controls/markdown_rich_text.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include "support/bench_result.h"

namespace {

constexpr qsizetype kSize = 64 * 1024;

QString staircase(int levels, const QString &marker) {
    QString out;
    for (int i = 0; i < levels; ++i) out += QString(2 * i, u' ') + marker + QStringLiteral("point %1 of the plan\n").arg(i);
    return out + u'\n';
}

QString worstCase() {
    const QString paragraph = QStringLiteral("The team agreed on the **budget** for the _next quarter_ and the "
                                             "[launch plan](https://example.com/plan).\n\n");
    const QString blocks[] = {
        staircase(60, QStringLiteral("- ")),
        paragraph,
        staircase(60, QStringLiteral("1. ")),
        QString("- ").repeated(1500) + QStringLiteral("deepest item\n\n"),
        QString(">").repeated(2000) + QStringLiteral(" deepest quote\n\n"),
        QString("> - ").repeated(600) + QStringLiteral("quoted item\n\n"),
        QString("*_").repeated(200) + QStringLiteral("emphasis") + QString("_*").repeated(200) + QStringLiteral("\n\n"),
        paragraph,
    };
    QString out;
    for (size_t i = 0; out.size() < kSize; ++i) out += blocks[i % std::size(blocks)];
    out.truncate(kSize);
    return out;
}

double nextFrameMs(QQuickWindow *window, const std::function<void()> &change) {
    bool swapped = false;
    const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    change();
    window->update();
    while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(c);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct View {
    std::unique_ptr<QObject> root;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(root.get()); }
};

View view(QQmlEngine &engine, const char *body) {
    View v;
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\nimport Rozi\n") + body, QUrl(QStringLiteral("qrc:/bench_markdown.qml")));
    v.root.reset(component.create());
    if (!v.item()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return {};
    }
    v.window = std::make_unique<QQuickWindow>();
    v.window->resize(640, 1000);
    v.item()->setParentItem(v.window->contentItem());
    v.item()->setWidth(640);
    v.window->show();
    return v;
}

// The detailed notes' edit (and, with `recap`, the recap's), as the Details tab declares them.
const char *const kFilledEdit = R"(
TextEdit {
    id: edit
    property string markdown
    property bool recap
    width: 640
    readOnly: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    font.pixelSize: 14
    RichMarkdownFill { document: edit.textDocument; ready: edit.width > 0; recap: edit.recap; markdown: edit.markdown }
})";

const char *const kHtmlEdit = R"(
TextEdit { width: 640; readOnly: true; textFormat: TextEdit.RichText; wrapMode: TextEdit.Wrap; font.pixelSize: 14 })";

const char *const kChat = R"(
ChatMessageWidget { width: 640 })";

}  // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString markdown = worstCase();

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    View notes = view(engine, kFilledEdit);
    View recap = view(engine, kFilledEdit);
    View html = view(engine, kHtmlEdit);
    View chat = view(engine, kChat);
    if (!notes.root || !recap.root || !html.root || !chat.root) return 1;
    recap.root->setProperty("recap", true);
    const QVariantMap emptyAnswer{{QStringLiteral("question"), QStringLiteral("What was decided?")}};
    QVariantMap answer = emptyAnswer;
    answer.insert(QStringLiteral("answer"), markdown);

    std::vector<double> notesMs, chatMs, htmlMs, recapMs;
    for (int run = 0; run <= runs; ++run) {
        const auto timed = [](View &v, const char *name, const QVariant &empty, const QVariant &full) {
            nextFrameMs(v.window.get(), [&] { v.root->setProperty(name, empty); });
            return nextFrameMs(v.window.get(), [&] { v.root->setProperty(name, full); });
        };
        const double n = timed(notes, "markdown", QString(), markdown);
        const double c = timed(chat, "item", emptyAnswer, answer);
        const double h = [&] {
            nextFrameMs(html.window.get(), [&] { html.root->setProperty("text", QString()); });
            return nextFrameMs(html.window.get(), [&] { html.root->setProperty("text", markdownRichText(markdown)); });
        }();
        const double r = timed(recap, "markdown", QString(), markdown);
        if (run == 0) continue;  // the warm-up
        notesMs.push_back(n);
        chatMs.push_back(c);
        htmlMs.push_back(h);
        recapMs.push_back(r);
    }
    const auto height = [](const View &v) { return v.item()->height(); };
    if (height(notes) <= 0 || height(notes) != height(recap)) {
        std::fprintf(stderr, "the notes (%.0f px) and the recap (%.0f px) differ\n", height(notes), height(recap));
        return 1;
    }
    const double n = median(notesMs), c = median(chatMs), h = median(htmlMs), r = median(recapMs);
    std::printf("characters %lld, laid height %.0f px, runs %d\n", qlonglong(markdown.size()), height(notes), runs);
    std::printf("notes  %8.2f ms   (target < 100 ms)   %.2f x the recap\n", n, r > 0 ? n / r : 0);
    std::printf("chat   %8.2f ms   (target < 100 ms)   %.2f x the recap\n", c, r > 0 ? c / r : 0);
    std::printf("html   %8.2f ms   (the former notes path, reported)\n", h);
    std::printf("recap  %8.2f ms   (anchor)\n", r);
    // Each under 100 ms; the recap of the same Markdown is the anchor reported beside them.
    bench::report({"markdown_layout_notes", n, r, "ms", 100.0 / std::max(r, 1e-9)});
    bench::report({"markdown_layout_chat", c, r, "ms", 100.0 / std::max(r, 1e-9)});
    return n < 100 && c < 100 ? 0 : 2;
}
