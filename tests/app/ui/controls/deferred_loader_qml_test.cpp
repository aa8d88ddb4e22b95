#include "support/qml_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A page with three parts nobody sees at first: two wait for the window's frame, the third is
// needed at once; `later` makes a fourth after the page has shown.
constexpr char kPage[] = R"(
    Item {
        DeferredLoader { objectName: "first"; sourceComponent: Component { Item { objectName: "firstPart" } } }
        DeferredLoader { objectName: "second"; sourceComponent: Component { Item { objectName: "secondPart" } } }
        DeferredLoader { objectName: "needed"; needed: true; sourceComponent: Component { Item { objectName: "neededPart" } } }
        Loader {
            objectName: "later"
            active: false
            sourceComponent: Component {
                DeferredLoader { objectName: "late"; sourceComponent: Component { Item { objectName: "latePart" } } }
            }
        }
    })";

bool built(QObject *loader) {
    auto *item = loader ? loader->property("item").value<QObject *>() : nullptr;
    return item != nullptr;
}

// Waits (bounded) for the window's next frame, then for what that frame turned on to be built.
bool nextFrameBuilds(QQuickWindow *window, const std::function<bool()> &done) {
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    if (!frames.wait(5000)) return false;
    return QTest::qWaitFor(done, 5000);
}

class AppComponentsDeferredLoader : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = loadQml(QString::fromLatin1(kPage), {400, 300});
        ASSERT_TRUE(page_.root) << page_.error.toStdString();
    }
    QObject *find(const char *name) { return page_.root->findChild<QObject *>(QString::fromLatin1(name)); }

    QmlWarningCollector warnings_;
    LoadedQml page_;
};

TEST_F(AppComponentsDeferredLoader, ThePartsWaitForTheWindowsFrameAndAPartNeededNowIsBuiltWithThePage) {
    // Made before the page was in a window: nothing but the needed part is built with it.
    EXPECT_TRUE(built(find("needed")));
    EXPECT_FALSE(find("first")->property("active").toBool());
    EXPECT_FALSE(find("second")->property("active").toBool());
    ASSERT_TRUE(nextFrameBuilds(page_.window.get(), [&] { return built(find("first")) && built(find("second")); }));
    EXPECT_TRUE(warnings_.warnings().isEmpty()) << warnings_.warnings().join(u'\n').toStdString();
}

TEST_F(AppComponentsDeferredLoader, APartAskedForBeforeTheFrameIsBuiltAtOnceAndOnlyOnce) {
    QObject *first = find("first");
    QVariant item;
    ASSERT_TRUE(QMetaObject::invokeMethod(first, "ensure", Q_RETURN_ARG(QVariant, item)));
    QObject *made = item.value<QObject *>();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->objectName(), "firstPart");
    ASSERT_TRUE(nextFrameBuilds(page_.window.get(), [&] { return built(find("second")); }));
    // The frame found it built and left it: the same part, not a second one.
    EXPECT_EQ(first->property("item").value<QObject *>(), made);
    EXPECT_TRUE(warnings_.warnings().isEmpty()) << warnings_.warnings().join(u'\n').toStdString();
}

TEST_F(AppComponentsDeferredLoader, APartGoneBeforeTheFrameIsLeftAndTheOthersAreBuilt) {
    delete find("first");
    ASSERT_TRUE(nextFrameBuilds(page_.window.get(), [&] { return built(find("second")); }));
    EXPECT_FALSE(find("first"));
    EXPECT_TRUE(warnings_.warnings().isEmpty()) << warnings_.warnings().join(u'\n').toStdString();
}

// A part made once the page shows (a section opened later) waits for the frame after it, not for
// one already shown.
TEST_F(AppComponentsDeferredLoader, APartMadeAfterTheFirstFrameWaitsForTheNextOne) {
    ASSERT_TRUE(nextFrameBuilds(page_.window.get(), [&] { return built(find("first")) && built(find("second")); }));
    QObject *later = find("later");
    later->setProperty("active", true);
    QObject *late = later->property("item").value<QObject *>();
    ASSERT_TRUE(late);
    QCoreApplication::processEvents();  // reports of frames shown before it was made
    EXPECT_FALSE(late->property("active").toBool());
    ASSERT_TRUE(nextFrameBuilds(page_.window.get(), [&] { return built(late); }));
    EXPECT_TRUE(warnings_.warnings().isEmpty()) << warnings_.warnings().join(u'\n').toStdString();
}

}  // namespace
