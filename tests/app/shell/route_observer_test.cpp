// The top-page-route observer: which navigator changes move the published top page, and when.
#include "shell/mac_os_title_bar_inset.h"
#include "shell/top_page_route_observer.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Upper-case names are pages, lower-case ones dialogs; "-" is no route.
class Routes {
public:
    QObject *operator[](const std::string &name) {
        if (name == "-") return nullptr;
        auto &slot = routes_[name];
        if (!slot) {
            if (std::isupper(static_cast<unsigned char>(name[0])))
                slot = std::make_unique<QQuickItem>();
            else
                slot = std::make_unique<QObject>();
            slot->setObjectName(QString::fromStdString(name));
        }
        return slot.get();
    }

private:
    std::map<std::string, std::unique_ptr<QObject>> routes_;
};

std::string nameOf(QObject *route) { return route ? route->objectName().toStdString() : "none"; }

struct Op {
    const char *kind;  // push, pop, remove, replace
    const char *route;
    const char *other;  // previous route (push, pop, remove) or old route (replace)
};

struct ObserverCase {
    const char *name;
    std::vector<Op> ops;
    std::vector<std::string> wantPublished;
    std::vector<std::string> wantPages;
};

void apply(TopPageRouteObserver &observer, Routes &routes, const Op &op) {
    const std::string kind = op.kind;
    if (kind == "push") observer.didPush(routes[op.route], routes[op.other]);
    if (kind == "pop") observer.didPop(routes[op.route], routes[op.other]);
    if (kind == "remove") observer.didRemove(routes[op.route], routes[op.other]);
    if (kind == "replace") observer.didReplace(routes[op.route], routes[op.other]);
}

class AppMainTopPageRoute : public ::testing::TestWithParam<ObserverCase> {};

TEST_P(AppMainTopPageRoute, PublishesTheTopmostPage) {
    const ObserverCase &c = GetParam();
    Routes routes;
    std::vector<std::string> published;
    TopPageRouteObserver observer([&](QObject *top) { published.push_back(nameOf(top)); });
    for (const Op &op : c.ops) apply(observer, routes, op);
    EXPECT_EQ(published, c.wantPublished);
    std::vector<std::string> pages;
    for (QObject *p : observer.pageRoutes()) pages.push_back(nameOf(p));
    EXPECT_EQ(pages, c.wantPages);
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainTopPageRoute,
    ::testing::Values(
        ObserverCase{"pages_pushed", {{"push", "A", "-"}, {"push", "B", "A"}}, {"A", "B"}, {"A", "B"}},
        ObserverCase{"dialog_pushed_and_popped",
                     {{"push", "A", "-"}, {"push", "d", "A"}, {"pop", "d", "A"}},
                     {"A"},
                     {"A"}},
        ObserverCase{"last_page_popped", {{"push", "A", "-"}, {"pop", "A", "-"}}, {"A", "none"}, {}},
        ObserverCase{"page_below_removed",
                     {{"push", "A", "-"}, {"push", "B", "A"}, {"remove", "A", "-"}},
                     {"A", "B", "B"},
                     {"B"}},
        ObserverCase{"unknown_page_popped", {{"push", "A", "-"}, {"pop", "C", "A"}}, {"A"}, {"A"}},
        ObserverCase{"top_replaced_by_page",
                     {{"push", "A", "-"}, {"push", "B", "A"}, {"replace", "C", "B"}},
                     {"A", "B", "C"},
                     {"A", "C"}},
        ObserverCase{"page_below_replaced",
                     {{"push", "A", "-"}, {"push", "B", "A"}, {"replace", "C", "A"}},
                     {"A", "B", "B"},
                     {"C", "B"}},
        ObserverCase{"top_replaced_by_dialog",
                     {{"push", "A", "-"}, {"push", "B", "A"}, {"replace", "d", "B"}},
                     {"A", "B", "A"},
                     {"A"}},
        // A route the observer never kept, or none at all: the list stays, the top is published again.
        ObserverCase{"dialog_replaced_by_page",
                     {{"push", "A", "-"}, {"push", "d", "A"}, {"replace", "B", "d"}},
                     {"A", "A"},
                     {"A"}},
        ObserverCase{"replace_without_old_route", {{"push", "A", "-"}, {"replace", "B", "-"}}, {"A", "A"}, {"A"}}),
    [](const auto &info) { return std::string(info.param.name); });

class FakeFrame : public FramePhase {
public:
    bool producingFrame() const override { return inFrame; }
    void afterFrame(std::function<void()> callback) override { callbacks.push_back(std::move(callback)); }
    void endFrame() {
        inFrame = false;
        auto pending = std::move(callbacks);
        callbacks.clear();
        for (auto &cb : pending) cb();
    }
    bool inFrame = false;
    std::vector<std::function<void()>> callbacks;
};

TEST(AppMainTopPageRouteTiming, DuringAFramePublishesTheListOfTheMomentAfterIt) {
    Routes routes;
    FakeFrame frame;
    std::vector<std::string> published;
    TopPageRouteObserver observer([&](QObject *top) { published.push_back(nameOf(top)); }, &frame);
    frame.inFrame = true;
    observer.didPush(routes["A"], nullptr);
    observer.didPush(routes["B"], routes["A"]);
    EXPECT_TRUE(published.empty());
    observer.didPop(routes["B"], routes["A"]);
    frame.endFrame();
    EXPECT_EQ(published, (std::vector<std::string>{"A", "A", "A"}));
    observer.didPop(routes["A"], nullptr);  // idle: at once
    EXPECT_EQ(published.back(), "none");
    EXPECT_TRUE(frame.callbacks.empty());
}

TEST(AppMainTopPageRouteTiming, TheInsetSignalsOnlyWhenTheTopChanges) {
    Routes routes;
    MacOSTitleBarInset &inset = MacOSTitleBarInset::instance();
    inset.setTopPageRoute(nullptr);
    int changes = 0;
    auto connection = QObject::connect(&inset, &MacOSTitleBarInset::topPageRouteChanged, [&] { ++changes; });
    TopPageRouteObserver &observer = MacOSTitleBarInset::routeObserver();
    observer.didPush(routes["A"], nullptr);
    observer.didPush(routes["d"], routes["A"]);
    observer.didReplace(routes["B"], routes["x"]);  // publishes A again
    EXPECT_EQ(inset.topPageRoute(), routes["A"]);
    EXPECT_EQ(changes, 1);
    observer.didPop(routes["A"], nullptr);
    EXPECT_EQ(inset.topPageRoute(), nullptr);
    EXPECT_EQ(changes, 2);
    QObject::disconnect(connection);
}

}  // namespace
