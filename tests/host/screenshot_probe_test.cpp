// The screenshot mode's report of the page it pictured: the page's layout and the titles of the
// rows a user sees, top to bottom, each row's meta line after it, and empty fields for a page
// without such items; a shown session details overlay's line and what its session holds.
#include "screenshot_probe.h"

#include "support/run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds small QML scenes in a real window and compares the text of screenshotProbeLines with the
// exact lines expected. The scenes load none of the app's own QML; they carry the object names and
// properties that the probe looks for. show() waits until the root has the window's width, so
// positions are settled before the probe reads them. In these tests the page line comes first and
// the lines of the shown sections follow, which is why many checks skip it with mid(1). Several
// tests then change a property through an alias on the root and probe again, to see a line or a
// field go away.
struct Scene {
    std::unique_ptr<QQmlEngine> engine = std::make_unique<QQmlEngine>();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    // Declared last so that it is destroyed first: the item goes before the window that shows it
    // and the engine that created it.
    std::unique_ptr<QObject> root;
};

// Shows the body in a 400 by 300 window. If the QML does not load, it records a failure with the
// engine's message and returns a scene whose root is null, so callers assert on root before they
// use it.
std::unique_ptr<Scene> show(const QByteArray &body) {
    auto scene = std::make_unique<Scene>();
    QQmlComponent component(scene->engine.get());
    // The import is added here, so a scene's body starts right at its root item. It takes a line
    // of its own, so line numbers in QML errors are one higher than in the body.
    component.setData("import QtQuick\n" + body, QUrl("qrc:/probe.qml"));
    scene->root.reset(component.create());
    if (!scene->root) {
        ADD_FAILURE() << component.errorString().toStdString();
        return scene;
    }
    // Gives the item its place in the window; without a visual parent it would not be shown and
    // its anchors.fill: parent would have nothing to fill. The visual parent does not own it: the
    // unique_ptr still does.
    qobject_cast<QQuickItem *>(scene->root.get())->setParentItem(scene->window->contentItem());
    scene->window->resize(400, 300);
    scene->window->show();
    // The root fills the window once the window has its size.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return qobject_cast<QQuickItem *>(scene->root.get())->width() == 400; }));
    return scene;
}

// Rows are declared out of their shown order; "Hidden", "Faded", "Below" (past the window) and
// "Scrolled" (outside the clipping list) are not seen.
constexpr const char *kSessionsScene = R"(
Item {
    anchors.fill: parent
    component Tile: Item {
        objectName: "sessionTile"; width: 300; height: 40
        property string title; property string meta: "Today, 09:00 • 1 minutes • " + title
    }
    Item {
        objectName: "sessionsScreen"; anchors.fill: parent
        readonly property string layout: "list"
        Item {
            y: 10; width: 400; height: 200; clip: true
            Tile { y: 60; title: "Weekly sync" }
            Tile { y: 10; title: "Follow-up call" }
            Tile { y: 110; title: "A|B\\C" }
            Tile { y: 160; title: "Hidden"; visible: false }
            Tile { y: 160; title: "Faded"; opacity: 0 }
            Tile { y: 230; title: "Scrolled" }
        }
        Tile { y: 320; title: "Below" }
    }
}
)";

// The tiles at y 60, 10 and 110 must come out as 10, 60, 110, so the order is that of the screen
// and not of the declarations. Each unseen tile has its own reason: "Hidden" and "Faded" lie
// inside the list at y 160, and "Scrolled" would still be inside the window but is past the list's
// clipped height of 200. Since | separates the rows, a title's own | gets a backslash and its
// backslash is doubled: A|B\C is printed as A\|B\\C.
TEST(HostScreenshotProbe, ReportsTheLayoutAndTheRowsShownTopToBottom) {
    auto scene = show(kSessionsScene);
    ASSERT_TRUE(scene->root);
    // The page number comes from the caller; nothing in the scene states it.
    const QString lines = screenshotProbeLines({scene->window.get()}, 1).join('\n');
    EXPECT_EQ(lines.toStdString(), (QStringList{
                         "ROZI_PROBE_INFO page=1 layout=list rows=Follow-up call|Weekly sync|A\\|B\\\\C",
                         "ROZI_PROBE_INFO row=0 meta=Today, 09:00 • 1 minutes • Follow-up call",
                         "ROZI_PROBE_INFO row=1 meta=Today, 09:00 • 1 minutes • Weekly sync",
                         "ROZI_PROBE_INFO row=2 meta=Today, 09:00 • 1 minutes • A\\|B\\\\C",
                     }).join('\n').toStdString());
}

// The page line keeps its keys when there is nothing to put in them, so whoever reads it can count
// on the same fields.
TEST(HostScreenshotProbe, APageWithoutItsItemsGivesEmptyFields) {
    const struct {
        const char *name;
        QByteArray scene;
        std::optional<int> page;
        QString line;
    } cases[] = {
        // The sessions page before its list exists (a stand-in page).
        {"stand_in_page", "Item { anchors.fill: parent; Text { text: \"Sessions\" } }", 1, "ROZI_PROBE_INFO page=1 layout= rows="},
        // The list's names on another page are not its rows.
        {"other_page", kSessionsScene, 3, "ROZI_PROBE_INFO page=3 layout= rows="},
        {"no_page", kSessionsScene, std::nullopt, "ROZI_PROBE_INFO page= layout= rows="},
        // A hidden screen, with no rows on screen either.
        {"hidden_screen",
         "Item { anchors.fill: parent; Item { objectName: \"sessionsScreen\"; visible: false; anchors.fill: parent;"
         " property string layout: \"split\"; Item { objectName: \"sessionTile\"; width: 10; height: 10;"
         " property string title: \"x\" } } }",
         1, "ROZI_PROBE_INFO page=1 layout= rows="},
    };
    // Two cases reuse the scene of the test above, whose layout and rows are on screen, and change
    // only the page: 3 and no page must both leave these fields empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = show(c.scene);
        ASSERT_TRUE(scene->root);
        // Compares the whole output, so a stray row line after the page line would fail too.
        EXPECT_EQ(screenshotProbeLines({scene->window.get()}, c.page).join('\n').toStdString(), c.line.toStdString());
    }
}

// A shown details overlay: its line, then what its state's tabs hold, escaped as titles are; an
// overlay whose state is not built yet has no second line.
TEST(HostScreenshotProbe, ReportsTheShownOverlayAndWhatItsSessionHolds) {
    // The built property switches the overlay's state between an object and null while the overlay
    // item itself stays shown. The raw string hands \n to QML, which makes it a real line break in
    // recapText; the probe has to print it as \n again, or the summary would split its line in
    // two. The tab's hasMinutes is reported as notes=1.
    constexpr const char *kOverlayScene = R"(
Item {
    anchors.fill: parent
    property alias built: overlay.built
    Item {
        id: overlay
        objectName: "sessionDetailsOverlay"; anchors.fill: parent
        property bool built: true
        readonly property string layout: "wide"
        readonly property bool embedded: true
        readonly property string currentTab: "details"
        readonly property string headerTitle: "Weekly sync"
        readonly property var tabs: ["details", "notes", "highlights"]
        readonly property var overlay: built ? state : null
        QtObject {
            id: state
            property QtObject detailsTab: QtObject {
                property string recapText: "## Overview\nBudget review."
                property var todos: [{ text: "Send the budget" }, { text: "A|B" }]
                property bool hasMinutes: true
            }
            property QtObject highlights: QtObject { property var rows: [{ title: "Budget goes out tomorrow" }] }
        }
    }
}
)";
    auto scene = show(kOverlayScene);
    ASSERT_TRUE(scene->root);
    // No page is given: the overlay is reported because it is shown, whatever the page.
    const QStringList lines = screenshotProbeLines({scene->window.get()}, std::nullopt);
    EXPECT_EQ(lines.mid(1).join('\n').toStdString(),
              (QStringList{"ROZI_PROBE_INFO overlay=1 layout=wide embedded=1 tab=details header=Weekly sync tabs=details|notes|highlights",
                           "ROZI_PROBE_INFO overlay_content summary=## Overview\\nBudget review. todos=Send the budget|A\\|B notes=1 "
                           "highlights=Budget goes out tomorrow"})
                  .join('\n')
                  .toStdString());
    // The binding turns the overlay's state to null. Two lines remain, the page line and the
    // overlay's own, and the content line is gone.
    scene->root->setProperty("built", false);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).size(), 2);
}

// A shown stored transcript: its chips' names and colours, and the shown player's time (empty
// while the session has no player on screen).
TEST(HostScreenshotProbe, ReportsTheShownTranscriptsChipsAndThePlayersTime) {
    // The colours are written in upper case and expected in lower case, so they are not simply
    // copied from the model. The time sits on an unnamed object inside the player, not on the
    // named item, so the probe has to look within it.
    constexpr const char *kTranscriptScene = R"(
Item {
    anchors.fill: parent
    property alias playerShown: player.visible
    Item {
        objectName: "sessionStoredTranscript"; width: 300; height: 200
        property QtObject model: QtObject {
            property var speakers: [{ name: "Speaker 1", color: "#3D6E8F" }, { name: "A|B", color: "#5C7F5A" }]
        }
    }
    Rectangle {
        id: player
        objectName: "sessionAudioPlayer"; y: 200; width: 300; height: 64
        QtObject { property string timeText: "00:05" }
    }
}
)";
    auto scene = show(kTranscriptScene);
    ASSERT_TRUE(scene->root);
    const QStringList shown = screenshotProbeLines({scene->window.get()}, std::nullopt);
    EXPECT_EQ(shown.last().toStdString(), "ROZI_PROBE_INFO transcript speakers=Speaker 1 #3d6e8f|A\\|B #5c7f5a player=00:05");
    // Hides the player alone; the transcript is still shown, so its line stays and only the time
    // becomes empty.
    scene->root->setProperty("playerShown", false);
    const QStringList hidden = screenshotProbeLines({scene->window.get()}, std::nullopt);
    EXPECT_EQ(hidden.last().toStdString(), "ROZI_PROBE_INFO transcript speakers=Speaker 1 #3d6e8f|A\\|B #5c7f5a player=");
}

}  // namespace

// The company contexts section: its contexts and files as its model lists them; the viewer's line
// only while its title is shown, with the length of the text it shows.
TEST(HostScreenshotProbe, ReportsTheCompanyContextsAndTheOpenViewer) {
    // The second context has no files: its name is listed, escaped like a title, and it adds
    // nothing to the files. A file is printed as its name with its detail in brackets. The
    // viewer's text, "How we work.", has 12 characters, which gives text_chars=12.
    constexpr const char *kCompanyScene = R"(
Item {
    anchors.fill: parent
    property alias viewerShown: viewer.visible
    Item {
        objectName: "companyContextsSection"; width: 400; height: 100
        property QtObject model: QtObject {
            property var contexts: [{ name: "Company handbook", files: [{ name: "handbook.pdf", detail: "PDF · 1 page not fully indexed" }] },
                                    { name: "A|B", files: [] }]
        }
    }
    Item {
        id: viewer
        y: 120; width: 400; height: 100
        Text { objectName: "company-context-title"; text: "Company handbook" }
        Text { objectName: "company-context-full-text"; y: 30; text: "How we work." }
    }
}
)";
    auto scene = show(kCompanyScene);
    ASSERT_TRUE(scene->root);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).mid(1).join('\n').toStdString(),
              "ROZI_PROBE_INFO company_contexts contexts=Company handbook|A\\|B files=handbook.pdf (PDF · 1 page not fully indexed)\n"
              "ROZI_PROBE_INFO company_context_viewer title=Company handbook text_chars=12");
    // Hides the title and the text together through their parent, so the viewer's line goes as a
    // whole, leaving the page line and the contexts.
    scene->root->setProperty("viewerShown", false);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).size(), 2);
}

// Speech & AI's file context section: the search model's presence and the download offer.
TEST(HostScreenshotProbe, ReportsTheFileContextSectionAndItsDownloadOffer) {
    // The raw string needs its own delimiter, because the text "Download (1 MB)" contains a
    // bracket followed by a quote, which would end a plain R"( string there.
    constexpr const char *kScene = R"qml(
Item {
    anchors.fill: parent
    property alias offered: download.visible
    Item {
        objectName: "search-by-meaning-section"; width: 400; height: 120
        property string title: "File context"
        Text { objectName: "attachment-semantic-presence"; text: "1 MB • Not downloaded" }
        Text { id: download; objectName: "attachment-semantic-download"; y: 30; text: "Download (1 MB)" }
    }
}
)qml";
    auto scene = show(kScene);
    ASSERT_TRUE(scene->root);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).mid(1).join('\n').toStdString(),
              "ROZI_PROBE_INFO file_context title=File context presence=1 MB • Not downloaded download=Download (1 MB)");
    // With the download text hidden the section still has its line and its presence text, and only
    // the download field is empty.
    scene->root->setProperty("offered", false);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).mid(1).join('\n').toStdString(),
              "ROZI_PROBE_INFO file_context title=File context presence=1 MB • Not downloaded download=");
}

// The files of a session's Notes tab and of a context editor, and the photo opened over the window.
TEST(HostScreenshotProbe, ReportsTheFilesOfASessionAndAContextAndTheOpenPhoto) {
    // The rows cover the three forms of a file: a photo with a path is followed by photo=shown, a
    // photo with an empty path by photo=none, and a file that is no photo by neither. The rows of
    // the context editor leave out the photo properties altogether and print like the last form.
    // The title of the session's files carries markup, which must not reach the output. The
    // photo's name comes from the headline of the item around the image, not from the image.
    constexpr const char *kScene = R"qml(
Item {
    anchors.fill: parent
    property alias photoShown: photo.visible
    Item {
        objectName: "sessionFilesCard"; width: 400; height: 60
        Item { width: 400; height: 20
            Item { objectName: "session-files-title"; width: 400; height: 20
                property Item contentItem: Text { text: "<b>Files & photos</b> · 3 · <font color=\"red\">1 couldn't be read</font>" } } }
        QtObject {
            objectName: "session-attachments-model"
            property var rows: [{ name: "budget.png", detail: "Ready", isPhoto: true, photoPath: "/data/u1/a.png" },
                                { name: "copy.png", detail: "The file is no longer on this device.", isPhoto: true, photoPath: "" },
                                { name: "plan.pdf", detail: "PDF · 3 pages · Ready", isPhoto: false, photoPath: "" }]
        }
    }
    Item {
        objectName: "recapFiles"; y: 62; width: 400; height: 8
        Text { objectName: "attachments-recap-heading"; text: "Files & photos from this session" }
        Item { objectName: "attachments-manage-in-notes"; x: 300; width: 90; height: 8 }
        QtObject {
            objectName: "attachments-recap-model"
            property var rows: [{ name: "budget.png", detail: "PNG · Saved on this device", isPhoto: true, photoPath: "/data/u1/a.png" }]
        }
    }
    Item {
        objectName: "context-editor-files"; y: 70; width: 400; height: 60
        Text { objectName: "context-files-description"; text: "Rozi looks things up in these files." }
        QtObject {
            objectName: "context-attachments-model"
            property string listState: "list"
            property var rows: [{ name: "a|b.pdf", detail: "PDF · 2 pages · Ready" }, { name: "notes.txt", detail: "Indexing…" }]
        }
    }
    Item {
        id: photo
        y: 140; width: 400; height: 150
        property string headline: "budget.png"
        Item {
            objectName: "attachment-photo-full-image"; width: 400; height: 150
            property int status: 1
            property real paintedWidth: 399.6
            property real paintedHeight: 106.6
            implicitWidth: 900; implicitHeight: 240
        }
    }
}
)qml";
    auto scene = show(kScene);
    ASSERT_TRUE(scene->root);
    // The ratio depends on the screen the test runs on, so it is read from the window; a fixed 1
    // would fail on a scaled display.
    const QString dpr = QString::number(scene->window->effectiveDevicePixelRatio());
    // The painted size is rounded to whole numbers, 399.6 by 106.6 becoming 400x107, while picture
    // is the image's implicit size, 900x240. Status 1 is the value of Image.Ready in Qt Quick,
    // printed as ready. The item for managing files has no text, so manage=1 tells only that it is
    // shown.
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).mid(1).join('\n').toStdString(),
              ("ROZI_PROBE_INFO session_files title=Files & photos · 3 · 1 couldn't be read files=budget.png (Ready) photo=shown|copy.png (The file is no "
               "longer on this device.) photo=none|plan.pdf (PDF · 3 pages · Ready)\n"
               "ROZI_PROBE_INFO recap_files heading=Files & photos from this session manage=1 files=budget.png (PNG · Saved on this device) photo=shown\n"
               "ROZI_PROBE_INFO context_files state=list files=a\\|b.pdf (PDF · 2 pages · Ready)|notes.txt (Indexing…)\n"
               "ROZI_PROBE_INFO photo_view name=budget.png dpr=" + dpr + " status=ready painted=400x107 picture=900x240")
                  .toStdString());
    // Of five lines four remain: the page line and those of the session's, the recap's and the
    // context's files.
    scene->root->setProperty("photoShown", false);
    EXPECT_EQ(screenshotProbeLines({scene->window.get()}, std::nullopt).size(), 4);
}
