// The header menu's all-data document on the details overlay: what it gathers when a format is
// chosen (notes typed just before, the chat, the user's highlights of this session, the to-dos),
// the name it is saved under and its one toast; nothing once the screen is closed; and the menu,
// the format sheet and its rows driven in QML.
#include "features/session_details/session_chat_view_model.h"
#include "features/session_details/session_details_overlay_screen.h"
#include "runtime/clock.h"
#include "ui/theme/app_fonts.h"

#include "support/chat_history_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/toast_capture.h"

#include "scripted_sources.h"

#include <QQmlContext>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Follows one document from the choice of a format to its end: the session's parts are gathered
// and composed, then given to a save function as bytes with a file name, or to a clipboard writer
// as text. Recorders stand at both ends, so no dialog opens and the system clipboard is not
// touched. The fixture's tests call the overlay's methods directly with a scripted chat, while the
// QML test clicks through the menu and the sheet at two window sizes. Both use this session and a
// fixed time zone, so the dates in the text and the file name do not depend on the machine.
const Json kWeekly{{"id", 9},
                   {"firestore_id", "fs-9"},
                   {"title", "Weekly sync"},
                   {"date", "2024-03-05T14:30:00.000"},
                   {"duration", 42},
                   {"transcript", "words"},
                   {"recap", "## Overview\nBudget review."},
                   {"user_todos", Json::array({{{"id", "t-1"}, {"text", "Send the budget"}, {"completed", false}}})}};

// A highlight may name its session by local id, by cloud id or by both. A missing local id and an
// empty one are separate inputs, and the fixture uses each.
Highlight highlightOf(const QString &title, std::optional<QString> sessionLocalId, const QString &sessionCloudId) {
    Highlight h;
    h.title = title;
    h.localSessionId = std::move(sessionLocalId);
    h.sessionFirestoreId = sessionCloudId;
    h.mainIdea = title + " idea";
    return h;
}

// The question doubles as the id, so two exchanges in one test need different questions.
ChatExchange exchange(const QString &question, const QString &answer, qint64 timestampMs) {
    ChatExchange e;
    e.id = question;
    e.question = question;
    e.answer = answer;
    e.timestampMs = timestampMs;
    return e;
}

// Records each save and answers with `answer` (none: the dialog was closed); `during` runs first.
struct SaveRecorder {
    // Filled before `during` runs, so a save is counted even when the screen is closed in the
    // middle of it.
    std::vector<SaveRequest> requests;
    std::optional<QString> answer = QStringLiteral("/home/u/saved");
    std::function<void()> during;
    SaveFunction function() {
        // The function keeps a pointer to this recorder, which must therefore stay in place and
        // outlive the overlay. `answer` and `during` are read at each call, so a test can change
        // them after the function was installed.
        return [this](SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            requests.push_back(request);
            if (during) during();
            co_return answer;
        };
    }
};

class AllDataDocument : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored under the cloud id and under the local row id, so a read by either key finds the
        // same session.
        sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
        sources.rows[9] = kWeekly;
        // One highlight matches by cloud id "fs-9" and one by local id "9"; the one of "fs-8" must
        // stay out of the document.
        sources.highlightList = {highlightOf("Budget owner", std::nullopt, "fs-9"), highlightOf("Elsewhere", QString(""), "fs-8"),
                                 highlightOf("From this device", QString("9"), "")};
        SessionDetailsOverlayInputs inputs;
        inputs.session = kWeekly;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        overlay->setChatServices(&chat);
        // The save and clipboard functions are replaced before the screen starts, so no test can
        // reach the real ones.
        overlay->setArtifactSaveFunction(saves.function());
        overlay->setClipboardWriter([this](const QString &text) { copied << text; });
        runTask(overlay->start());
    }
    // The menu entry, then the sheet's row, as the screen runs them.
    void choose(const char *entry, const char *format) {
        overlay->runMenuAction(QString::fromLatin1(entry));
        // The first argument is true for "download" and false for "share", which picks saving or
        // copying. The virtual clock does not move by itself, so it is stepped by 10 ms while the
        // task runs; otherwise a wait inside it would not end.
        runTaskAdvancing(overlay->handleAllDataArtifact(QLatin1String(entry) == QLatin1String("download"), QString::fromLatin1(format)),
                         [&] { clock->advance(std::chrono::milliseconds(10)); });
    }

    ScopedTimeZone zone{"UTC"};
    ScopedVirtualClock clock;
    ToastCapture toasts;
    ScriptedSources sources;
    SessionChatTwin chat;
    SaveRecorder saves;
    QStringList copied;
    // Declared last so that it is destroyed first: it holds pointers to the sources and the chat,
    // and its functions refer to `saves` and `copied`.
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
};

}  // namespace

TEST_F(AllDataDocument, ADownloadHoldsTheSessionAsItIsWhenChosenUnderItsAllDataName) {
    ASSERT_TRUE(overlay->chat());
    // Delivered newest first, 2000 before 1000, while the document is expected to list the older
    // question first.
    chat.deliver({exchange("Who owns the budget?", "Anna does.", 2000), exchange("When is it due?", "Friday.", 1000)});
    // The notes tab writes what was typed into the shown session when asked to save it.
    QObject::connect(overlay.get(), &SessionDetailsOverlayScreen::notesFlushRequested, overlay.get(),
                     [&] { overlay->mirrorSessionNotes(QStringLiteral(R"([{"insert":"Call Anna\n"}])")); });

    // The stored session has no notes, so "Call Anna" can only get into the document if the flush
    // signal is emitted and answered before the text is composed.
    choose("download", "markdown");
    ASSERT_EQ(saves.requests.size(), 1u);
    // A reference into the vector, good only until another save is recorded.
    const SaveRequest &saved = saves.requests[0];
    EXPECT_EQ(saved.fileName, "Weekly sync-all-data-2024-03-05.md");
    EXPECT_EQ(saved.dialogTitle, "Save Session Content As");
    const QString markdown = QString::fromUtf8(saved.bytes);
    const QStringList inOrder = {"# Weekly sync", "**Date**: Tuesday, March 5, 2024", "**Duration**: 42 minutes",
                                 "Budget review.", "## Notes", "Call Anna", "### Budget owner", "### From this device",
                                 "**Q**: When is it due?", "**Q**: Who owns the budget?", "- [ ] Send the budget\n"};
    // The search resumes behind the previous match, so a text that is present but too early counts
    // as missing. "Who owns the budget?" is found only if it stands after "When is it due?".
    qsizetype at = 0;
    for (const QString &expected : inOrder) {
        const qsizetype found = markdown.indexOf(expected, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << expected.toStdString() << "\n" << markdown.toStdString();
        at = found + expected.size();
    }
    EXPECT_FALSE(markdown.contains("Elsewhere")) << "another session's highlight";
    EXPECT_EQ(toasts.texts(), QStringList{"Success: Export saved successfully"});

    // A to-do ticked off afterwards is in the next document: nothing is kept from one to the next.
    runTask(overlay->handleToggleComplete(QStringLiteral("t-1"), true));
    // Drops the save's toast, so that the check at the end sees only the one for copying.
    toasts.reset();
    choose("share", "text");
    ASSERT_EQ(copied.size(), 1);
    EXPECT_TRUE(copied[0].startsWith("Weekly sync\n")) << copied[0].toStdString();
    // The constant session still has this to-do open; the mark shows that the document is composed
    // from the overlay's current data.
    EXPECT_TRUE(copied[0].contains("[COMPLETED] Send the budget")) << copied[0].toStdString();
    EXPECT_EQ(saves.requests.size(), 1u) << "copying saves nothing";
    EXPECT_EQ(toasts.texts(), QStringList{"Success: Content copied to clipboard"});
}

TEST_F(AllDataDocument, ACancelledSaveOrAScreenClosedDuringItShowsNothing) {
    // No path means that the dialog was closed without a choice: the request was made, but neither
    // a success nor an error is announced.
    saves.answer = std::nullopt;
    choose("download", "text");
    ASSERT_EQ(saves.requests.size(), 1u);
    EXPECT_EQ(saves.requests[0].fileName, "Weekly sync-all-data-2024-03-05.txt");
    EXPECT_TRUE(toasts.texts().isEmpty());

    // Saved, but the screen was closed while the dialog was open: no toast over another screen.
    saves.answer = QStringLiteral("/home/u/saved.txt");
    // Runs inside the save, after the request is recorded and before the path is returned, so the
    // overlay must notice on its return that it was closed.
    saves.during = [&] { overlay->dispose(); };
    choose("download", "text");
    EXPECT_EQ(saves.requests.size(), 2u);
    EXPECT_TRUE(toasts.texts().isEmpty());

    // A closed screen composes and saves nothing more.
    saves.during = {};
    choose("download", "text");
    // The count stays at 2: the closed overlay does not even ask for a place to save.
    EXPECT_EQ(saves.requests.size(), 2u);
    EXPECT_TRUE(toasts.texts().isEmpty());
}

// The menu's two entries open the format sheet over the overlay; its rows copy or save the
// document. The narrow layout's header has the same menu.
class AllDataDocumentQml : public ::testing::TestWithParam<QSize> {};

TEST_P(AllDataDocumentQml, MenuEntriesOpenTheFormatSheetWhoseRowsCopyOrSave) {
    const QSize size = GetParam();
    // The comma expression registers the fonts once per process, although this body runs once for
    // each window size.
    static const bool fonts = (registerAppFonts(), true);
    (void)fonts;
    ScopedTimeZone zone("UTC");
    ScopedVirtualClock clock;
    ToastCapture toasts;
    QmlWarningCollector warnings;
    ScriptedSources sources;
    sources.fullByKey[QStringLiteral("fs-9")] = kWeekly;
    SaveRecorder saves;
    QStringList copied;
    {
        // The engine, the window and the root live in this inner block. They are gone before the
        // warnings are read, so those raised during teardown count too, and before the sources and
        // recorders they use. The root is declared after the engine and the window, so it goes
        // first.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Has to be set before the component is created, because its bindings look the name up
        // then.
        engine.rootContext()->setContextProperty(QStringLiteral("testSources"), &sources);
        QQuickWindow window;
        window.resize(size);
        QQmlComponent component(&engine);
        // Only the cloud id is given, so the title, date and texts have to be read from the
        // sources.
        component.setData("import QtQuick\nimport Rozi\n"
                          "SessionDetailsOverlay { sources: testSources; session: ({firestore_id: \"fs-9\"}) }",
                          QUrl("qrc:/test.qml"));
        // Creation is split in two so that the item has its parent and its size before its
        // bindings are completed; the layout is then chosen from the real width and not from zero.
        std::unique_ptr<QObject> root(component.beginCreate(engine.rootContext()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(size));
        component.completeCreate();
        window.show();
        // Settles the layout before each check, since visibility and click positions are only
        // right once items have been placed.
        const auto settleUntil = [&](const std::function<bool()> &condition) {
            return spinUntil([&] {
                settleLayout(&window);
                return condition();
            });
        };
        ASSERT_TRUE(settleUntil([&] { return !root->property("layout").toString().isEmpty(); }));
        auto *overlay = root->property("overlay").value<SessionDetailsOverlayScreen *>();
        ASSERT_TRUE(overlay);
        // The overlay is created by the QML, so its functions can be replaced only now, but still
        // before the first click in the menu.
        overlay->setArtifactSaveFunction(saves.function());
        overlay->setClipboardWriter([&](const QString &text) { copied << text; });

        // Waits after each click, because the menu and the sheet need time to show, and returns
        // false at the first step that fails. It waits for the text row because copying and saving
        // both offer it.
        const auto openFromMenu = [&](const QString &entry) {
            if (!clickItem(&window, QStringLiteral("session-details-menu"))) return false;
            if (!settleUntil([&] { return itemShown(&window, entry); })) return false;
            if (!clickItem(&window, entry)) return false;
            return settleUntil([&] { return itemShown(&window, QStringLiteral("artifactFormatRow_text")); });
        };
        // Copying offers text and Markdown; Markdown copies the document's Markdown.
        ASSERT_TRUE(openFromMenu(QStringLiteral("sessionDetailsMenu_share")));
        EXPECT_TRUE(itemShown(&window, QStringLiteral("artifactFormatRow_markdown")));
        EXPECT_FALSE(itemShown(&window, QStringLiteral("artifactFormatRow_pdf"))) << "files are saved, not copied";
        {
            // The sheet sits on the window's bottom edge, tall enough for both rows.
            QObject *sheet = root->findChild<QObject *>(QStringLiteral("sessionAllDataFormatSheet"));
            ASSERT_TRUE(sheet);
            settleLayout(&window);
            const double y = sheet->property("y").toDouble();
            const double height = sheet->property("height").toDouble();
            EXPECT_GE(height, 2 * 52);
            // The sheet's bottom has to meet the window's: in this 900-pixel window a sheet 150
            // high would start at 750.
            EXPECT_DOUBLE_EQ(y + height, window.height());
        }
        ASSERT_TRUE(clickItem(&window, QStringLiteral("artifactFormatRow_markdown")));
        ASSERT_TRUE(settleUntil([&] { return !copied.isEmpty(); }));
        EXPECT_TRUE(copied[0].startsWith("# Weekly sync\n")) << copied[0].toStdString();
        // The next opening depends on this wait too: openFromMenu looks for the same row and would
        // take a sheet that is still closing for the new one.
        EXPECT_TRUE(settleUntil([&] { return !itemShown(&window, QStringLiteral("artifactFormatRow_text")); }))
            << "the sheet closes when a row is chosen";

        // Downloading as text saves under the all-data name.
        ASSERT_TRUE(openFromMenu(QStringLiteral("sessionDetailsMenu_download")));
        ASSERT_TRUE(clickItem(&window, QStringLiteral("artifactFormatRow_text")));
        ASSERT_TRUE(settleUntil([&] { return !saves.requests.empty(); }));
        EXPECT_EQ(saves.requests[0].fileName, "Weekly sync-all-data-2024-03-05.txt");
        EXPECT_TRUE(saves.requests[0].bytes.startsWith("Weekly sync\n"));
        // Still the one copy from before: saving leaves the clipboard alone.
        EXPECT_EQ(copied.size(), 1);

        // Saving also offers Word and PDF, rendered from the same document.
        for (const auto &[row, extension, magic] : {std::tuple{"artifactFormatRow_docx", "docx", "PK"},
                                                    std::tuple{"artifactFormatRow_pdf", "pdf", "%PDF-"}}) {
            // Earlier saves stay in the list, so the wait is for growth; a check for "not empty"
            // would pass before this row had saved anything.
            const std::size_t before = saves.requests.size();
            ASSERT_TRUE(openFromMenu(QStringLiteral("sessionDetailsMenu_download")));
            // openFromMenu has waited for the text row only, so the row to be clicked needs a wait
            // of its own.
            ASSERT_TRUE(settleUntil([&] { return itemShown(&window, QString::fromLatin1(row)); })) << row;
            ASSERT_TRUE(clickItem(&window, QString::fromLatin1(row)));
            ASSERT_TRUE(settleUntil([&] { return saves.requests.size() > before; })) << row;
            EXPECT_EQ(saves.requests.back().fileName, QStringLiteral("Weekly sync-all-data-2024-03-05.") + extension);
            // A .docx file is a ZIP archive, which begins with "PK", and a PDF begins with
            // "%PDF-". This tells the formats apart without reading their content.
            EXPECT_TRUE(saves.requests.back().bytes.startsWith(magic)) << row;
        }
    }
    QStringList qmlWarnings;
    // Keeps only messages that mention QML or a bundled file; others, such as the platform's font
    // messages, do not fail the test.
    for (const QString &w : QmlWarningCollector::warnings())
        if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) qmlWarnings << w;
    EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join("\n").toStdString();
}

// The suffix comes from the width alone: 700 is below 900 and gives "narrow", 1200 gives "medium".
// A further size needs a suffix of its own, as test names must be unique.
INSTANTIATE_TEST_SUITE_P(Layouts, AllDataDocumentQml, ::testing::Values(QSize(1200, 900), QSize(700, 900)),
                         [](const auto &info) { return info.param.width() < 900 ? std::string("narrow") : std::string("medium"); });
