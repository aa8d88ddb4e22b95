/*
 * Checks how release notes are read from a loosely typed map, that the licence credits hold usable
 * text, and that the dialogs show both cleanly. The plain tests call the reader and its two text
 * helpers directly. The QML tests build a snippet, load it, let queued events run, then look at
 * collected warnings or at items found by object name. The theme is shared by the whole process,
 * so the parameterised test sets it itself before each load.
 */
#include "ui/theme/component_theme.h"
#include "features/settings/licence_credits.h"
#include "features/periphery/release_notes.h"
#include "support/outside_text_checks.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

TEST(AppDialogsReleaseNotes, DefaultsWhenOnlyAMessageIsGiven) {
    // With no title or version in the map, the title falls back to a fixed text and the version to
    // the one passed in, with "v" in front.
    const ReleaseNotes n = readReleaseNotes({{"message", "Faster start"}});
    EXPECT_EQ(n.titleText(), u"What's New"_qs);
    EXPECT_EQ(n.versionText(u"2.4.1"_qs), u"v2.4.1"_qs);
    EXPECT_FALSE(n.date);
    EXPECT_FALSE(n.hasAction());
}

TEST(AppDialogsReleaseNotes, ALinkNeedsBothTextAndAddress) {
    EXPECT_FALSE(readReleaseNotes({{"action_text", "Read more"}}).hasAction());
    EXPECT_FALSE(readReleaseNotes({{"action_url", "https://rozi.example/notes"}}).hasAction());
    EXPECT_TRUE(readReleaseNotes({{"action_text", "Read more"}, {"action_url", "https://rozi.example"}}).hasAction());
}

TEST(AppDialogsReleaseNotes, ValuesThatAreNotTextsAreDroppedNotFatal) {
    // A number or a flag is not converted to text, though a variant could do so; it counts as
    // missing and its key is recorded.
    const ReleaseNotes n = readReleaseNotes({{"title", 42}, {"message", "Kept"}, {"date", QVariantList{1, 2}},
                                             {"version", QVariantMap{{"a", 1}}}, {"action_text", true}});
    EXPECT_EQ(n.titleText(), u"What's New"_qs);
    EXPECT_EQ(n.message, u"Kept"_qs);
    EXPECT_FALSE(n.date);
    EXPECT_EQ(n.versionText(u"3.0"_qs), u"v3.0"_qs);
    // The list is compared in order: the keys come neither in the order written above nor
    // alphabetically, so reordering the reader's checks breaks this.
    EXPECT_EQ(n.dropped, (QStringList{"title", "version", "date", "action_text"}));
}

TEST(AppDialogsReleaseNotes, LegacyBulletsBecomeMarkdownListItems) {
    // A bullet is rewritten only as the first visible character of a line and with a space after
    // it; the indentation stays, since Markdown nests lists by it.
    EXPECT_EQ(normalizeLegacyBullets(u"  • Indented item\n• Top item\nA • in the middle\n•NoSpace"_qs),
              u"  - Indented item\n- Top item\nA • in the middle\n•NoSpace"_qs);
    // An image gives way to its alternative text, or to its address when that text is empty.
    EXPECT_EQ(replaceMarkdownImages(u"See ![the chart](https://x/c.png) and ![](https://x/d.png)."_qs),
              u"See the chart and https://x/d.png."_qs);
}

TEST(AppDialogsLicences, EveryCreditNamesALicence) {
    // The loop below would pass on an empty list, so emptiness has to fail first.
    ASSERT_FALSE(licenceCredits().empty());
    for (const auto &c : licenceCredits()) {
        EXPECT_FALSE(c.title.isEmpty());
        // The match is case sensitive: "Licen" covers both spellings with a capital, while in
        // lower case only "licence" counts.
        EXPECT_TRUE(c.body.contains(u"Licen"_qs) || c.body.contains(u"public domain"_qs) ||
                    c.body.contains(u"licence"_qs))
            << c.title.toStdString();
    }
}

// The name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores.
struct DialogCase {
    const char *name;
    const char *qml;
};

const DialogCase kDialogs[] = {
    {"whats_new_full",
     R"qml(WhatsNewDialog { visible: true; currentAppVersion: "2.0"
         versionNotes: ({title: "Rozi 2", message: "• One\n• Two ![img](https://x/i.png)", date: "May 1",
                         action_text: "Read more", action_url: "https://rozi.example"}) })qml"},
    {"whats_new_bad_values", R"qml(WhatsNewDialog { visible: true; currentAppVersion: "2.0"
         versionNotes: ({title: 7, message: ["not", "text"], date: null}) })qml"},
    {"licence_screen", R"qml(LicenseInfoScreen { anchors.fill: parent })qml"},
};

class AppDialogsLoad : public ::testing::TestWithParam<std::tuple<DialogCase, bool>> {};

TEST_P(AppDialogsLoad, ShowsWithoutQmlWarnings) {
    const auto &[c, dark] = GetParam();
    ComponentTheme::instance()->setDark(dark);
    QmlWarningCollector warnings;
    {
        // The outer Item gives the snippet a parent to anchor to. The inner scope destroys the
        // loaded tree before the warnings are read, so messages from its destruction count too.
        LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(c.qml)));
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        QCoreApplication::processEvents();
    }
    // Dropping a bad value logs one line through the product logger, not a QML warning.
    QStringList qmlWarnings;
    for (const QString &w : QmlWarningCollector::warnings())
        if (w.contains(u"qrc:"_qs) || w.contains(u"QML"_qs)) qmlWarnings << w;
    EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppDialogs, AppDialogsLoad,
                         ::testing::Combine(::testing::ValuesIn(kDialogs), ::testing::Bool()), [](const auto &info) {
                             // Three dialogs times two themes give six tests, such as
                             // "licence_screen_dark" and "licence_screen_light".
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_dark" : "_light");
                         });

TEST(AppDialogsWhatsNew, BadValuesFallBackToTheDefaults) {
    QmlWarningCollector warnings;
    // The numeric version is not shown as "v3": it is dropped, and the app version "2.0" takes its
    // place.
    LoadedQml loaded = loadQml(R"qml(Item {
        WhatsNewDialog { objectName: "dialog"; visible: true; currentAppVersion: "2.0"
            versionNotes: ({title: 7, message: "Kept", version: 3}) } })qml");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QCoreApplication::processEvents();
    auto *title = loaded.root->findChild<QObject *>("whatsNewTitle");
    auto *version = loaded.root->findChild<QObject *>("whatsNewVersion");
    ASSERT_TRUE(title && version);
    EXPECT_EQ(title->property("text").toString(), u"What's New"_qs);
    EXPECT_EQ(version->property("text").toString(), u"v2.0"_qs);
}

// The notes come from the remote configuration: their HTML is shown as text and no image in them
// is laid out (it would be fetched as the dialog opens).
TEST(AppDialogsWhatsNew, MarkupInTheNotesIsShownAsText) {
    const QString markup = u"<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">"_qs;
    QmlWarningCollector warnings;
    // The markup lands inside a QML string literal, so its quotes are escaped first. That is done
    // on a copy, because replace() edits in place and the last comparison needs the original.
    LoadedQml loaded = loadQml(QStringLiteral(R"qml(Item { width: 800; height: 600
        WhatsNewDialog { visible: true; width: 600; currentAppVersion: "2.0"
            versionNotes: ({message: "**New** %1 ![i](http://127.0.0.1:9/i.png)"}) } })qml")
                                   .arg(QString(markup).replace(u'"', u"\\\""_qs)),
                               {800, 600});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *message = loaded.root->findChild<QQuickItem *>(u"sessionArtifactMarkdownText"_qs);
    ASSERT_TRUE(message) << "the notes are not laid out by the safe Markdown fill";
    auto *handle = message->property("textDocument").value<QQuickTextDocument *>();
    ASSERT_TRUE(handle && handle->textDocument());
    // The document can still be empty right after loading, so layout is driven until text appears.
    rozi::test::spinUntil([&] {
        rozi::test::settleLayout(loaded.window.get());
        return !handle->textDocument()->isEmpty();
    });
    // The bold marks vanish and the image shrinks to its alternative text "i", while the HTML tags
    // survive character for character.
    EXPECT_EQ(handle->textDocument()->toPlainText(), "New " + markup + " i");
    EXPECT_FALSE(rozi::test::documentDrawsMarkup(*handle->textDocument()));
}

}  // namespace
