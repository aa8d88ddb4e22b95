// The modal frame as a form: its footer stays in the window and a tall body scrolls between the
// headline and the footer at every window height; Enter in a single-line field and Ctrl+Enter
// anywhere save; Tab leaves a multi-line field (Ctrl+Tab types a tab) and the focused field is
// scrolled into view.
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "ui/style/rozi_style.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

namespace {

// The App chooses its style (its text area's keys among it) before any engine exists; so does this
// executable.
class RoziStyleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RoziStyle::apply(); }
};
[[maybe_unused]] ::testing::Environment *const kStyleEnvironment =
    ::testing::AddGlobalTestEnvironment(new RoziStyleEnvironment);

// A medium modal in a dialog of a `height`-high window whose body is `bodyHeight` tall: a name
// field, a notes area, a spacer and one last switch; its footer holds Save.
LoadedQml loadFormModal(int height, int bodyHeight) {
    return loadQml(QStringLiteral(R"(
        Item {
            id: page
            property int saves: 0
            FocusInView {}
            ResponsiveDialog {
                visible: true
                barrierDismissible: false
                RoziModal {
                    headline: "Add Context"
                    size: RoziModalSize.medium
                    submitAction: function() { page.saves++ }
                    Column {
                        x: 24
                        width: parent.width - 48
                        spacing: 16
                        RoziTextField { objectName: "name"; width: parent.width }
                        TextArea { objectName: "notes"; width: parent.width; height: 160 }
                        Item { width: 1; height: Math.max(0, %1 - 300) }
                        RoziTextField { objectName: "last"; width: parent.width }
                    }
                    footer: Row {
                        Button { objectName: "save"; text: "Save"; onClicked: page.saves++ }
                    }
                }
            }
        })").arg(bodyHeight),
                   {1224, height});
}

TEST(AppComponentsModalForm, TheFooterStaysInTheWindowAndATallBodyScrollsAtEveryWindowHeight) {
    struct Case {
        int windowHeight;
        int bodyHeight;
        bool scrolls;
    };
    const Case cases[] = {{765, 1200, true}, {900, 1200, true}, {600, 1200, true}, {400, 1200, true}, {765, 320, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.windowHeight << " high, body " << c.bodyHeight);
        QmlWarningCollector warnings;
        LoadedQml loaded = loadFormModal(c.windowHeight, c.bodyHeight);
        ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
        rozi::test::settleLayout(loaded.window.get());
        auto *save = rozi::test::findItem(loaded.window.get(), "save");
        auto *body = rozi::test::findItem(loaded.window.get(), "roziModalBody");
        ASSERT_TRUE(save && body);
        const QRectF shown = save->mapRectToScene(QRectF(0, 0, save->width(), save->height()));
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), c.windowHeight) << "Save lies below the window";
        const QRectF bodyShown = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
        EXPECT_LE(bodyShown.bottom(), shown.top()) << "the body runs under the footer";
        EXPECT_EQ(body->property("interactive").toBool(), c.scrolls);
        if (c.scrolls) EXPECT_GT(body->property("contentHeight").toDouble(), body->height());
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    }
}

TEST(AppComponentsModalForm, TabLeavesTheNotesEnterInANameSavesAndTheFocusedFieldScrollsIntoView) {
    QmlWarningCollector warnings;
    LoadedQml loaded = loadFormModal(765, 1200);
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QQuickWindow *w = loaded.window.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(rozi::test::typeInto(w, "name", "roziTextFieldInput", "Sales"));
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(loaded.root->property("saves").toInt(), 1) << "Enter in a single-line field saves";

    auto *notes = rozi::test::findItem(w, "notes");
    ASSERT_TRUE(notes);
    notes->forceActiveFocus();
    rozi::test::typeKeys(w, "ab");
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(loaded.root->property("saves").toInt(), 1) << "Enter in the notes is a new line";
    QTest::keyClick(w, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(notes->property("text").toString(), u"ab\n\t"_qs) << "Ctrl+Tab types a tab";
    QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(loaded.root->property("saves").toInt(), 2) << "Ctrl+Enter saves from the notes";
    EXPECT_EQ(notes->property("text").toString(), u"ab\n\t"_qs);

    auto *body = rozi::test::findItem(w, "roziModalBody");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->property("contentY").toDouble(), 0);
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_FALSE(notes->hasActiveFocus()) << "Tab leaves the notes";
    EXPECT_EQ(notes->property("text").toString(), u"ab\n\t"_qs) << "Tab types nothing";
    auto *last = rozi::test::findItem(rozi::test::findItem(w, "last"), "roziTextFieldInput");
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->hasActiveFocus()) << "Tab goes on to the next field";
    rozi::test::settleLayout(w);
    const QRectF lastShown = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
    const QRectF bodyShown = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
    EXPECT_TRUE(bodyShown.contains(lastShown)) << "the focused field is scrolled into the body's view";
    QTest::keyClick(w, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(notes->hasActiveFocus()) << "Shift+Tab comes back to the notes";
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

}  // namespace
