// The stored transcript view against its anchor, both offscreen in one process. Each figure is the
// median of the runs (10 unless the first argument says otherwise) after one warm-up run:
//   view_open: StoredTranscriptViewModel::setInputs of the session to the next swapped frame;
//   view_find: the find for "the" to the next swapped frame with the highlights;
//   anchor_open: a QML TextEdit given the same text (buildResolvedTranscriptTurnText) to its frame;
//   anchor_find: every match of "the" in its document (QString::indexOf, case folded) given the
//     highlight's background in one edit block, to the next frame.
// Target: each view figure at most 1.5 times its anchor.
#include "core/config/settings.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_find.h"
#include "features/transcripts/stored_transcript_view_model.h"
#include "runtime/preferences_store.h"
#include "support/bench_result.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// 6,000 turns of 30 words make 180,000 words for each opening of the session.
constexpr int kTurns = 6'000;
constexpr int kWordsPerTurn = 30;

// Four of the 16 words contain "the" ("the", "there", "other", "then"), so a search by substring
// hits a quarter of all words. Over the whole session that makes 45,000 matches in the spoken
// text, and changing this list changes the load of both find figures.
const char *const kWords[] = {"the", "budget", "we", "agreed", "on", "next", "quarter", "plan", "review",
                              "team", "and", "launch", "numbers", "there", "other", "then"};

// Builds a stored session without random numbers, so every run of the program measures the same
// text.
Json session(int id) {
    Json turns = Json::array();
    double at = 0;
    for (int i = 0; i < kTurns; ++i) {
        std::string text;
        for (int w = 0; w < kWordsPerTurn; ++w) {
            if (w) text += ' ';
            // The step of 3 shares no factor with 16, so a turn goes through all the words before
            // repeating one, and i * 7 shifts the starting word. Turn 0 begins with words 0, 3, 6
            // ("the agreed quarter"), turn 1 with word 7 ("plan").
            text += kWords[(i * 7 + w * 3) % std::size(kWords)];
        }
        // Neighbouring turns always differ in speaker, so none continues the one before. Ids count
        // from 0, names from 1.
        const int speaker = i % 4;
        turns.push_back(Json{{"speakerId", speaker}, {"speakerName", "Speaker " + std::to_string(speaker + 1)},
                             {"text", text}, {"startTime", at}, {"endTime", at + 1.8}});
        at += 1.8;  // 6,000 turns over three hours
    }
    // The segments are stored as a string of JSON inside the JSON object, not as a nested array;
    // main() reads that string back to build the anchor's text from the same data.
    return Json{{"id", id}, {"title", "Quarterly planning"}, {"transcript", ""}, {"transcript_segments", turns.dump()}};
}

// Times a change from just before it is made until the window has swapped a frame. The window must
// be shown and able to draw, because the wait ends only with a swap.
double nextFrameMs(QQuickWindow *window, const std::function<void()> &change) {
    bool swapped = false;
    // With the window as context object the lambda runs in the window's thread even if the signal
    // comes from a render thread, so a plain bool is enough. It is connected before the change so
    // that no frame is missed.
    const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    change();
    // Asks for a frame even if the change itself made nothing dirty; otherwise the loop below
    // could wait forever.
    window->update();
    while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // The lambda refers to the local `swapped`, so it must be gone before this function returns.
    QObject::disconnect(c);
    return ms;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values: with 10 runs,
// the sixth smallest. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Marks every match of `query` with the highlight's background in one edit block, so the
// document reports one change and the text item lays it out once.
qsizetype markMatches(QTextDocument *document, const QString &query) {
    QTextCharFormat format;
    format.setBackground(QColor(0xDA, 0x92, 0x7C, 89));
    // One copy of the text serves the whole loop, because formatting changes no characters and the
    // offsets found in it stay valid as cursor positions.
    const QString text = document->toPlainText();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    qsizetype count = 0;
    // The search resumes behind each match, so matches never overlap. `query` must not be empty:
    // the position would then not advance and the loop would not end.
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive)) {
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + query.size()), QTextCursor::KeepAnchor);
        // Merging sets only the background and keeps the other character properties.
        cursor.mergeCharFormat(format);
        ++count;
    }
    cursor.endEditBlock();
    return count;
}

// Both sides get the same 900 x 1000 area, so they wrap and draw under equal conditions.
// setParentItem() sets only the visual parent: the caller still owns the item and has to keep it
// alive while the window shows it.
std::unique_ptr<QQuickWindow> window(QQuickItem *item) {
    auto w = std::make_unique<QQuickWindow>();
    w->resize(900, 1000);
    item->setParentItem(w->contentItem());
    item->setSize(QSizeF(900, 1000));
    w->show();
    return w;
}

}  // namespace

int main(int argc, char **argv) {
    // The platform plugin is chosen when QGuiApplication is constructed, so this has to come
    // first. A value already set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to 1, so "abc" means one run.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    QTemporaryDir home;
    // The preferences file lies in the temporary directory and disappears with it.
    PreferencesStore prefs(home.filePath(QStringLiteral("prefs.json")));
    PreferencesStore::setInstance(&prefs);
    settings().updateShowTranscriptTimestamps(true);

    const Json big = session(1);
    const Json empty{{"id", 2}, {"transcript", ""}};
    const auto turns = decodeStoredTranscriptSegments(QString::fromStdString(big["transcript_segments"].get<std::string>()));
    const QString text = buildResolvedTranscriptTurnText(*turns, {}, true);
    // The reference count for both sides, taken once outside the timing. Each run compares the
    // view's and the anchor's matches with it, because a ratio between unequal amounts of work
    // would say nothing.
    const qsizetype matchCount = findTextMatches(text, QStringLiteral("the")).size();

    QQmlEngine engine;
    // Adds the resource root to the places where the engine looks for the module behind `import
    // Rozi`.
    engine.addImportPath(QStringLiteral("qrc:/"));

    // The view.
    StoredTranscriptViewModel model({});
    QQmlComponent viewComponent(&engine);
    viewComponent.setData("import Rozi\nStoredTranscriptView {}", QUrl(QStringLiteral("qrc:/bench_view.qml")));
    std::unique_ptr<QObject> viewRoot(
        viewComponent.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
    if (!viewRoot) {
        std::fprintf(stderr, "%s\n", qPrintable(viewComponent.errorString()));
        return 1;
    }
    auto viewWindow = window(qobject_cast<QQuickItem *>(viewRoot.get()));

    // The anchor.
    QQmlComponent anchorComponent(&engine);
    anchorComponent.setData("import QtQuick\nTextEdit { wrapMode: TextEdit.Wrap; readOnly: true; textFormat: TextEdit.PlainText; font.pixelSize: 16 }",
                            QUrl(QStringLiteral("qrc:/bench_anchor.qml")));
    std::unique_ptr<QObject> anchorRoot(anchorComponent.create());
    auto *anchor = qobject_cast<QQuickItem *>(anchorRoot.get());
    if (!anchor) return 1;
    auto anchorWindow = window(anchor);
    // The document that the TextEdit itself draws, so formatting it directly shows in the item's
    // next frame. It still belongs to the TextEdit.
    QTextDocument *document = anchor->property("textDocument").value<QQuickTextDocument *>()->textDocument();

    std::vector<double> viewOpen, viewFind, anchorOpen, anchorFind;
    // Runs one pass more than asked for; pass 0 is the warm-up.
    for (int run = 0; run <= runs; ++run) {
        StoredTranscriptViewModel::Inputs cleared;
        cleared.session = empty;
        // Returns the view to an empty session with another id, untimed. From the second pass on,
        // the big session would otherwise already be in place and its opening would not be
        // measured from scratch.
        nextFrameMs(viewWindow.get(), [&] { model.setInputs(cleared); });
        StoredTranscriptViewModel::Inputs inputs;
        inputs.session = big;
        const double open = nextFrameMs(viewWindow.get(), [&] { model.setInputs(inputs); });
        const double find = nextFrameMs(viewWindow.get(), [&] {
            model.find()->toggle();
            model.find()->setQuery(QStringLiteral("the"));
        });
        if (model.find()->matchCount() != matchCount) {
            std::fprintf(stderr, "the view found %d matches, the text holds %lld\n", model.find()->matchCount(), qlonglong(matchCount));
            return 1;
        }

        // Emptying the text removes the old highlights and makes the next assignment a real
        // change, since giving a TextEdit the text it already has does nothing.
        nextFrameMs(anchorWindow.get(), [&] { anchor->setProperty("text", QString()); });
        const double aOpen = nextFrameMs(anchorWindow.get(), [&] { anchor->setProperty("text", text); });
        qsizetype marked = 0;
        const double aFind = nextFrameMs(anchorWindow.get(), [&] { marked = markMatches(document, QStringLiteral("the")); });
        if (marked != matchCount) {
            std::fprintf(stderr, "the anchor marked %lld matches, the view's find counts %lld\n", qlonglong(marked), qlonglong(matchCount));
            return 1;
        }
        // Skipped only here, after the match counts of the warm-up have been checked as well.
        if (run == 0) continue;  // the warm-up
        viewOpen.push_back(open);
        viewFind.push_back(find);
        anchorOpen.push_back(aOpen);
        anchorFind.push_back(aFind);
    }
    const double vo = median(viewOpen), vf = median(viewFind), ao = median(anchorOpen), af = median(anchorFind);
    std::printf("turns %d, characters %lld, matches of \"the\" %lld, runs %d\n", kTurns, qlonglong(text.size()),
                qlonglong(matchCount), runs);
    // The limit of 1.5 stands in these two format strings and again in the two reports below, so a
    // new target has to be entered in all four places.
    std::printf("view_open   %9.2f ms   anchor_open %9.2f ms   ratio %.2f (target <= 1.5)\n", vo, ao, ao > 0 ? vo / ao : 0);
    std::printf("view_find   %9.2f ms   anchor_find %9.2f ms   ratio %.2f (target <= 1.5)\n", vf, af, af > 0 ? vf / af : 0);
    bench::report({"transcript_view_open", vo, ao, "ms", 1.5});
    bench::report({"transcript_view_find", vf, af, "ms", 1.5});
    // `prefs` is a local object, so the global pointer to it is withdrawn before it is destroyed.
    PreferencesStore::setInstance(nullptr);
    return 0;
}
