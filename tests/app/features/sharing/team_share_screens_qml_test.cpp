// The team share sheet and the teammate session view, loaded offscreen in both themes and driven
// as a user would over scripted team answers: the own row, adding a teammate through the picker,
// removing one, the outside section's messages, and a shared session opened read-only.
#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <firebase/errors.h>

#include <qcoro/qcorosignal.h>

#include "features/sharing/team_share_sheet_model.h"
#include "features/sharing/teammate_session_model.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/outside_text_checks.h"
#include "support/run_task.h"
#include "support/next_emission.h"
#include "support/team_share_sheet_twin.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

using firebase::Array;
using firebase::Map;
using firebase::Value;
using namespace rozi::test;
using namespace sharing;

namespace {

// Saves what the window shows as a PNG, but only when the environment variable names a folder;
// otherwise the tests leave no files. Most callers add the theme to the name so that the light and
// dark runs don't overwrite each other.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// Reads the text of a named item. When there is none it answers "<missing name>" and not an empty
// string, so a failed comparison says which item wasn't there, and a check for empty text can't
// pass by accident.
QString textOf(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// An access source whose answers are plain fields. Changing a field tells nobody: a test that
// plays a change of account raises generation_ first and then emits accessChanged itself, so that
// whoever handles the signal already reads the new value.
class FixedAccess final : public TeamAccessSource {
public:
    TeamAccess access() const override { return access_; }
    quint64 accountGeneration() const override { return generation_; }
    TeamAccess access_{"demo", "org", "owner", true, false};
    quint64 generation_ = 1;
};

// The shape in which the scripted service lists a teammate, used for those who have access as well
// as for those who may be added.
Map person(const QString &uid, const QString &label) { return Map{{"uid", Value(uid)}, {"label", Value(label)}}; }

// Runs each of its tests once per theme, the parameter being true for dark. Models made inside QML
// can't be handed arguments by a test, so their environment, controller and layout service are set
// as shared statics. A test sets these before it loads the QML, and TearDown clears them.
class TeamShareScreensQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The static makes this run once for the whole process, at the first test that gets here.
        // The comma expression exists only to hang the two calls on one initialisation; its value
        // is always true.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        // The service gets its width before it is published, so no QML reads it uninitialised.
        layout_.init(1000);
        RoziLayout::setSharedService(&layout_);
        ComponentTheme::instance()->setDark(GetParam());
    }
    // The shared pointers lead to layout_, which dies with the fixture, and to controllers and
    // lambdas from a test body whose locals are already gone. Whatever stayed set would dangle in
    // the next test.
    void TearDown() override {
        RoziLayout::setSharedService(nullptr);
        ComponentTheme::instance()->setDark(false);
        TeamShareSheetModel::setEnvironment({});
        TeammateSessionModel::setController(nullptr);
    }
    const char *theme() const { return GetParam() ? "dark" : "light"; }
    LayoutService layout_;
};

// The team share sheet is a dialog from 600 wide and a bottom sheet below, whatever the layout.
TEST_P(TeamShareScreensQml, TheSheetIsADialogFrom600WideAndABottomSheetBelow) {
    FixedAccess access;
    TeamShareSheetTwin::Script env;
    env.access = &access;
    // Gives the same answer whatever operation is asked: nobody has access yet and adding is
    // allowed. That is enough for the sheet to offer its add button.
    env.service = std::make_shared<TeammateShareService>([](QString, Map) -> QCoro::Task<Map> {
        co_return Map{{"everyone", Value(false)}, {"people", Value(Array{})}, {"canAdd", Value(true)},
                      {"candidates", Value(Array{})}, {"emailsDisabled", Value(false)}};
    });
    env.ownName = [] { return QStringLiteral("Demo"); };
    env.ownEmail = [] { return QStringLiteral("demo@rozi.dev"); };
    env.isLive = [](QString) { return false; };
    env.outsideAvailability = []() -> QCoro::Task<OutsideSharingAvailability> { co_return OutsideSharingAvailability::Available; };
    // Has to come before the QML is loaded, because the sheet's own model finds its environment
    // here.
    TeamShareSheetModel::setEnvironment(env);
    // 599 and 600 pin the edge, with 600 itself already a dialog. 999 is one below the width the
    // layout service was set to.
    for (const auto &[width, asSheet] : {std::pair{599, true}, std::pair{600, false}, std::pair{999, false}}) {
        SCOPED_TRACE(width);
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  TeamShareSheet { objectName: \"sheet\" } }"),
                                {width, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        // A QML function with untyped parameters is seen from C++ as taking QVariants, so both
        // arguments are wrapped as such; with QString arguments the call wouldn't match.
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "cloud-7"), Q_ARG(QVariant, "Weekly sync"));
        // The add button appears only after the scripted answer has come in, so the sheet's shape
        // is read once it has finished opening.
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("teammate-share-add")); }));
        EXPECT_EQ(sheet->property("asSheet").toBool(), asSheet);
    }
}

// Drives one whole round through the real sheet: open, pick Ana, save, remove her, then change the
// account. The scripted service keeps its own list of who has access, so the rows on screen
// reflect a fresh answer after each action and not what the sheet assumed.
TEST_P(TeamShareScreensQml, TheSheetSharesWithAChosenTeammateAndRemovesThem) {
    FixedAccess access;
    QStringList shared;  // the uids the cloud side holds
    QStringList calls;
    QStringList toasts;
    TeamShareSheetTwin::Script env;
    env.access = &access;
    // A tiny cloud side. The add and remove operations change the list of uids, and access is
    // computed from it each time.
    env.service = std::make_shared<TeammateShareService>([&](QString, Map request) -> QCoro::Task<Map> {
        const QString op = request.value(u"op").toString();
        calls << op;
        if (op == "add")
            for (const Value &uid : request.value(u"uids").array()) shared << uid.toString();
        if (op == "remove") shared.removeAll(request.value(u"uid").toString());
        if (op == "access") {
            Array people, candidates;
            // Each teammate goes into exactly one of the two lists. Once Ana has access she is no
            // longer offered as a candidate, and removing her puts her back.
            for (const QString &uid : {QStringLiteral("ana"), QStringLiteral("ben")})
                (shared.contains(uid) ? people : candidates).push_back(Value(person(uid, uid == "ana" ? "Ana" : "Ben")));
            co_return Map{{"everyone", Value(false)}, {"people", Value(people)}, {"canAdd", Value(true)},
                          {"candidates", Value(candidates)}, {"emailsDisabled", Value(false)}};
        }
        // Both numbers are the size of the list, so everyone with access counts as e-mailed. With
        // Ana alone that is 1 of 1, and the toast needs no description.
        co_return Map{{"everyone", Value(false)}, {"notified", Value(qint64(shared.size()))}, {"peopleCount", Value(qint64(shared.size()))}};
    });
    // The blanks are deliberate: the label expected below is trimmed.
    env.ownName = [] { return QStringLiteral(" Demo "); };
    env.ownEmail = [] { return QStringLiteral("demo@rozi.dev"); };
    env.isLive = [](QString) { return false; };
    env.outsideAvailability = []() -> QCoro::Task<OutsideSharingAvailability> { co_return OutsideSharingAvailability::Available; };
    env.confirm = [](QString, QString, QString, bool) -> QCoro::Task<bool> { co_return true; };
    // Title and description are joined by a bar, so "Shared with 1 person|" proves an empty
    // description. Error toasts are noted without a bar and can't be mistaken for a success.
    env.toastSuccess = [&](QString title, QString description) { toasts << title + u'|' + description; };
    env.toastError = [&](QString title) { toasts << title; };
    TeamShareSheetModel::setEnvironment(env);

    // Collects from before the QML is loaded until after the inner block has destroyed it, so
    // warnings raised while the sheet is torn down count too.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  TeamShareSheet { objectName: \"sheet\" } }"),
                                {1000, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "cloud-7"), Q_ARG(QVariant, "Weekly sync"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("teammate-share-add")); }));
        auto *model = sheet->property("model").value<TeamShareSheetModel *>();
        EXPECT_EQ(model->ownLabel(), "Demo");
        EXPECT_EQ(model->ownNote(), "(you)");
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("outside-share-public-link")));
        picture(*qml.window, QStringLiteral("team-share-sheet-%1").arg(theme()));

        // Each of these clicks needs the one before it: the candidate is in the picker that the
        // add button opens, and nothing is sent until save. The assertions stop the test at the
        // first step that finds no item to click.
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("teammate-share-add")));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shared-topic-candidate-ana")));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("teammate-share-candidate-everyone")));
        picture(*qml.window, QStringLiteral("team-share-picker-%1").arg(theme()));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shared-topic-candidates-save")));
        // Ana's remove button belongs to the reloaded list, so waiting for it covers both the add
        // call and the access call after it.
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("teammate-share-remove-ana")); }));
        EXPECT_EQ(shared, QStringList({"ana"}));
        EXPECT_EQ(toasts, QStringList({"Shared with 1 person|"})) << "every added person was e-mailed";
        picture(*qml.window, QStringLiteral("team-share-people-%1").arg(theme()));

        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("teammate-share-remove-ana")));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(qml.window.get(), QStringLiteral("teammate-share-remove-ana")); }));
        EXPECT_TRUE(shared.isEmpty());
        // Opening asks once for access, and each action is followed by another access call. The
        // sheet thus shows what the cloud side holds after the action.
        EXPECT_EQ(calls, QStringList({"access", "add", "access", "remove", "access"}));

        // Another account: the sheet stays on screen inert and sends nothing more.
        access.generation_ = 2;
        // The generation was raised on the line before; sent the other way round, the signal would
        // let the model look while the old account still seemed current.
        emit access.accessChanged();
        EXPECT_EQ(model->block(), "unavailable");
        EXPECT_FALSE(model->canChoose());
        EXPECT_FALSE(model->peopleLoaded());
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The people list is made anew on every change of the sheet (each reload, each action). Each time,
// the freed rows are deleted at once and the sheet is laid out again at another width: a layout
// still holding a freed row would read it (the process crashes). After it the rows are a list
// again, each with its own name, inside the access card.
TEST_P(TeamShareScreensQml, PeopleReplacedWhileTheSheetIsLaidOutAgainAreNeverReadOnceFreed) {
    FixedAccess access;
    // The service reads this by reference, so the loop below controls how many people each reload
    // answers.
    int listed = 0;  // how many people the cloud side lists
    TeamShareSheetTwin::Script env;
    env.access = &access;
    env.service = std::make_shared<TeammateShareService>([&listed](QString, Map) -> QCoro::Task<Map> {
        Array people;
        for (int i = 0; i < listed; ++i) people.push_back(Value(person(QStringLiteral("p%1").arg(i), QStringLiteral("Person %1").arg(i))));
        co_return Map{{"everyone", Value(false)}, {"people", Value(people)}, {"canAdd", Value(true)},
                      {"candidates", Value(Array{})}, {"emailsDisabled", Value(false)}};
    });
    env.ownName = [] { return QStringLiteral("Demo"); };
    env.ownEmail = [] { return QStringLiteral("demo@rozi.dev"); };
    env.isLive = [](QString) { return false; };
    env.outsideAvailability = []() -> QCoro::Task<OutsideSharingAvailability> { co_return OutsideSharingAvailability::Available; };
    TeamShareSheetModel::setEnvironment(env);

    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  TeamShareSheet { objectName: \"sheet\" } }"),
                                {1000, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "cloud-7"), Q_ARG(QVariant, "Weekly sync"));
        auto *model = sheet->property("model").value<TeamShareSheetModel *>();
        // Lets the first, empty answer finish before the handler is connected, so that only the
        // replacements made by the loop trigger it.
        ASSERT_TRUE(spinUntil([&] { return model->peopleLoaded() && !model->loading(); }));
        settleLayout(qml.window.get());
        // The connection is kept so that it can be cut before the final check; a further change of
        // width would disturb the rows being measured.
        const QMetaObject::Connection churn = layOutAgainOnReplace(model, &TeamShareSheetModel::changed, sheet, 560, 420);
        // Every round replaces the whole list, with one row in the first and twelve in the last.
        // After the loop the counter stands at 13 while the model still holds 12, since no reload
        // follows.
        for (listed = 1; listed <= 12; ++listed) {
            model->reload();
            // Waiting for the exact number makes sure that this round's answer has arrived and not
            // merely that loading has stopped.
            ASSERT_TRUE(spinUntil([&] { return !model->loading() && model->people().size() == listed; })) << listed;
        }
        QObject::disconnect(churn);
        settleLayout(qml.window.get());
        QStringList rows;
        for (int i = 0; i < 12; ++i) rows << QStringLiteral("teammate-share-person-p%1").arg(i);
        QQuickItem *card = findItem(qml.window.get(), QStringLiteral("teammateAccessCard"));
        ASSERT_TRUE(card);
        // The helper answers a description of what is wrong, and an empty text when the rows form
        // a proper list. Comparing with "" prints that description on a failure.
        EXPECT_EQ(rowsLaidOutIn(card, rows).toStdString(), "");
        // Searches inside the card and not the whole window, so a row that ended up elsewhere
        // doesn't count.
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(showsText(findItem(card, rows[i]), QStringLiteral("Person %1").arg(i))) << i;
        picture(*qml.window, QStringLiteral("team-share-people-narrow-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Works on the model alone, without QML. The teammate service fails on purpose: the outside
// section has to explain itself even when the list of teammates couldn't be loaded.
TEST_P(TeamShareScreensQml, TheOutsideSectionTellsWhyNoPublicLinkIsOffered) {
    FixedAccess access;
    const std::vector<std::pair<OutsideSharingAvailability, QString>> cases = {
        {OutsideSharingAvailability::OrgOff, "Your team admin turned off sharing outside the team."},
        {OutsideSharingAvailability::CloudSyncPolicyOff, "Cloud Sync is disabled by your organization, so you can't share outside the team."},
        {OutsideSharingAvailability::CloudSyncOff, "Turn on Cloud Sync to share Sessions outside your team."},
    };
    for (const auto &[availability, text] : cases) {
        TeamShareSheetTwin::Script env;
        env.access = &access;
        env.service = std::make_shared<TeammateShareService>([](QString, Map) -> QCoro::Task<Map> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // The exception is thereby kept in the task and raised where the model awaits it,
            // instead of escaping from the call itself.
            throw firebase::FirebaseFunctionsException("unavailable", "");
            co_return Map{};
        });
        const OutsideSharingAvailability a = availability;
        env.outsideAvailability = [a]() -> QCoro::Task<OutsideSharingAvailability> { co_return a; };
        TeamShareSheetModel model(env, nullptr);
        // The cloud id is set before open. The last model in this test is opened without one, and
        // that alone turns it into a session that exists only on the device.
        model.setFirestoreId("cloud-7");
        model.open();
        // The two answers arrive independently, so both are awaited; the message then stands
        // beside a failed list and not merely ahead of it.
        ASSERT_TRUE(spinUntil([&] { return !model.outsideStatus().isEmpty() && model.loadFailed(); }));
        EXPECT_EQ(model.outsideStatus(), text);
    }
    // A session only on this device: neither teammates nor a public link.
    TeamShareSheetTwin::Script env;
    // This environment scripts neither a service nor an availability, so the message has to come
    // from the missing cloud id.
    env.access = &access;
    TeamShareSheetModel deviceOnly(env, nullptr);
    deviceOnly.open();
    ASSERT_TRUE(spinUntil([&] { return !deviceOnly.outsideStatus().isEmpty(); }));
    EXPECT_EQ(deviceOnly.outsideStatus(),
              "This Session is only on this device. Sessions can be shared outside your team once they're in the cloud.");
    EXPECT_EQ(deviceOnly.block(), "deviceOnly");
}

// Answers who has access to "cloud-7": nobody yet, Ana may be added, adding needs Cloud Sync first.
std::shared_ptr<TeammateShareService> accessNeedingCloudSync() {
    return std::make_shared<TeammateShareService>([](QString, Map) -> QCoro::Task<Map> {
        co_return Map{{"everyone", Value(false)}, {"people", Value(Array{})}, {"canAdd", Value(false)},
                      {"candidates", Value(Array{Value(person("ana", "Ana"))})}, {"emailsDisabled", Value(false)}};
    });
}

// The path is: add people, agree to switch Cloud Sync on, and have the switch fail. The failure
// must end in a toast, with the sheet ready for another try and no picker opened over a session
// that still can't be shared.
TEST(TeamShareSheet, ACloudSyncSwitchOnThatFailsIsToldAndLeavesTheSheetUsable) {
    FixedAccess access;
    // With sync off, adding people goes through the confirmation and the switch first.
    access.access_.cloudSyncOn = false;
    QStringList toasts;
    TeamShareSheetTwin::Script env;
    env.access = &access;
    env.service = accessNeedingCloudSync();
    env.confirm = [](QString, QString, QString, bool) -> QCoro::Task<bool> { co_return true; };
    env.enableCloudSync = []() -> QCoro::Task<void> {
        // A plain runtime_error and not a Firebase one, so the model has to cope with failures of
        // either kind. As in any coroutine, the exception surfaces where the task is awaited.
        throw std::runtime_error("Cloud Sync could not be saved");
        co_return;
    };
    env.toastError = [&](QString title) { toasts << title; };
    TeamShareSheetModel model(env, nullptr);
    int pickers = 0;
    // Counts requests for the picker, so that its absence can be checked as well as the toast.
    QObject::connect(&model, &TeamShareSheetModel::pickerRequested, [&] { ++pickers; });
    model.setFirestoreId("cloud-7");
    model.open();
    ASSERT_TRUE(spinUntil([&] { return model.peopleLoaded() && !model.loading(); }));
    // Choosing is possible although the service answered canAdd as false: there is a candidate,
    // and Cloud Sync is what stands in the way.
    ASSERT_TRUE(model.canChoose());

    model.addPeople();
    ASSERT_TRUE(spinUntil([&] { return !toasts.isEmpty(); })) << "the failure is told";
    // The user reads a general sentence; the text of the exception stays out of the toast.
    EXPECT_EQ(toasts, QStringList({"Couldn't share this Session. Please try again."}));
    EXPECT_FALSE(model.busy()) << "the sheet's actions stay usable";
    EXPECT_EQ(pickers, 0);
}

// Holds back the policy's answer until the account has changed, then lets it through. The model
// must tell that the answer belongs to the earlier account and drop it.
TEST(TeamShareSheet, AnOutsideAnswerThatArrivesAfterTheAccountChangedIsNotShown) {
    FixedAccess access;
    QObject gate;  // the policy answers when its name changes
    TeamShareSheetTwin::Script env;
    env.access = &access;
    env.service = accessNeedingCloudSync();
    env.outsideAvailability = [&gate]() -> QCoro::Task<OutsideSharingAvailability> {
        // Suspends here until the test renames the gate. Since objectNameChanged is emitted only
        // for a new name, going from no name to "answered" releases it exactly once.
        co_await rozi::test::nextEmission(&gate, &QObject::objectNameChanged);
        co_return OutsideSharingAvailability::Available;
    };
    TeamShareSheetModel model(env, nullptr);
    model.setFirestoreId("cloud-7");
    model.open();
    // Waits for the people only. The outside answer is still held at the gate, so the change of
    // account falls between the question and its answer.
    ASSERT_TRUE(spinUntil([&] { return model.peopleLoaded(); }));
    access.generation_ = 2;
    emit access.accessChanged();
    gate.setObjectName("answered");
    // Gives the released answer the chance to reach the model; without this the empty status could
    // merely mean that nothing had arrived yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.outsideStatus(), "") << "no public link is offered for the earlier account's session";
}

TEST(TeamShareTexts, InitialsAndTheAddedToast) {
    // The part before the @ is split into words and the first two give a letter each: ann.lee
    // gives AL, and Mary-Jane Smith gives MJ because the hyphen splits too. A single word gives
    // its first two letters, or one if it has no more, and when nothing is left a question mark
    // stands in.
    const std::vector<std::pair<QString, QString>> initials = {
        {"ann.lee@x", "AL"}, {"bob@x", "BO"}, {"@x", "?"}, {"Mary-Jane Smith", "MJ"}, {"   ", "?"}, {"z", "Z"}};
    for (const auto &[text, expected] : initials) EXPECT_EQ(TeamShareSheetModel::initials(text), expected) << text.toStdString();
    // The arguments are the people e-mailed, the people added and whether e-mails are switched
    // off. 1 of 3 is told as a count, and none with e-mails off gets the reason instead. 3 of 3
    // needs no words, even with the last flag set.
    EXPECT_EQ(TeamShareSheetModel::addedDescription(1, 3, false), "Email (1 of 3)");
    EXPECT_EQ(TeamShareSheetModel::addedDescription(0, 3, true),
              "Your organization has turned off Session emails, so people find it in their Session list.");
    EXPECT_EQ(TeamShareSheetModel::addedDescription(3, 3, true), "");
}

// Opens a shared session first offline and then online through the retry button, and walks to
// another tab and out again. The list of shares answers throughout; only fetching the session
// itself fails while offline.
TEST_P(TeamShareScreensQml, ATeammatesSessionOpensReadOnlyOnItsRecap) {
    FixedAccess access;
    // The viewer is now Ana, a plain member, while the shared session belongs to demo.
    access.access_ = TeamAccess{"ana", "org", "member", true, false};
    // Read by the service at each call, so turning it off lets the very next fetch succeed.
    bool offline = true;
    auto service = std::make_shared<TeammateShareService>([&](QString, Map request) -> QCoro::Task<Map> {
        Map header{{"ownerUid", Value("demo")}, {"ownerDisplayName", Value("Demo")}, {"sessionId", Value("cloud-7")},
                   {"title", Value("Weekly sync")}, {"duration", Value(30)}, {"sessionType", Value("meeting")}};
        // The list and the session share one header. The list adds the time of sharing and answers
        // before the offline check, so the session can be known and still fail to open.
        if (request.value(u"op").toString() == "list") {
            header.set("sharedAt", Value("2026-12-01T10:00:00Z"));
            co_return Map{{"sessions", Value(Array{Value(header)})}, {"truncated", Value(false)}};
        }
        if (offline) throw firebase::FirebaseFunctionsException("unavailable", "");
        header.set("projectionVersion", Value(1));
        header.set("recap", Value("Budget review."));
        // Present but empty, so the details tab has nothing to show and falls back to its own
        // sentence.
        for (const char *key : {"transcript", "meeting_minutes", "session_notes"}) header.set(key, Value(""));
        header.set("transcriptSegments", Value(Array{}));
        header.set("user_todos", Value(Array{Value(Map{{"id", Value("t")}, {"text", Value("Send the budget")}, {"completed", Value(true)}})}));
        co_return header;
    });
    TeammateShareController controller(&access, service);
    // Comes before the QML is loaded, because the view's model finds its controller here.
    TeammateSessionModel::setController(&controller);
    // Opening names a session by owner and id, so the test first waits until the list of shares
    // holds it.
    ASSERT_TRUE(spinUntil([&] { return controller.shares().size() == 1; }));
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("TeammateSessionView { width: 700; height: 700 }"), {700, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        runTask(controller.open({"demo", "cloud-7"}));
        // The failed fetch shows as a state of the view, with a sentence and a retry button.
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("teammateRetry")); }));
        EXPECT_EQ(textOf(qml, "teammateStatusText"), "You're offline. Shared Sessions open when you're back online.");
        picture(*qml.window, QStringLiteral("teammate-view-offline-%1").arg(theme()));

        offline = false;
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("teammateRetry")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("viewOnlyChip")); }));
        EXPECT_EQ(textOf(qml, "teammateTitle"), "Weekly sync");
        EXPECT_EQ(textOf(qml, "teammateSharedBy"), "Shared by Demo");
        // The recap's document is filled at the view's next polish.
        spinUntil([&] { return documentText(findItem(qml.window.get(), QStringLiteral("sessionArtifactMarkdownText"))) == "Budget review."; });
        // The wait above gives up without a word when its time is over; this comparison then fails
        // and prints the text that was there.
        EXPECT_EQ(documentText(findItem(qml.window.get(), QStringLiteral("sessionArtifactMarkdownText"))), "Budget review.");
        // The scripted session has no start time, so the line consists of the minutes alone.
        EXPECT_EQ(textOf(qml, "teammateDetails"), "30 min");
        // The chip's label reads clearly on its own fill.
        QQuickItem *chip = findItem(qml.window.get(), QStringLiteral("viewOnlyChip"));
        const QColor chipInk = qml.find("viewOnlyChipText")->property("color").value<QColor>();
        // Measures the colour actually drawn near the chip's left edge at half its height, beside
        // the label. Any transparency or blending of the fill is thereby part of the contrast.
        EXPECT_GE(contrastRatio(chipInk, drawnColor(qml.window.get(), chip, {3, chip->height() / 2})), 4.5);
        picture(*qml.window, QStringLiteral("teammate-view-%1").arg(theme()));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("teammate-tab-details")));
        EXPECT_EQ(textOf(qml, "teammateTabText"), "No detailed notes available for this session");

        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("teammate-close")));
        // Closing clears the controller's selection and doesn't merely hide the view.
        EXPECT_FALSE(controller.selection());
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Everything of a teammate's session is the teammate's writing: the title and name are drawn as
// text, the recap and detailed notes through the safe Markdown fill (their HTML shown as text, no
// image laid out, no link but http, https or mailto) and the notes as plain text.
TEST_P(TeamShareScreensQml, ATeammatesWritingIsNeverDrawnAsMarkup) {
    // Bold tags and an image in one text. The later search for "<img" finds it wherever it is
    // shown, and tells whether it was drawn as text or as markup.
    const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">");
    // Puts real Markdown around the same HTML: bold that should be rendered, an image that should
    // not be laid out, and a link whose scheme is not among the permitted ones.
    const QString markdown = QStringLiteral("**Budget** ") + markup +
                             QStringLiteral(" ![chart](http://127.0.0.1:9/chart.png) [open](javascript:alert(1))");
    FixedAccess access;
    access.access_ = TeamAccess{"ana", "org", "member", true, false};
    auto service = std::make_shared<TeammateShareService>([&](QString, Map request) -> QCoro::Task<Map> {
        Map header{{"ownerUid", Value("demo")}, {"ownerDisplayName", Value(markup)}, {"sessionId", Value("cloud-7")},
                   {"title", Value(markup)}, {"duration", Value(30)}, {"sessionType", Value("meeting")}};
        if (request.value(u"op").toString() == "list") {
            header.set("sharedAt", Value("2026-12-01T10:00:00Z"));
            co_return Map{{"sessions", Value(Array{Value(header)})}, {"truncated", Value(false)}};
        }
        header.set("projectionVersion", Value(1));
        header.set("recap", Value(markdown));
        header.set("meeting_minutes", Value(markdown));
        header.set("session_notes", Value(markup));
        header.set("transcript", Value(""));
        header.set("transcriptSegments", Value(Array{}));
        header.set("user_todos", Value(Array{}));
        co_return header;
    });
    TeammateShareController controller(&access, service);
    TeammateSessionModel::setController(&controller);
    ASSERT_TRUE(spinUntil([&] { return controller.shares().size() == 1; }));
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("TeammateSessionView { width: 700; height: 700 }"), {700, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        runTask(controller.open({"demo", "cloud-7"}));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("viewOnlyChip")); }));
        auto *vm = qml.root->findChild<TeammateSessionModel *>();
        ASSERT_TRUE(vm);
        // For each tab, the items expected to show the HTML as plain text. Title and name are on
        // every tab and the third item is the tab's own content; the list is compared in order.
        const struct {
            int tab;
            const char *name;
            QStringList asText;
        } tabs[] = {
            {1, "recap", {"teammateTitle", "teammateSharedBy", "sessionArtifactMarkdownText"}},
            {2, "details", {"teammateTitle", "teammateSharedBy", "sessionArtifactMarkdownText"}},
            {3, "notes", {"teammateTitle", "teammateSharedBy", "teammateTabText"}},
        };
        for (const auto &t : tabs) {
            vm->setTab(t.tab);
            // Changing the tab fills its text only when the view is next laid out, so the drawn
            // items are read after that.
            settleLayout(qml.window.get());
            const DrawnOutsideText drawn = drawnOutsideText(qml.rootItem(), QStringLiteral("<img"));
            // The check that matters most: no item found with the image tag may treat its text as
            // markup.
            EXPECT_EQ(drawn.asMarkup, QStringList()) << t.name;
            EXPECT_EQ(drawn.asText, t.asText) << t.name;
            // The notes tab is left out because it shows plain text without the Markdown fill. On
            // the other two the stars around Budget are gone while the tags remain, so the text
            // begins with "Budget <b>x</b><img".
            if (t.tab != 3) {
                const QString shown = documentText(findItem(qml.window.get(), QStringLiteral("sessionArtifactMarkdownText")));
                EXPECT_TRUE(shown.startsWith("Budget " + markup)) << t.name << ": " << shown.toStdString();
            }
            picture(*qml.window, QStringLiteral("teammate-view-markup-%1-%2").arg(QString::fromLatin1(t.name), QString::fromLatin1(theme())));
        }
        // Relies on the loop ending with the notes tab, which is still open here.
        EXPECT_EQ(textOf(qml, "teammateTabText"), markup);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// Each tab change makes the transcript's lines and the to-dos anew (the other tab's list is
// emptied). Each time, the freed rows are deleted at once and the view is laid out again at another
// width: a layout still holding a freed row would read it (the process crashes). After it each
// tab's rows are a list again, each as wide as the content and showing its text.
TEST_P(TeamShareScreensQml, ATeammatesRowsReplacedWhileTheViewIsLaidOutAgainAreNeverReadOnceFreed) {
    FixedAccess access;
    access.access_ = TeamAccess{"ana", "org", "member", true, false};
    auto service = std::make_shared<TeammateShareService>([](QString, Map request) -> QCoro::Task<Map> {
        Map header{{"ownerUid", Value("demo")}, {"ownerDisplayName", Value("Demo")}, {"sessionId", Value("cloud-7")},
                   {"title", Value("Weekly sync")}, {"duration", Value(30)}, {"sessionType", Value("meeting")}};
        if (request.value(u"op").toString() == "list") {
            header.set("sharedAt", Value("2026-12-01T10:00:00Z"));
            co_return Map{{"sessions", Value(Array{Value(header)})}, {"truncated", Value(false)}};
        }
        header.set("projectionVersion", Value(1));
        for (const char *key : {"recap", "transcript", "meeting_minutes", "session_notes"}) header.set(key, Value(""));
        Array segments, todos;
        // Speakers alternate: even lines belong to Ana and odd ones to Ben. A row showing another
        // row's data is then noticed by its speaker as well as by its number.
        for (int i = 0; i < 6; ++i)
            segments.push_back(Value(Map{{"speakerId", Value(qint64(i % 2))}, {"speakerLabel", Value(i % 2 ? "Ben" : "Ana")},
                                         {"text", Value(QStringLiteral("Line %1 of the budget talk.").arg(i))}}));
        for (int i = 0; i < 4; ++i)
            todos.push_back(Value(Map{{"id", Value(QStringLiteral("t%1").arg(i))}, {"text", Value(QStringLiteral("To-do %1").arg(i))},
                                      {"completed", Value(i == 0)}}));
        header.set("transcriptSegments", Value(segments));
        header.set("user_todos", Value(todos));
        co_return header;
    });
    TeammateShareController controller(&access, service);
    TeammateSessionModel::setController(&controller);
    ASSERT_TRUE(spinUntil([&] { return controller.shares().size() == 1; }));
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("TeammateSessionView { width: 700; height: 900 }"), {700, 900});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        runTask(controller.open({"demo", "cloud-7"}));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("viewOnlyChip")); }));
        auto *vm = qml.root->findChild<TeammateSessionModel *>();
        ASSERT_TRUE(vm);
        // From here on each change of tab, and with it each replacement of rows, sets off a new
        // layout at once. The connection is cut before the rows are checked.
        const QMetaObject::Connection churn = layOutAgainOnReplace(vm, &TeammateSessionModel::tabChanged, qml.root.get(), 700, 560);
        for (int round = 0; round < 12; ++round) {
            // Even rounds show the to-dos and odd ones the transcript, so each round empties one
            // list and fills the other. The last round is 11, an odd one, which leaves the
            // transcript open for the first check.
            vm->setTab(round % 2 ? 0 : 4);
            QCoreApplication::processEvents();
        }
        QObject::disconnect(churn);
        QQuickItem *content = findItem(qml.window.get(), QStringLiteral("teammateContent"));
        ASSERT_TRUE(content);
        // Checks one kind of row after the churn. The prefix and a running number give the names,
        // so "teammate-line-" with 6 looks for teammate-line-0 to teammate-line-5, inside the
        // content item only.
        const auto check = [&](const char *row, int count, const std::function<QString(int)> &text) {
            settleLayout(qml.window.get());
            QStringList rows;
            for (int i = 0; i < count; ++i) rows << QStringLiteral("%1%2").arg(QLatin1String(row)).arg(i);
            EXPECT_EQ(rowsLaidOutIn(content, rows).toStdString(), "") << row;
            for (int i = 0; i < count; ++i) EXPECT_TRUE(showsText(findItem(content, rows[i]), text(i))) << row << i;
        };
        check("teammate-line-", 6, [](int i) { return QStringLiteral("%1: Line %2 of the budget talk.").arg(i % 2 ? "Ben" : "Ana").arg(i); });
        picture(*qml.window, QStringLiteral("teammate-view-transcript-%1").arg(theme()));
        vm->setTab(4);
        check("teammate-todo-", 4, [](int i) { return QStringLiteral("To-do %1").arg(i); });
        picture(*qml.window, QStringLiteral("teammate-view-todos-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The header's date line: the locale's short weekday-and-date and its hour and minute (no seconds),
// then the rounded minutes, each only when there is something to show.
TEST(TeammateDetailsLine, ShowsTheLocalDayAndTimeInTheLocalesFormsAndTheRoundedMinutes) {
    // 56 seconds past the minute: the line must read 1:05, neither showing the seconds nor
    // rounding up to 1:06. The value is already local time, so the machine's time zone doesn't
    // change the result.
    const QDateTime afternoon(QDate(2026, 12, 30), QTime(13, 5, 56), Qt::LocalTime);
    struct Case {
        const char *name;
        std::optional<QDateTime> start;
        Value duration;
        const char *code;
        QString want;
    };
    // The code given selects the forms, not the machine's locale: English puts a narrow no-break
    // space before PM and British English uses the 24-hour clock. 29.6 minutes round to 30, while
    // 0.4 rounds to 0 and is left out along with its separator, as is a duration that is no
    // number.
    const Case cases[] = {
        {"start_and_minutes", afternoon, Value(42), "en", QString::fromUtf8("Wed, Dec 30 \u00B7 1:05\u202FPM \u00B7 42 min")},
        {"british_clock", afternoon, Value(42), "en-GB", QString::fromUtf8("Wed, 30 Dec \u00B7 13:05 \u00B7 42 min")},
        {"start_only", afternoon, Value(0.4), "en", QString::fromUtf8("Wed, Dec 30 \u00B7 1:05\u202FPM")},
        {"minutes_only_rounded", std::nullopt, Value(29.6), "en", "30 min"},
        {"nothing", std::nullopt, Value(0.4), "en", ""},
        {"not_a_number", std::nullopt, Value("long"), "en", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TeammateSessionModel::detailsLine(c.start, c.duration, QString::fromLatin1(c.code)), c.want) << c.name;
}

TEST(TeammateNotes, RichTextNotesReadAsTheirTextAndAnythingElseAsIs) {
    // Only the inserted texts are joined: the image between them leaves no trace, and the line
    // break at the very end is dropped.
    EXPECT_EQ(TeammateSessionModel::plainNotes(R"([{"insert":"Agenda\n"},{"insert":{"image":"x"}},{"insert":"Done\n"}])"), "Agenda\nDone");
    EXPECT_EQ(TeammateSessionModel::plainNotes("plain words"), "plain words");
    // An empty list is a valid document without text, so the result is empty. The lone object
    // further down isn't a list and comes back unchanged.
    EXPECT_EQ(TeammateSessionModel::plainNotes("[]"), "");
    EXPECT_EQ(TeammateSessionModel::plainNotes(""), "");
    EXPECT_EQ(TeammateSessionModel::plainNotes(R"({"insert":"x"})"), R"({"insert":"x"})");
    // A document nests a few levels; a text nested deeper is shown as it is.
    const auto nesting = [](int levels) {
        // Nests the given number of arrays inside an attribute. The outer list, its entry and the
        // attributes object add three more, so 5 gives a text eight levels deep.
        return QStringLiteral(R"([{"insert":"x\n","attributes":{"k":)") + QString(levels, u'[') + QString(levels, u']') +
               QStringLiteral("}}]");
    };
    // Eight levels are still read as a document and nine are not: the limit lies exactly between
    // these two lines.
    EXPECT_EQ(TeammateSessionModel::plainNotes(nesting(5)), "x");
    EXPECT_EQ(TeammateSessionModel::plainNotes(nesting(6)), nesting(6));
    // A parser that calls itself for each level could run out of stack on this one, so the depth
    // has to be noticed before the text is taken apart.
    EXPECT_EQ(TeammateSessionModel::plainNotes(nesting(100000)), nesting(100000));
}

// The parameterised tests above run only because of this line. The name function appends Light or
// Dark to each test, so a failure says which theme it belongs to.
INSTANTIATE_TEST_SUITE_P(Themes, TeamShareScreensQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

}  // namespace
