// The import sheet's meeting-tool cards offscreen: each card's items are named after its source, so
// that the Krisp card below the Granola one is found and pressed on its own, framed or compact.
#include "support/qml_loader.h"

#include <QQuickItem>
#include <QtTest/qtestmouse.h>

#include <gtest/gtest.h>


namespace {

// The first shown item of that name under `item`.
QQuickItem *shown(QQuickItem *item, const QString &name) {
    // A hidden item ends the search for its whole subtree, so children of a hidden card can't
    // match. It also takes a null root.
    if (!item || !item->isVisible()) return nullptr;
    // An item without a size is passed over, but its children are still searched.
    if (item->objectName() == name && item->width() > 0 && item->height() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shown(child, name)) return found;
    return nullptr;
}

// The parameter is the card's compact setting.
class MeetingSourceConnectCardQml : public ::testing::TestWithParam<bool> {};

// Both cards come from one delegate and differ just in their data, so a name that ignored the
// source would match the first card, Granola's, and the press would land there.
TEST_P(MeetingSourceConnectCardQml, EachCardIsFoundAndPressedByItsSource) {
    QmlWarningCollector warnings;
    // The value is pasted into the QML source, so it has to be the QML word for the boolean.
    const QString compact = GetParam() ? QStringLiteral("true") : QStringLiteral("false");
    LoadedQml qml = loadQml(QStringLiteral(R"(
Column {
    id: cards
    width: 520
    property var pressed: []
    Repeater {
        model: [{ source: "granola", title: "Granola", actionLabel: "Import from Granola", primaryLabel: "Connect",
                  primaryEnabled: true, state: "disconnected", status: "Not connected" },
                { source: "krisp", title: "Krisp", actionLabel: "Import from Krisp", primaryLabel: "Connect",
                  primaryEnabled: true, state: "disconnected", status: "Not connected" }]
        delegate: MeetingSourceConnectCard {
            required property var modelData
            width: 520
            compact: %1
            card: modelData
            onPrimaryPressed: cards.pressed = cards.pressed.concat([modelData.source])
        }
    }
}
)").arg(compact), QSize(520, 700));
    ASSERT_TRUE(qml.root) << qml.error.toStdString();
    // Lets the column and its repeater settle before positions are read.
    QCoreApplication::processEvents();
    auto *root = qobject_cast<QQuickItem *>(qml.root.get());
    QQuickItem *granola = shown(root, "meeting-history-import-card-action-granola");
    QQuickItem *krisp = shown(root, "meeting-history-import-card-action-krisp");
    ASSERT_TRUE(granola && krisp);
    // Scene coordinates make the two comparable, as each item's own y is relative to its parent.
    EXPECT_LT(granola->mapToScene({0, 0}).y(), krisp->mapToScene({0, 0}).y()) << "Granola's card comes first";
    EXPECT_TRUE(shown(root, "meeting-history-import-status-krisp"));
    EXPECT_FALSE(shown(root, "meeting-history-import-card-action")) << "an item is still named for no source";

    // The click is sent to the window, so the middle of the button is converted from the item's
    // coordinates first.
    const QPoint centre = krisp->mapToScene({krisp->width() / 2, krisp->height() / 2}).toPoint();
    QTest::mouseMove(qml.window.get(), centre);
    QTest::mouseClick(qml.window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QCoreApplication::processEvents();
    // Exactly one entry shows that the press reached Krisp's card once and did not reach
    // Granola's.
    EXPECT_EQ(qml.root->property("pressed").toStringList(), QStringList{"krisp"});
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Import, MeetingSourceConnectCardQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("compact") : std::string("framed"); });

}  // namespace
