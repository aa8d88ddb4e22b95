// The overlay's Notes tab: the values it hands the session notes tab (cloud id, owner, editable,
// live) for own, shared and live sessions, the request to open the notes' files from elsewhere,
// and the tab's QML, light and dark.
#include "features/session_details/session_details_overlay_screen.h"

#include "features/transcripts/transcript_view_services.h"
#include "runtime/service_registry.h"
#include "support/outside_text_checks.h"
#include "support/session_edit_writer_twin.h"

#include "overlay_tab_qml.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

TEST(SessionNotesTab, InputsFollowOwnershipIdsAndLiveness) {
    struct Case {
        const char *name;
        Json session;
        // Whether the session is the one running in this app; the loop then sets up the sources to
        // match, and the value is also the expected "liveHere".
        bool here;
        // An invalid QVariant stands for "no value". Comparing variants, not strings, keeps a
        // missing id distinct from an empty one.
        QVariant cloudId;
        QVariant ownerId;
        bool editable;
        bool live;
        bool notLiveHere;
    };
    // The shared session has a cloud id of its own, yet the tab gets none and cannot edit, while
    // the owner is still passed on. A session without a cloud id stays editable.
    const Case cases[] = {
        {"own stored session", {{"id", 1}, {"firestore_id", "s-1"}, {"user_id", "user-a"}}, false, "s-1", "user-a", true, false, true},
        {"shared by someone else", {{"id", 1}, {"firestore_id", "s-1"}, {"is_shared", true}, {"owner_id", "user-b"}, {"userId", "user-b"}},
         false, QVariant(), "user-b", false, false, true},
        {"no cloud id", {{"id", 1}}, false, QVariant(), QVariant(), true, false, true},
        {"live here", {{"id", 1}, {"firestore_id", "s-1"}}, true, "s-1", QVariant(), true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayTabQml tab;
        if (c.here) {
            // Being live here takes both halves: the active id equals the session's cloud id, and
            // the recording is running.
            tab.sources.activeId = QStringLiteral("s-1");
            tab.sources.running = true;
        }
        tab.open(c.session, c.here);
        const QVariantMap inputs = tab.overlay->notesTabInputs();
        EXPECT_EQ(inputs.value("cloudId"), c.cloudId);
        EXPECT_EQ(inputs.value("ownerId"), c.ownerId);
        EXPECT_EQ(inputs.value("editable").toBool(), c.editable);
        EXPECT_EQ(inputs.value("live").toBool(), c.live);
        EXPECT_EQ(inputs.value("liveHere").toBool(), c.here);
        EXPECT_EQ(inputs.value("notLiveHere").toBool(), c.notLiveHere);
        EXPECT_TRUE(inputs.value("savingAllowed").toBool());
    }
}

TEST(SessionNotesTab, OpeningTheFilesFromElsewhereSelectsTheTabAndCountsTheRequest) {
    OverlayTabQml tab;
    tab.open({{"id", 1}, {"firestore_id", "s-1"}});
    tab.overlay->openNotesFiles();
    tab.overlay->openNotesFiles();
    // Requests are counted rather than held as a flag, so a second one still changes the value and
    // can be noticed by the tab: two calls give 2.
    EXPECT_EQ(tab.overlay->notesTabInputs().value("filesOpenRequests").toInt(), 2);
    EXPECT_EQ(tab.overlay->currentDesktopTab(), DetailsTab::Notes);
}

// The parameter is the theme: true for dark, false for light.
class SessionNotesTabQml : public ::testing::TestWithParam<bool> {};

TEST_P(SessionNotesTabQml, HostsTheNotesWithTheOverlaysValuesAndOpensItsFiles) {
    OverlayTabQml tab;
    tab.open({{"id", 1}, {"firestore_id", "s-1"}, {"session_notes", "Bring the Q3 numbers."}, {"userId", "user-a"}});
    tab.show(QStringLiteral("SessionDetailsNotesTab.qml"));
    tab.setDark(GetParam());
    QString plain;
    // getText returns the editor's characters without formatting, which separates the visible text
    // from the stored form of the notes.
    QMetaObject::invokeMethod(tab.item("sessionNotesEditor"), "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 100));
    EXPECT_EQ(plain, "Bring the Q3 numbers.") << "plain-text notes open as their text";
    EXPECT_TRUE(tab.shown("sessionNotesToolbar"));
    // The counter takes in the visible characters only: "Bring the Q3 numbers." has 21, and the
    // line break that ends a document is not added.
    EXPECT_EQ(tab.text("sessionNotesCounter"), "21 / 10000");
    QQuickItem *notes = tab.item("sessionNotesTab");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->property("cloudId").toString(), "s-1");
    EXPECT_EQ(notes->property("ownerId").toString(), "user-a");
    EXPECT_FALSE(notes->property("filesExpanded").toBool());
    // The tab is already on screen, so the request has to reach it through its bound inputs and
    // not only when it is created.
    tab.overlay->openNotesFiles();
    tab.settle();
    EXPECT_TRUE(notes->property("filesExpanded").toBool());
    EXPECT_EQ(notes->property("filesOpenRequests").toInt(), 1);
    tab.picture(QStringLiteral("session_notes_tab_%1").arg(GetParam() ? "dark" : "light"));
    tab.expectNoWarnings();
}

// Typing saves two seconds later through the session writer, the shown session holds the notes at
// once, a failed save shows the red line until the next change saves again, and a shared session
// can only be read.
TEST_P(SessionNotesTabQml, TypedNotesSaveThemselvesAndAFailureIsRetriedByTheNextChange) {
    // The registry is shared by the whole process, so services left over from another test are
    // removed before this one registers its own.
    registry().removeAll();
    auto twin = std::make_unique<SessionEditWriterTwin>();
    // Taken before ownership moves into the services. It stays valid only while the registry holds
    // them, so it must not be used after the removeAll() at the end.
    SessionEditWriterTwin *writer = twin.get();
    TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    OverlayTabQml tab;
    tab.open({{"id", 1}, {"firestore_id", "s-1"}, {"userId", "user-a"}});
    tab.show(QStringLiteral("SessionDetailsNotesTab.qml"));
    tab.setDark(GetParam());
    EXPECT_TRUE(tab.shown("sessionNotesPlaceholder"));
    ASSERT_TRUE(typeInto(tab.window.get(), "sessionNotesTab", "sessionNotesEditor", "Agenda"));
    EXPECT_FALSE(tab.shown("sessionNotesPlaceholder"));
    // Stored notes are a JSON list of inserts, and the text always ends with a line break even
    // though none was typed.
    EXPECT_EQ(tab.overlay->shownSession().value("session_notes").toString(), R"([{"insert":"Agenda\n"}])")
        << "mirrored into the shown session at once";
    // The shown session is updated at once, but the writer hears nothing until the delay has
    // passed. The tab's clock is advanced by hand, so the two seconds cost no real waiting.
    EXPECT_TRUE(writer->notes.isEmpty());
    tab.clock.advance(std::chrono::milliseconds(2000));
    tab.settle();
    ASSERT_EQ(writer->notes.size(), 1);
    EXPECT_EQ(writer->notes[0].sessionId, QVariant("s-1"));
    EXPECT_EQ(writer->notes[0].notes, R"([{"insert":"Agenda\n"}])");
    EXPECT_EQ(tab.text("sessionNotesSaveStatus"), "Saved");
    {
        // "Saved" is legible on the tab in both themes (a fixed green read 2.8:1 in the dark one).
        const QImage drawn = tab.picture(QStringLiteral("session_notes_tab_saved_%1").arg(GetParam() ? "dark" : "light"));
        QQuickItem *status = tab.item("sessionNotesSaveStatus");
        ASSERT_TRUE(status);
        // Samples the background three pixels left of the status text at half its height, where no
        // glyph is drawn.
        const QPoint beside = status->mapToScene(QPointF(-3, status->height() / 2)).toPoint();
        // Scene coordinates are logical while the picture is in device pixels, so the point is
        // scaled; at a ratio of 2, (10, 20) is read at (20, 40).
        const QColor under = QColor::fromRgb(drawn.pixel(beside * drawn.devicePixelRatio()));
        // The ink comes from the item's property and not from the picture, since smoothed glyph
        // edges blend with the background and would lower the measured contrast.
        const QColor ink = status->property("color").value<QColor>();
        // 4.5 to 1 is the minimum contrast that WCAG level AA asks of normal-sized text.
        EXPECT_GE(rozi::test::contrastRatio(ink, under), 4.5) << ink.name().toStdString() << " on " << under.name().toStdString();
    }

    // Makes the next save fail once; the saves after it succeed again.
    writer->failures = 1;
    typeKeys(tab.window.get(), "!");
    tab.clock.advance(std::chrono::milliseconds(2000));
    tab.settle();
    EXPECT_EQ(tab.text("sessionNotesSaveStatus"), "Failed to save notes: disk I/O error");
    tab.picture(QStringLiteral("session_notes_tab_failed_%1").arg(GetParam() ? "dark" : "light"));
    typeKeys(tab.window.get(), "?");
    tab.clock.advance(std::chrono::milliseconds(2000));
    tab.settle();
    // The failed save left no record, so the count goes from 1 to 2. The second entry holds both
    // the "!" that failed and the "?" typed later, which shows that nothing typed was lost.
    ASSERT_EQ(writer->notes.size(), 2);
    EXPECT_EQ(writer->notes[1].notes, R"([{"insert":"Agenda!?\n"}])");
    EXPECT_EQ(tab.text("sessionNotesSaveStatus"), "Saved");

    // The toolbar formats the selection.
    QMetaObject::invokeMethod(tab.item("sessionNotesEditor"), "select", Q_ARG(int, 0), Q_ARG(int, 6));
    ASSERT_TRUE(tab.click("sessionNotesBold"));
    EXPECT_TRUE(tab.item("sessionNotesBold")->property("active").toBool());
    tab.clock.advance(std::chrono::milliseconds(2000));
    tab.settle();
    ASSERT_EQ(writer->notes.size(), 3);
    EXPECT_EQ(writer->notes[2].notes, R"([{"insert":"Agenda","attributes":{"b":true}},{"insert":"!?\n"}])");
    tab.expectNoWarnings();

    // A second tab with its own sources. The shared session must show no toolbar, and no
    // placeholder inviting the reader to type either.
    OverlayTabQml shared;
    shared.open({{"id", 2}, {"firestore_id", "s-2"}, {"is_shared", true}, {"session_notes", "Theirs"}});
    shared.show(QStringLiteral("SessionDetailsNotesTab.qml"));
    EXPECT_FALSE(shared.shown("sessionNotesToolbar"));
    EXPECT_FALSE(shared.shown("sessionNotesPlaceholder"));
    EXPECT_TRUE(shared.item("sessionNotesEditor")->property("readOnly").toBool());
    shared.expectNoWarnings();
    // Destroys the services and the writer twin with them, leaving the process-wide registry empty
    // for the next test.
    registry().removeAll();
}

// A paste from a web page or an e-mail brings its text and nothing else: no link (a javascript:
// one neither), no image (none fetched, no U+FFFC standing in for it) and none of the page's
// formatting. The notes store the clipboard's plain text, from the paste key and from a
// middle-click of the window system's selection alike (where the platform has a selection).
TEST_P(SessionNotesTabQml, ARichPasteStoresOnlyItsPlainText) {
    for (const bool middleClick : {false, true}) {
        SCOPED_TRACE(middleClick ? "middle-click" : "paste key");
        // Not every platform has a separate mouse selection; without one a middle-click has
        // nothing to paste, so that pass is skipped.
        if (middleClick && !QGuiApplication::clipboard()->supportsSelection()) continue;
        registry().removeAll();
        auto twin = std::make_unique<SessionEditWriterTwin>();
        SessionEditWriterTwin *writer = twin.get();
        TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
        OverlayTabQml tab;
        tab.open({{"id", 1}, {"firestore_id", "s-1"}, {"userId", "user-a"}});
        tab.show(QStringLiteral("SessionDetailsNotesTab.qml"));
        tab.setDark(GetParam());
        ASSERT_TRUE(typeInto(tab.window.get(), "sessionNotesTab", "sessionNotesEditor", "Read "));
        // Never deleted here, because the clipboard takes ownership of the data in setMimeData().
        auto *page = new QMimeData;
        page->setHtml(QStringLiteral("<p><b>Budget</b> <a href=\"javascript:alert(1)\">review</a>"
                                     "<img src=\"http://127.0.0.1:9/seen.png\"> <a href=\"https://x.invalid/\">notes</a></p>"));
        // The plain text offered beside the HTML. Each part of the HTML that must not get through,
        // bold, links and image, would show up as an attribute or an extra insert in the stored
        // notes.
        page->setText(QStringLiteral("Budget review notes"));
        QQuickItem *editor = tab.item("sessionNotesEditor");
        ASSERT_TRUE(editor);
        if (middleClick) {
            QGuiApplication::clipboard()->setMimeData(page, QClipboard::Selection);
            // Right of the typed word on its line: the caret goes to the line's end.
            const QPointF at = editor->mapToScene(QPointF(editor->width() - 24, 24));
            QTest::mouseClick(tab.window.get(), Qt::MiddleButton, {}, at.toPoint());
        } else {
            QGuiApplication::clipboard()->setMimeData(page);
            QTest::keyClick(tab.window.get(), Qt::Key_V, Qt::ControlModifier);
        }
        tab.clock.advance(std::chrono::milliseconds(2000));
        tab.settle();
        ASSERT_FALSE(writer->notes.isEmpty());
        EXPECT_EQ(writer->notes.last().notes, R"([{"insert":"Read Budget review notes\n"}])");
        EXPECT_EQ(documentText(editor), "Read Budget review notes");
        // "Read " and the pasted text make 24 characters, so the caret must stand at 24.
        EXPECT_EQ(editor->property("cursorPosition").toInt(), QStringLiteral("Read Budget review notes").size())
            << "the caret follows the pasted text";
        // Empties the clipboard that this pass filled, since it outlives the tab and would carry
        // over into the next pass or test.
        QGuiApplication::clipboard()->clear(middleClick ? QClipboard::Selection : QClipboard::Clipboard);
        tab.expectNoWarnings();
        // Each pass registers a new writer, so the saves checked in the second pass cannot come
        // from the first.
        registry().removeAll();
    }
}

// The notes shown are those of the session the overlay shows now: a switch while the tab stays
// open brings the other session's notes, and typing then saves them to that session.
TEST_P(SessionNotesTabQml, TheNotesFollowTheShownSessionAndSaveToIt) {
    registry().removeAll();
    auto twin = std::make_unique<SessionEditWriterTwin>();
    SessionEditWriterTwin *writer = twin.get();
    TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    OverlayTabQml tab;
    tab.open({{"id", 1}, {"firestore_id", "s-1"}, {"session_notes", "First"}, {"userId", "user-a"}});
    tab.show(QStringLiteral("SessionDetailsNotesTab.qml"));
    tab.setDark(GetParam());
    // Reads the editor anew on each call, so the same lambda serves before and after the switch.
    const auto notesText = [&tab] {
        QString plain;
        QMetaObject::invokeMethod(tab.item("sessionNotesEditor"), "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, 100));
        return plain;
    };
    EXPECT_EQ(notesText(), "First");

    // The new map has other ids as well as other notes, so the tab has to change both the text it
    // shows and the session it saves to, without being reopened.
    tab.overlay->updateSessionData({{"id", 2}, {"firestore_id", "s-2"}, {"session_notes", "Second"}, {"userId", "user-a"}});
    tab.settle();
    EXPECT_EQ(notesText(), "Second");
    // "Second" has six characters; a counter still on the first notes would read 5.
    EXPECT_EQ(tab.text("sessionNotesCounter"), "6 / 10000");
    ASSERT_TRUE(typeInto(tab.window.get(), "sessionNotesTab", "sessionNotesEditor", "!"));
    tab.clock.advance(std::chrono::milliseconds(2000));
    tab.settle();
    ASSERT_FALSE(writer->notes.isEmpty());
    EXPECT_EQ(writer->notes.last().sessionId, QVariant("s-2"));
    // Holds whether the typed mark lands before or after the word, and fails only if the word is
    // split or lost.
    EXPECT_TRUE(writer->notes.last().notes.contains("Second")) << writer->notes.last().notes.toStdString();
    // Checks every save and not just the last, because a delayed save started by the switch itself
    // could still have gone to the first session.
    for (const auto &saved : writer->notes) EXPECT_NE(saved.sessionId, QVariant("s-1")) << "nothing written to the first session";
    tab.expectNoWarnings();
    registry().removeAll();
}

// Every test of this fixture runs once per theme, and the lambda names the runs "light" and
// "dark".
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionNotesTabQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
