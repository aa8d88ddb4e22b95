// Who can see a team topic, on screen in both themes over scripted team answers: the people sheet
// removing a teammate (asked first, with the plain name), adding one through the candidate picker
// and the user leaving (the sheet closes and says so); the settings card of a whole-team topic
// asking before nothing changes, and offering the choice only to those the server lets.
#include <QDir>
#include "support/shared_topic_controller_twin.h"

#include <cmath>

#include <gtest/gtest.h>

#include "features/topics/shared_topic_access_model.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <QSignalSpy>

using firebase::Array;
using firebase::Map;
using firebase::Value;
using namespace rozi::test;

namespace {

// Saves what the window shows as name.png in the folder that ROZI_SCREENSHOT_DIR names. With the
// variable unset or empty it returns at once, so an ordinary run writes no files; no check in a
// test depends on the picture.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// Builds a teammate in the shape the access answer carries. The label stays the bare name even for
// a former member; the words "Former member" are added on the app's side, which the sheet test
// checks with Ben.
Value person(const char *uid, const char *label, bool former = false) {
    return Value(Map{{"uid", uid}, {"label", label}, {"formerMember", former}});
}

// A team of Ann (the user), Ben (a former member) and Cy; the one topic "t1".
struct Team {
    // The starting mode and people leave Cy as the one candidate. A setMode call changes this
    // field and leaves the people list as it was.
    QString access = QStringLiteral("restricted");
    // Counts while the mode is "restricted"; a whole-team topic shows the three teammates whatever
    // stands here.
    QStringList people{"ann", "ben"};
    // Feeds both canManageMode and canRemoveOthers, so a test switches the two rights together.
    bool manages = true;
    // Operations of the manage calls in the order they came. An empty list after a cancelled
    // question proves that nothing was sent.
    QStringList ops;

    // Plays the server's part: list and access answers are built from the current fields, and a
    // manage call changes those fields, so the next read shows the change. An unknown function
    // name gets an empty map.
    Map answer(const QString &name, const Map &request) {
        if (name == QLatin1String("sharedTopicList")) {
            // One page with one topic; the null nextCursor ends the listing there.
            return Map{{"topics", Array{Value(Map{{"topicId", "t1"}, {"name", "Launch"}, {"createdByUid", "ann"}, {"status", "active"},
                                                 {"access", Value(access)}, {"createdAt", "2026-03-01T09:00:00Z"},
                                                 {"updatedAt", "2026-03-02T10:30:00Z"}})}},
                       {"nextCursor", Value()}};
        }
        if (name == QLatin1String("sharedTopicGetAccess")) {
            Array shown, candidates;
            const std::vector<std::pair<const char *, Value>> team{{"ann", person("ann", "Ann")}, {"ben", person("ben", "Ben", true)},
                                                                   {"cy", person("cy", "Cy")}};
            // A teammate is a candidate when the topic is restricted and does not hold their uid.
            // At the start Ann and Ben are shown and Cy is a candidate; with access "everyone" the
            // three are shown and no candidates are left.
            for (const auto &[uid, p] : team) (access == QLatin1String("restricted") && !people.contains(QLatin1String(uid)) ? candidates : shown).push_back(p);
            return Map{{"access", Value(access)}, {"createdByUid", "ann"}, {"people", Value(std::move(shown))},
                       {"candidates", Value(std::move(candidates))}, {"canManageMode", manages}, {"canRemoveOthers", manages}};
        }
        if (name == QLatin1String("sharedTopicManageAccess")) {
            const QString op = request.value(u"op").toString();
            ops << op;
            if (op == QLatin1String("remove")) people.removeAll(request.value(u"uid").toString());
            // Appended in the order of the request and without a look for duplicates, so the list
            // keeps the order in which the user picked people.
            if (op == QLatin1String("add"))
                for (const Value &uid : request.value(u"uids").array()) people << uid.toString();
            if (op == QLatin1String("setMode")) access = request.value(u"access").toString();
            return Map{{"success", true}};
        }
        return Map{};
    }
};

// Runs the real controller and service over Team's answers. The test parameter is the dark flag,
// so a test body runs once per theme. QML reaches the controller and the layout service through
// static pointers that SetUp sets and TearDown takes back.
class SharedTopicPeopleQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A function static, so the style and fonts are set up once per process however many tests
        // run; the comma expression gives the variable its value.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        layout_.init(1000);
        RoziLayout::setSharedService(&layout_);
        ComponentTheme::instance()->setDark(GetParam());
        // Answers without suspending. The parameters are taken by value, so the coroutine owns its
        // copies of the name and request.
        auto call = [this](QString name, Map request) -> QCoro::Task<Map> { co_return team.answer(name, request); };
        // The database lookup gives null and the notice check gives false, so these tests work on
        // the function answers alone, with no private documents behind the topic.
        auto svc = std::make_unique<SharedTopicService>(call, [](const QString &) -> firebase::Firestore * { return nullptr; },
                                                        [](QString) -> QCoro::Task<bool> { co_return false; });
        SharedTopicControllerTwin::Script env;
        // The user is Ann, whose uid is also the topic's createdByUid, with the plain role
        // "member". What she may manage therefore comes from Team's answer and not from an admin
        // role.
        env.resolveAccess = [](bool) -> QCoro::Task<SharedTopicAccess> {
            SharedTopicAccess a;
            a.uid = QStringLiteral("ann");
            a.orgId = QStringLiteral("acme");
            a.role = QStringLiteral("member");
            a.policy = SharedTopicPolicy::MembersChoice;
            a.cloudSyncOn = true;
            co_return a;
        };
        controller = std::make_unique<SharedTopicController>(std::move(svc), std::move(env));
        // Run to its end before any QML loads, so the sheet and the card find "t1" already listed.
        runTask(controller->reload());
        SharedTopicAccessModel::Environment e;
        e.controller = controller.get();
        SharedTopicAccessModel::setEnvironment(e);
    }
    // The static pointers lead to members of this fixture, so they are withdrawn before those
    // members are destroyed. The theme goes back to light because ComponentTheme outlives the
    // test.
    void TearDown() override {
        SharedTopicAccessModel::setEnvironment(std::nullopt);
        RoziLayout::setSharedService(nullptr);
        ComponentTheme::instance()->setDark(false);
    }
    const char *theme() const { return GetParam() ? "dark" : "light"; }
    // A missing item gives an empty string, so a comparison fails with a readable message and no
    // null pointer is followed.
    QString textOf(QQuickWindow *window, const char *name) const {
        QQuickItem *item = findItem(window, QString::fromLatin1(name));
        return item ? item->property("text").toString() : QString();
    }
    LayoutService layout_;
    // Declared before the controller and so destroyed after it: the controller's call function
    // reads this object through the fixture.
    Team team;
    std::unique_ptr<SharedTopicController> controller;
};

TEST_P(SharedTopicPeopleQml, TheSheetRemovesAddsAndLeavesAfterAsking) {
    // Made before the QML loads. The inner block closes the window before the warnings are read at
    // the end, so warnings from tearing the sheet down count too.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  SharedTopicPeopleSheet { objectName: \"sheet\" } }"),
                                {1000, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        QSignalSpy left(sheet, SIGNAL(leftTopic()));
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "t1"));
        QQuickWindow *w = qml.window.get();
        // Ben's remove button can show once the access answer has been read, so this wait also
        // covers the loading of the list.
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-remove-ben")); }));
        EXPECT_EQ(textOf(w, "shared-topic-person-label-ben"), QString::fromUtf8("Ben \u00b7 Former member"));
        EXPECT_TRUE(itemShown(w, QStringLiteral("shared-topic-leave-ann")));
        EXPECT_TRUE(itemShown(w, QStringLiteral("shared-topic-add-people")));
        picture(*w, QStringLiteral("team-topic-people-sheet-%1").arg(theme()));

        // Removing Ben: asked with his plain name; Cancel sends nothing.
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-remove-ben")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-person-confirm")); }));
        // The question uses the bare label, without the "Former member" addition that his row
        // carries.
        EXPECT_EQ(qml.find("sharedTopicPersonConfirmation")->property("texts").toMap().value("title").toString(), QStringLiteral("Remove Ben?"));
        picture(*w, QStringLiteral("team-topic-remove-confirmation-%1").arg(theme()));
        // The red button's white label is readable in both themes.
        QQuickItem *confirm = findItem(w, QStringLiteral("shared-topic-person-confirm"));
        // The colours come from the button's live content and background items, so the check
        // covers what the theme really gives. A contrast of 4.5 to 1 is the WCAG AA minimum for
        // text of normal size.
        const QColor ink = confirm->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        const QColor fill = confirm->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        EXPECT_GE(contrastRatio(ink, fill), 4.5) << fill.name().toStdString();
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-person-cancel")));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(w, QStringLiteral("shared-topic-person-confirm")); }));
        // The cancelled question left no operation behind; the same click followed by a
        // confirmation now sends the first one.
        EXPECT_TRUE(team.ops.isEmpty());
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-remove-ben")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-person-confirm")); }));
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-person-confirm")));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(w, QStringLiteral("shared-topic-remove-ben")); }));

        // Adding Ben and Cy back through the picker.
        ASSERT_TRUE(spinUntil([&] { return findItem(w, QStringLiteral("shared-topic-add-people")) &&
                                           findItem(w, QStringLiteral("shared-topic-add-people"))->isEnabled(); }));
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-add-people")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-candidate-cy")); }));
        EXPECT_FALSE(itemShown(w, QStringLiteral("teammate-share-candidate-everyone"))) << "no everyone row here";
        // Cy is picked before Ben, the reverse of the team's order, so the result "ann", "cy",
        // "ben" can come from the order of the clicks alone.
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-candidate-cy")));
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-candidate-ben")));
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-candidates-save")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-remove-cy")); }));
        EXPECT_EQ(team.people, QStringList({"ann", "cy", "ben"})) << "in the order chosen";
        // With the three teammates in the topic no candidate is left, and the sheet says so.
        EXPECT_TRUE(itemShown(w, QStringLiteral("shared-topic-people-everyone-present")));

        // Leaving: asked, then the sheet closes and tells its host.
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-leave-ann")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-person-confirm")); }));
        ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-person-confirm")));
        ASSERT_TRUE(spinUntil([&] { return left.count() == 1; }));
        EXPECT_FALSE(sheet->property("visible").toBool());
        // Both picks travelled in a single "add", and leaving is a "remove" of the user's own uid,
        // so the whole test makes three operations.
        EXPECT_EQ(team.ops, QStringList({"remove", "add", "remove"}));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Loads a new settings card for the creator and then for a member, over the same whole-team topic.
// Both see the choice; the server's canManageMode decides whether it is enabled.
TEST_P(SharedTopicPeopleQml, TheSettingsCardOffersTheChoiceOnlyToThoseTheServerLets) {
    team.access = QStringLiteral("everyone");
    // SetUp listed the topic as restricted, so the controller has to read it again to learn the
    // new mode.
    runTask(controller->reload());
    struct Case {
        const char *name;
        bool manages;
    } cases[] = {{"the creator", true}, {"a member", false}};
    QmlWarningCollector warnings;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the card loads, so the access answer the card reads already carries this
        // case's right.
        team.manages = c.manages;
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  SharedTopicAccessSection { objectName: \"card\"; width: 700; topicId: \"t1\" } }"),
                                {800, 500});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-access-restricted")); }));
        EXPECT_EQ(findItem(w, QStringLiteral("shared-topic-access-choice"))->isEnabled(), c.manages);
        picture(*w, QStringLiteral("team-topic-access-card-%1-%2").arg(c.manages ? "creator" : "member", theme()));
        if (c.manages) {
            // Opening to chosen people needs no question; the seed notice shows until the list is read.
            ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-access-restricted")));
            // Ann's leave button belongs to the people list of a restricted topic, so seeing it
            // means that the mode changed and the list was read. By then the seed notice must be
            // gone.
            ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-leave-ann")); }));
            EXPECT_EQ(team.ops, QStringList({"setMode"}));
            EXPECT_FALSE(itemShown(w, QStringLiteral("shared-topic-settings-seed-notice")));
            // Back to the whole team is asked first; keeping it sends nothing.
            ASSERT_TRUE(clickItem(w, QStringLiteral("shared-topic-access-everyone")));
            ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("editQuestionKeep")); }));
            ASSERT_TRUE(clickItem(w, QStringLiteral("editQuestionKeep")));
            // Still the one operation from before: the question was answered with keeping, so no
            // second setMode went out.
            EXPECT_EQ(team.ops, QStringList({"setMode"}));
            // Puts the whole-team mode back for the next case, since the creator's click left the
            // topic restricted.
            team.access = QStringLiteral("everyone");
            runTask(controller->reload());
        }
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Each add or removal gives the people rows anew. The settings card, laid out again after each
// change, never reads a row freed by the change before.
TEST_P(SharedTopicPeopleQml, PeopleReplacedWhileTheSettingsCardIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    {
        // The second card lies under the first in the same column, so its place shows whether the
        // first card's height followed its rows.
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 700; spacing: 16\n"
                                               "  SharedTopicAccessSection { objectName: \"card\"; Layout.fillWidth: true; topicId: \"t1\" }\n"
                                               "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                                {800, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        // The root is a bare layout that paints nothing, so the window gets a ground that suits
        // the theme.
        w->setColor(GetParam() ? QColor("#1E1E1E") : QColor(Qt::white));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-remove-ben")); }));
        settleLayout(w);
        picture(*w, QStringLiteral("team-topic-people-card-loaded-%1").arg(theme()));
        // The card's own model, driven directly so that changes follow one another without the
        // picker or a question in between.
        auto *access = qml.root->findChild<SharedTopicAccessModel *>();
        ASSERT_TRUE(access);
        // Has the card laid out again whenever the model signals a change, which is the moment its
        // rows are replaced. The connection is kept so that it can be cut before the final
        // measuring.
        const QMetaObject::Connection churn = layOutAgainOnReplace(access, &SharedTopicAccessModel::changed, qml.rootItem(), 700, 620);
        // Even rounds add Cy and odd rounds remove her, so eight rounds make four of each and end
        // without her. That is why she is added once more below.
        for (int round = 0; round < 8; ++round) {
            if (round % 2 == 0) access->add({QStringLiteral("cy")});
            else access->remove(QStringLiteral("cy"));
            // Waits until the team has changed and both busy flags are down; without that the next
            // round could start while this change or its list read still runs.
            ASSERT_TRUE(spinUntil([&] { return team.people.contains("cy") == (round % 2 == 0) && !access->busy() && !access->listBusy(); })) << round;
            ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-person-row-cy")) == (round % 2 == 0); })) << round;
        }
        QObject::disconnect(churn);
        access->add({QStringLiteral("cy")});
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, QStringLiteral("shared-topic-person-row-cy")) && !access->busy() && !access->listBusy(); }));
        settleLayout(w);
        QQuickItem *card = findItem(w, QStringLiteral("card"));
        // The helper answers with text, and an empty text is the passing result; a failure prints
        // what it found.
        EXPECT_EQ(rowsLaidOutIn(card, {"shared-topic-person-row-ann", "shared-topic-person-row-ben", "shared-topic-person-row-cy"}).toStdString(), "");
        EXPECT_EQ(rowsLaidOutIn(qml.rootItem(), {"card", "next-card"}).toStdString(), "");
        EXPECT_EQ(textOf(w, "shared-topic-person-label-cy"), "Cy");
        picture(*w, QStringLiteral("team-topic-people-card-replaced-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The two access choices lie side by side from 480 wide at the ordinary text scale, and from 720
// at a text scale of 1.5; one above the other when narrower.
TEST_P(SharedTopicPeopleQml, TheAccessChoicesLieSideBySideFrom480TimesTheTextScale) {
    const struct {
        int width;
        double scale;
        // Two widths around each limit: 480 times 1.0 is 480, so 479 stacks; 480 times 1.5 is 720,
        // so 719 stacks.
        bool sideBySide;
    } cases[] = {{479, 1.0, false}, {480, 1.0, true}, {719, 1.5, false}, {720, 1.5, true}};
    QmlWarningCollector warnings;
    // The text scale belongs to the shared ComponentTheme. The destructor puts it back even when
    // an ASSERT leaves the test early, so later tests start at 1.0.
    struct ResetScale {
        ~ResetScale() { ComponentTheme::instance()->setTextScale(1.0); }
    } reset;
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 wide at %2").arg(c.width).arg(c.scale).toStdString());
        ComponentTheme::instance()->setTextScale(c.scale);
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  SharedTopicAccessChoice { width: %1 } }")
                                    .arg(c.width),
                                {c.width + 40, 300});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        settleLayout(qml.window.get());
        QQuickItem *everyone = findItem(qml.window.get(), QStringLiteral("shared-topic-access-everyone"));
        QQuickItem *chosen = findItem(qml.window.get(), QStringLiteral("shared-topic-access-restricted"));
        ASSERT_TRUE(everyone && chosen);
        const QPointF a = everyone->mapToScene({0, 0}), b = chosen->mapToScene({0, 0});
        // One is added to both because qFuzzyCompare does not work with a value of zero, which a y
        // position may be. Equal heights are expected exactly when the choices lie side by side.
        EXPECT_EQ(qFuzzyCompare(a.y() + 1, b.y() + 1), c.sideBySide) << a.y() << " " << b.y();
        // Stacked choices must not have the second one further right, so this tells the two
        // layouts apart by a second measure.
        EXPECT_EQ(b.x() > a.x(), c.sideBySide) << a.x() << " " << b.x();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The values are the dark flag, and the function names them, so a failure reads "light" or "dark"
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, SharedTopicPeopleQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });

}  // namespace
