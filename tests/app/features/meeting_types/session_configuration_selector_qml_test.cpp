// The configuration selector offscreen, light and dark: it loads without QML warnings, lists the
// custom types first and takes a type chosen with the mouse; the grouped layout opens its
// more-options area and shows the consent text while audio is saved.
#include "app/features/meeting_types/session_configuration_selector_twin.h"

#include "ui/theme/component_theme.h"

#include "support/qml_loader.h"
#include "support/run_task.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Loads the selector into a window, binds it to a model built from caller_, and works it with
// mouse clicks. Controls are found by objectName through a depth-first search that returns only a
// visible item, so a null result also stands for "present but hidden". After a click the tests
// check both the drawn text and what caller_ recorded. Both tests run once per theme and read the
// collected warnings last, after window and model are gone.
QQuickItem *item(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = item(child, name)) return found;
    return nullptr;
}

// Searches the whole window, the popups' overlay included.
QQuickItem *inWindow(const LoadedQml &qml, const QString &name) {
    // Climbs to the topmost ancestor, because an overlay that sits beside contentItem isn't among
    // its children.
    QQuickItem *top = qml.window->contentItem();
    while (top->parentItem()) top = top->parentItem();
    return item(top, name);
}

// The fatal check leaves only this helper: a missing target is recorded as a failure and not
// dereferenced, but the calling test runs on.
void click(const LoadedQml &qml, QQuickItem *target) {
    ASSERT_NE(target, nullptr);
    // The click lands on the item's centre, converted from its own coordinates to the window's; a
    // 100 by 40 item is hit at its (50, 20).
    QTest::mouseClick(qml.window.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QCoreApplication::processEvents();
}

// Joins the visible, non-empty texts in tree order with "|", or returns an empty string when there
// is no dropdown or field. An icon may add its own text, so callers test with contains().
QString fieldText(QQuickItem *dropdown) {
    QQuickItem *field = item(dropdown, "customDropdownField");
    if (!field) return {};
    // The field's row: icon, text, …
    QStringList texts;
    // A std::function because the lambda has to call itself by name.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        // An item without a text property yields an invalid QVariant and is passed over, though
        // its children are still visited.
        const QVariant t = i->property("text");
        if (t.isValid() && i->isVisible() && !t.toString().isEmpty()) texts << t.toString();
        for (QQuickItem *c : i->childItems()) walk(c);
    };
    walk(field);
    return texts.join("|");
}

class AppSelectorQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    // The theme is one shared instance, so it goes back to light for whichever test runs next.
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    rozi::test::Caller caller_;
};

TEST_P(AppSelectorQml, AMouseChoiceOfACustomTypeSelectsItWithItsBase) {
    caller_.customTypes = {rozi::test::custom("ct1", "coaching_mentoring")};
    caller_.topics = {rozi::test::topic(1, "t1")};
    caller_.savedContexts = rozi::test::contexts(2);
    // Lives outside the inner block, so warnings raised while the QML is being destroyed are
    // counted too.
    QmlWarningCollector warnings;
    {
        // Declared before the loaded QML and therefore destroyed after it, so bindings don't
        // outlive the model they read.
        const auto made = caller_.model();
        SessionConfigurationSelectorModel &model = *made;
        LoadedQml qml = loadQml(QStringLiteral("SessionConfigurationSelector { width: 480 }"), {480, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.root->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
        QCoreApplication::processEvents();

        QQuickItem *type = inWindow(qml, "sessionConfigTypeDropdown");
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(fieldText(type).contains("business_meetings name"));
        EXPECT_NE(inWindow(qml, "sessionConfigTopicDropdown"), nullptr);
        EXPECT_NE(inWindow(qml, "sessionConfigContextDropdown"), nullptr);
        EXPECT_NE(inWindow(qml, "sessionConfigLanguageDropdown"), nullptr);

        // Searched from this dropdown rather than the window, since fieldText() looks up the same
        // field name in other dropdowns.
        click(qml, item(type, "customDropdownField"));
        QQuickItem *first = nullptr;
        // The open list is laid out on a later frame.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            // Being found isn't enough: with a width of 0 the computed centre would fall on the
            // item's edge.
            first = inWindow(qml, "customDropdownItem0");
            return first && first->width() > 0;
        }));
        click(qml, first);
        // Fatal, because the next line dereferences the selection.
        ASSERT_TRUE(caller_.selectedCustom);
        EXPECT_EQ(caller_.selectedCustom->id, "ct1");
        // The base type given to custom("ct1", ...) arrives together with the custom type,
        // replacing business_meetings shown at the start.
        EXPECT_EQ(caller_.selectedType.meetingType, "coaching_mentoring");
        EXPECT_TRUE(fieldText(type).contains("Custom ct1")) << fieldText(type).toStdString();
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_P(AppSelectorQml, TheGroupedLayoutOpensMoreOptionsWithTheConsentText) {
    // Starts with the area closed, so the language dropdown and audio control must be absent until
    // the click.
    caller_.moreOptions = false;
    caller_.omi = true;
    caller_.saveAudio = true;
    QmlWarningCollector warnings;
    {
        const auto made = caller_.model();
        SessionConfigurationSelectorModel &model = *made;
        LoadedQml qml = loadQml(QStringLiteral("SessionConfigurationSelector { width: 480 }"), {480, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.root->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
        QCoreApplication::processEvents();
        EXPECT_EQ(inWindow(qml, "sessionConfigLanguageDropdown"), nullptr);
        EXPECT_EQ(inWindow(qml, "session_audio_recording_control"), nullptr);
        click(qml, inWindow(qml, "session-config-more-options"));
        // The opened state is written back to the caller; an unset value would count as closed and
        // fail.
        EXPECT_TRUE(caller_.moreOptions.value_or(false));
        EXPECT_NE(inWindow(qml, "sessionConfigLanguageDropdown"), nullptr);
        EXPECT_NE(inWindow(qml, "sessionConfigSourceDropdown"), nullptr);
        EXPECT_NE(inWindow(qml, "session-audio-recording-consent"), nullptr);
        click(qml, inWindow(qml, "session-audio-recording-switch"));
        // The request may arrive after the click has returned, so it is waited for.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !caller_.audioRequests.isEmpty(); }));
        // Saving was on, so the switch asks for false, and exactly once: a repeated request would
        // make the list longer.
        EXPECT_EQ(caller_.audioRequests, QList<bool>{false});

        // The English-only engine: the language control is disabled and says why.
        caller_.englishOnly = true;
        // The flag changed on the caller after the model was built; refresh() makes the model take
        // it up before the field is read.
        model.refresh();
        QCoreApplication::processEvents();
        QQuickItem *language = inWindow(qml, "sessionConfigLanguageDropdown");
        ASSERT_NE(language, nullptr);
        EXPECT_FALSE(language->property("fieldEnabled").toBool());
        EXPECT_TRUE(fieldText(language).contains("English (English-only speech model)"));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The parameter is the dark flag, and the lambda turns it into the readable test name suffixes
// light and dark.
INSTANTIATE_TEST_SUITE_P(AppSelector, AppSelectorQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
