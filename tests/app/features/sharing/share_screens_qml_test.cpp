// The share sheet and the share link screen, loaded offscreen in both themes and driven as a user
// would, over the share controller with scripted cloud answers.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <firebase/errors.h>
#include <qcoro/qcorosignal.h>

#include "features/accounts/app_navigator.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/share_link_route_model.h"
#include "features/sharing/share_service.h"
#include "support/log_capture.h"
#include "support/outside_text_checks.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/next_emission.h"
#include "support/share_link_route_twin.h"
#include "support/share_service_twin.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/toast_service.h"

using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

// Without ROZI_SCREENSHOT_DIR in the environment this returns before the window is grabbed, so an
// ordinary run writes nothing. The result of the save is not looked at: a picture that can't be
// written does not fail a test. Callers put the theme in the name, otherwise the dark run would
// overwrite the pictures of the light one.
void picture(QQuickWindow &window, const QString &name) {
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

// An item that isn't found gives a text such as "<missing shareLinkTitle>", so the caller's
// comparison fails with the name in its message instead of reading through a null pointer.
QString textOf(const LoadedQml &qml, const char *name) {
    QObject *item = qml.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// The parameter is the theme: true for dark, false for light. The layout, the theme, the dialog's
// controller, the link screen's sources and the toasts are all reached through static calls and
// outlive a single test, so what SetUp and the test bodies set there has to be put back in
// TearDown.
class ShareScreensQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A function's static is initialised once, so the comma expression applies the style and
        // registers the fonts on the first SetUp of the process, and later tests skip it.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
        (void)styled;
        // A desktop width, the same as the 1000 wide window most of the sheet tests load. A test
        // that loads another width calls init again itself.
        layout_.init(1000);
        RoziLayout::setSharedService(&layout_);
        ComponentTheme::instance()->setDark(GetParam());
    }
    void TearDown() override {
        // The fixture lends out the address of its own layout_, which is destroyed right after
        // TearDown, so the shared pointer must be cleared here.
        RoziLayout::setSharedService(nullptr);
        ComponentTheme::instance()->setDark(false);
        // Controllers and scripted sources are built over locals of a test body. Clearing both
        // static hooks keeps a later test that sets only one of them from reaching the other one's
        // leftovers.
        ShareDialogModel::setController(nullptr);
        ShareLinkRouteModel::setSources(nullptr);
        ToastService::dismissAll();
    }
    const char *theme() const { return GetParam() ? "dark" : "light"; }
    LayoutService layout_;
};

// The session sheet: three methods, an empty address refused without a call, the public form's
// switches and the link it makes, copied at once; a link on a placeholder host is neither shown
// nor copied, the sheet says that no share address is configured.
TEST_P(ShareScreensQml, TheShareSheetSharesASessionByItsThreeMethods) {
    QStringList calls;
    // The scripted call captures this by reference, so assigning a new address further down
    // changes what the next created link answers, without building the service again.
    QString answerUrl = QStringLiteral("https://share.rozi.example/s/pub1");
    ShareServiceTwin::Script env;
    env.currentUid = [] { return QStringLiteral("demo"); };
    env.call = [&calls, &answerUrl](QString name, Map) -> QCoro::Task<Map> {
        // Each cloud function is recorded by name, whichever it is, so the exact comparisons below
        // also catch a call that nobody expected.
        calls << name;
        co_return Map{{"linkId", Value("pub1")}, {"shareUrl", Value(answerUrl)}};
    };
    // The session carries both a local id and a cloud id. The sheet is opened with the local one,
    // "7", as text; the lookup here ignores its arguments and answers with this row every time.
    env.ownedSession = [](QString, QString) -> std::optional<Json> { return Json{{"id", 7}, {"firestore_id", "cloud-7"}}; };
    env.fullSession = [](Json row) -> QCoro::Task<std::optional<Json>> { co_return row; };
    env.validate = [](Json, QString) -> QCoro::Task<ShareValidationResult> { co_return ShareValidationResult{true, false, {}}; };
    ShareService service(env);
    ShareController controller(&service);
    ShareDialogModel::setController(&controller);
    // The collector lives outside the inner block. The window and its items are destroyed at the
    // end of that block, before the warnings are read, so a binding that complains during teardown
    // can still be counted.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  ShareDialog { objectName: \"sheet\" } }"),
                                {1000, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        ASSERT_TRUE(sheet);
        // Functions written in QML take their untyped parameters as QVariant, and invokeMethod
        // matches by type, so each argument is wrapped as one. In order they are the kind, the
        // item's id, its title and whether the sheet offers the public link only.
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "session"), Q_ARG(QVariant, "7"), Q_ARG(QVariant, "Weekly sync"),
                                  Q_ARG(QVariant, false));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareSegment_public")); }));
        auto *model = sheet->property("model").value<ShareDialogModel *>();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->segments(), QStringList({"email", "link", "public"}));
        EXPECT_EQ(textOf(qml, "shareDialogHeading"), "Invite to View Session");

        // Blanks rather than an empty string: an address of nothing but spaces has to be refused
        // too. The text goes in through the model, but the button is really clicked.
        model->setEmail(QStringLiteral("   "));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareSendInvitation")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareDialogError")); }));
        EXPECT_EQ(textOf(qml, "shareDialogErrorText"), "Please enter an email address");
        // The error alone would not prove this, since a failed call could show one as well; the
        // empty list shows that the address was refused before the cloud was asked.
        EXPECT_TRUE(calls.isEmpty());
        picture(*qml.window, QStringLiteral("share-sheet-email-%1").arg(theme()));

        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareSegment_public")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("public-share-chat-toggle")); }));
        EXPECT_EQ(textOf(qml, "shareDialogHeading"), "Create Public Link");
        // Switching off flag 0 is enough to bring up the request to select at least one, so a
        // fresh form has no other flag on. The create button must be disabled for as long as that
        // lasts.
        model->setScopeFlag(0, false);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("publicShareSelectAtLeastOne")); }));
        EXPECT_FALSE(qml.find("create-public-link-button")->property("enabled").toBool());
        model->setScopeFlag(0, true);
        model->setScopeFlag(4, true);
        // The 30 days are only what is asked for. The scripted answer has no expiry, and the
        // result below must read "Never expires": the sheet reports what the answer says, not what
        // the form requested.
        model->setExpiryDays(30);
        ASSERT_TRUE(spinUntil([&] { return qml.find("create-public-link-button")->property("enabled").toBool(); }));
        picture(*qml.window, QStringLiteral("share-sheet-public-form-%1").arg(theme()));
        // Below the fold of the sheet: pressed as the keyboard would.
        QMetaObject::invokeMethod(qml.find("create-public-link-button"), "clicked");
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("publicShareUrl")); }));
        // Exactly one call for the whole run so far: neither the refused address, nor the change
        // of method, nor the switches reached the cloud.
        EXPECT_EQ(calls, QStringList({"createPublicShareLink"}));
        // Nothing has pressed the copy button at this point, so the address can only have come
        // from the creation itself.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://share.rozi.example/s/pub1");
        EXPECT_EQ(textOf(qml, "publicShareUrl"), "https://share.rozi.example/s/pub1");
        EXPECT_EQ(textOf(qml, "publicShareExpiryText"), "Never expires") << "the answer carried no expiry";
        {
            // The link's two actions stand as one pair: same top, same height.
            auto *copy = qobject_cast<QQuickItem *>(qml.find("publicShareCopy"));
            auto *revoke = qobject_cast<QQuickItem *>(qml.find("publicShareRevoke"));
            ASSERT_TRUE(copy && revoke);
            // Two items that were never laid out would both be 0 high and pass the equality below,
            // so a real height is required first.
            EXPECT_GT(copy->height(), 0);
            EXPECT_DOUBLE_EQ(copy->height(), revoke->height());
            // Tops are compared in scene coordinates, which holds even when the two buttons have
            // different parents; their own y values would not be comparable then.
            EXPECT_DOUBLE_EQ(copy->mapToScene(QPointF(0, 0)).y(), revoke->mapToScene(QPointF(0, 0)).y());
        }
        picture(*qml.window, QStringLiteral("share-sheet-public-result-%1").arg(theme()));

        // A topic's sheet: two methods and the topic's note; a public-only sheet: no methods.
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "topic"), Q_ARG(QVariant, "t1"), Q_ARG(QVariant, "Roadmap"),
                                  Q_ARG(QVariant, false));
        // The same sheet and the same model serve each opening, so the pointer taken above stays
        // in use and must now describe the topic.
        EXPECT_EQ(model->segments(), QStringList({"email", "link"}));
        EXPECT_FALSE(model->hasPublicResult()) << "a new sheet starts clean";
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "session"), Q_ARG(QVariant, "7"), Q_ARG(QVariant, "Weekly sync"),
                                  Q_ARG(QVariant, true));
        EXPECT_TRUE(model->segments().isEmpty());
        EXPECT_EQ(model->heading(), "Create Public Link");

        // This build's placeholder host: no address to show or copy.
        answerUrl = QStringLiteral("https://share.rozi.invalid/s/pub2");
        // The clipboard still holds the first link. Replacing it with a known word lets the check
        // at the end tell "nothing was copied" from "an address was copied".
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        ASSERT_TRUE(spinUntil([&] { return qml.find("create-public-link-button")->property("enabled").toBool(); }));
        QMetaObject::invokeMethod(qml.find("create-public-link-button"), "clicked");
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("publicShareUrl")); }));
        // The item that normally holds the address holds the notice here, which is why the wait
        // above is for the same name as before.
        EXPECT_EQ(textOf(qml, "publicShareUrl"), "This build has no share address configured, so the link's address isn't available.");
        EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("publicShareCopy")));
        EXPECT_TRUE(itemShown(qml.window.get(), QStringLiteral("publicShareRevoke"))) << "the link can still be revoked";
        // The copy button is hidden in this state, so the model is called directly: it has to
        // refuse the copy by itself and not rely on the button being out of reach.
        model->copyPublicLink();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
        picture(*qml.window, QStringLiteral("share-sheet-public-unconfigured-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The sheet is opened again for another item without being made anew, and each opening makes its
// method segments anew: 12 openings for a session (three methods) or a topic (two), each laid out
// again at once (the freed segments deleted, the sheet's width flipped). A freed segment must never
// be read, and the last segments share their row in equal parts, side by side, with their labels.
TEST_P(ShareScreensQml, SegmentsReplacedWhileTheSheetIsLaidOutAgainAreNeverReadOnceFreed) {
    ShareServiceTwin::Script env;
    env.currentUid = [] { return QStringLiteral("demo"); };
    // This test only opens the sheet and makes no link, so an empty answer is enough for the
    // service to be built.
    env.call = [](QString, Map) -> QCoro::Task<Map> { co_return Map{}; };
    ShareService service(env);
    ShareController controller(&service);
    ShareDialogModel::setController(&controller);
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  ShareDialog { objectName: \"sheet\" } }"),
                                {1000, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        ASSERT_TRUE(sheet);
        const auto openFor = [sheet](int round) {
            // Even rounds open a session with three segments, odd rounds a topic with two, so each
            // opening changes the number of segments. Round 12 is even, which is why three
            // segments are expected after the loop.
            const bool session = round % 2 == 0;
            QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, session ? "session" : "topic"), Q_ARG(QVariant, QString::number(round)),
                                      Q_ARG(QVariant, QStringLiteral("Item %1").arg(round)), Q_ARG(QVariant, false));
        };
        // Round 0 runs before the churn is connected: the sheet has to be up and settled once, so
        // that the rounds after it replace segments that were really laid out.
        openFor(0);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareSegment_public")); }));
        settleLayout(qml.window.get());
        auto *model = sheet->property("model").value<ShareDialogModel *>();
        ASSERT_TRUE(model);
        // The handler hangs on the model's itemChanged signal, so it acts in the middle of an
        // opening, while the old segments are being exchanged for new ones. The two numbers are
        // the widths the sheet is flipped between.
        const QMetaObject::Connection churn = layOutAgainOnReplace(model, &ShareDialogModel::itemChanged, sheet, 640, 560);
        for (int round = 1; round <= 12; ++round) {
            openFor(round);
            // Each round gets one pass of the event loop, so work queued by one opening runs
            // before the next opening begins.
            QCoreApplication::processEvents();
        }
        // The churn must stop before anything is measured, or it could change the width again. The
        // flips may have left the sheet at 560, so the width is then set to 640 and the layout
        // settled once more.
        QObject::disconnect(churn);
        sheet->setProperty("width", 640);
        settleLayout(qml.window.get());
        const QStringList names{"shareSegment_email", "shareSegment_link", "shareSegment_public"};
        const QVariantMap labels = sheet->property("segmentLabels").toMap();
        ASSERT_EQ(model->segments().size(), 3);
        // Starts below zero so that the first segment, whose left edge may be exactly 0, passes
        // the strict comparison. After that it holds the right edge of the segment just checked.
        qreal right = -1;
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            QQuickItem *segment = findItem(qml.window.get(), names[i]);
            ASSERT_TRUE(segment);
            EXPECT_TRUE(segment->isVisible());
            EXPECT_GT(segment->height(), 40);
            QQuickItem *row = segment->parentItem();
            // The edges are taken in the coordinates of the row, so they can be compared with one
            // another and with the row's width.
            const QRectF at = segment->mapRectToItem(row, QRectF(0, 0, segment->width(), segment->height()));
            // Three segments have two gaps of 8 between them. In a row 616 wide each one gets (616
            // - 16) / 3 = 200; half a pixel either way allows for rounding.
            EXPECT_NEAR(segment->width(), (row->width() - 2 * 8) / 3, 0.5) << "in a row " << row->width() << " wide";
            EXPECT_GT(at.left(), right) << "overlaps the segment before it";
            EXPECT_LE(at.right(), row->width() + 0.5);
            right = at.right();
            // The label map is keyed by the bare method, so the prefix is cut off:
            // "shareSegment_email" looks up "email". An unknown key would give an empty text,
            // which is refused before the search for it.
            const QString label = labels.value(names[i].mid(QStringLiteral("shareSegment_").size())).toString();
            EXPECT_FALSE(label.isEmpty());
            EXPECT_TRUE(showsText(segment, label)) << label.toStdString();
        }
        picture(*qml.window, QStringLiteral("share-sheet-segments-replaced-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The share sheet rises from the window's bottom edge at every width, narrow or desktop, and is
// centred at most 640 wide on wide windows.
TEST_P(ShareScreensQml, TheShareSheetIsABottomSheetAtEveryWidth) {
    ShareServiceTwin::Script env;
    env.currentUid = [] { return QStringLiteral("demo"); };
    env.call = [](QString, Map) -> QCoro::Task<Map> { co_return Map{}; };
    ShareService service(env);
    ShareController controller(&service);
    ShareDialogModel::setController(&controller);
    QmlWarningCollector warnings;
    // One width below the 640 limit and two above it. At 599 the sheet fills the window from x =
    // 0, at 1000 it is 640 wide at x = 180, and at 1440 it is 640 wide at x = 400.
    for (const int width : {599, 1000, 1440}) {
        SCOPED_TRACE(width);
        // The shared layout service is told the same width as the window about to be loaded; SetUp
        // left it at 1000.
        layout_.init(width);
        LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                               "  ShareDialog { objectName: \"sheet\" } }"),
                                {width, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *sheet = qml.find("sheet");
        QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, "session"), Q_ARG(QVariant, "7"), Q_ARG(QVariant, "Weekly sync"),
                                  Q_ARG(QVariant, false));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareSendInvitation")); }));
        settleLayout(qml.window.get());
        EXPECT_TRUE(sheet->property("asSheet").toBool());
        const double w = sheet->property("width").toDouble();
        EXPECT_EQ(w, std::min(width, 640));
        EXPECT_EQ(sheet->property("x").toDouble(), (width - w) / 2);
        // The window is 800 high, so top plus height must come to 800, whatever height the content
        // gives the sheet.
        EXPECT_EQ(sheet->property("y").toDouble() + sheet->property("height").toDouble(), 800) << "not at the bottom edge";
        picture(*qml.window, QStringLiteral("share-sheet-%1-%2").arg(width).arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The link screen: what a valid link shares and the acceptance; a refused link's error; a
// malformed id refused without a call; signed out, the link is parked for after sign-in.
TEST_P(ShareScreensQml, TheLinkScreenShowsTheSharedSessionAndItsErrors) {
    QStringList calls;
    QStringList events;
    // Empty means that the cloud accepts. Once set, each call throws it, validation and acceptance
    // alike. This flag and signedIn are captured by reference, so changing them later steers the
    // screens loaded after that.
    std::optional<firebase::FirebaseFunctionsException> refusal;
    bool signedIn = true;
    ShareLinkRouteTwin::Script env;
    env.signedIn = [&signedIn] { return signedIn; };
    // All the side effects write into one list, so the checks below cover their order as well as
    // their presence.
    env.parkLink = [&events](QString id) { events << "parked " + id; };
    env.call = [&calls, &refusal](QString name, Map data) -> QCoro::Task<Map> {
        // The id is recorded next to the function's name, which proves that both calls were made
        // for the link the screen was given.
        calls << name + " " + data.value(u"linkId").toString();
        if (refusal) throw *refusal;
        if (name == "validateShareLink")
            co_return Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value("Weekly sync")}, {"ownerName", Value("Demo")}};
        co_return Map{{"success", Value(true)}};
    };
    env.reloadSessions = [&events]() -> QCoro::Task<void> {
        events << "sessions";
        co_return;
    };
    env.showWelcome = [&events] { events << "welcome"; };
    env.showDashboard = [&events] { events << "dashboard"; };
    env.toastSuccess = [&events](QString title, QString text) { events << title + ": " + text; };
    ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
    ScopedLogCapture logs;
    QmlWarningCollector warnings;
    {
        auto load = [](const QString &id) {
            return loadQml(QStringLiteral("ShareLinkRouteScreen { linkId: \"%1\" }").arg(id), {900, 700});
        };
        LoadedQml qml = load("link12345678");
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        EXPECT_EQ(textOf(qml, "shareLinkKind"), "Shared Session");
        EXPECT_EQ(textOf(qml, "shareLinkTitle"), "\"Weekly sync\"");
        EXPECT_EQ(textOf(qml, "shareLinkOwner"), "Shared by Demo");
        picture(*qml.window, QStringLiteral("share-link-screen-%1").arg(theme()));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareLinkAccept")));
        ASSERT_TRUE(spinUntil([&] { return events.contains("dashboard"); }));
        EXPECT_EQ(calls, QStringList({"validateShareLink link12345678", "accessShareLink link12345678"}));
        // The sessions are reloaded before the dashboard is shown, so the newly shared one can
        // already be there when the user arrives. The comparison is exact: an event too many or in
        // another order fails.
        EXPECT_EQ(events, QStringList({"sessions", "Success: You now have access to the shared content", "dashboard"}));
        // The link id is a bearer capability: the log names only its length and end.
        EXPECT_TRUE(logs->contains("(12 characters, ending 5678)"));
        EXPECT_FALSE(logs->contains("link12345678"));

        calls.clear();
        // The thrown message differs from the one expected on the screen: the user reads the app's
        // own wording for the refusal, not the cloud's text.
        refusal = firebase::FirebaseFunctionsException("already-exists", "Share link has already been used");
        LoadedQml used = load("link12345678");
        ASSERT_TRUE(spinUntil([&] { return itemShown(used.window.get(), QStringLiteral("shareLinkError")); }));
        EXPECT_EQ(textOf(used, "shareLinkError"), "This share link has already been used. Share links can only be used once.");
        picture(*used.window, QStringLiteral("share-link-screen-error-%1").arg(theme()));

        calls.clear();
        // One id has a character that doesn't belong in it, the other is far too long. Both can
        // stand in the QML source unescaped, since neither has a quote or a backslash.
        for (const QString &bad : {QStringLiteral("a/b"), QString(10'000, u'x')}) {
            LoadedQml malformed = load(bad);
            ASSERT_TRUE(spinUntil([&] { return itemShown(malformed.window.get(), QStringLiteral("shareLinkError")); }));
        }
        // The refusal is still set, so an id that was sent would end on the error screen too. Only
        // the empty list of calls tells the two apart.
        EXPECT_TRUE(calls.isEmpty()) << "a malformed id is never sent";

        events.clear();
        signedIn = false;
        LoadedQml out = load("link12345678");
        ASSERT_TRUE(spinUntil([&] { return events.contains("welcome"); }));
        // The link is parked before the welcome screen is shown, so it is already kept when the
        // user gets to sign in.
        EXPECT_EQ(events, QStringList({"parked link12345678", "welcome"}));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The link's title and its owner's name are the link creator's words: before Accept they are shown
// as the characters they are, never as markup (an image in them would be fetched on opening).
TEST_P(ShareScreensQml, TheLinkScreenShowsTheCreatorsTitleAndNameAsText) {
    // Bold text would only look wrong, but an image would be loaded, so both are in the sample.
    // The image's address is on the local machine, and a failing run asks nothing of an outside
    // server.
    const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:9/seen.png\">");
    ShareLinkRouteTwin::Script env;
    env.signedIn = [] { return true; };
    env.call = [markup](QString, Map) -> QCoro::Task<Map> {
        co_return Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value(markup)}, {"ownerName", Value(markup)}};
    };
    ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("ShareLinkRouteScreen { linkId: \"link12345678\" }"), {900, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        // The search goes by the "<img" part, over the whole screen. Comparing the complete list
        // of names means that a further item showing these words would fail the test until it is
        // listed here.
        const DrawnOutsideText drawn = drawnOutsideText(qml.rootItem(), QStringLiteral("<img"));
        EXPECT_EQ(drawn.asMarkup, QStringList()) << "drawn as markup";
        EXPECT_EQ(drawn.asText, QStringList({"shareLinkTitle", "shareLinkOwner"}));
        EXPECT_EQ(textOf(qml, "shareLinkTitle"), "\"" + markup + "\"");
        EXPECT_EQ(textOf(qml, "shareLinkOwner"), "Shared by " + markup);
        picture(*qml.window, QStringLiteral("share-link-screen-markup-%1").arg(theme()));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// What the link screen makes of the validation's other answers: the defaults of a bare answer, a
// link the user already has (no Accept, no acceptance call), an answer that is not a success
// (its own message is not shown), and Try Again after a failed acceptance (validates again).
TEST_P(ShareScreensQml, TheLinkScreenFillsInDefaultsAndTriesTheValidationAgain) {
    // Each case is one validation answer and what the screen makes of it. An empty error means
    // that the kind, title and owner are compared; otherwise only the error text is, and those
    // three stay empty.
    struct Case {
        const char *name;
        Map answer;
        const char *shown;  // the element that shows once the screen rests
        QString kind, title, owner, error;
    } cases[] = {
        {"a bare answer", Map{{"success", Value(true)}}, "shareLinkAccept", "Shared Topic", "\"Shared Content\"", "Shared by Someone", {}},
        {"already shared with the user",
         Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value("Weekly sync")}, {"ownerName", Value("Demo")},
             {"alreadyHasAccess", Value(true)}},
         "shareLinkViewShared", "Shared Session", "\"Weekly sync\"", "Shared by Demo", {}},
        {"not a success", Map{{"success", Value(false)}, {"message", Value("Link revoked by owner")}}, "shareLinkError", {}, {}, {},
         "Unable to load share information"},
    };
    QmlWarningCollector warnings;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the screen so that they are destroyed after it: the scripted callbacks
        // hold references to them for as long as the screen may call.
        QStringList calls, events;
        ShareLinkRouteTwin::Script env;
        env.signedIn = [] { return true; };
        env.call = [&calls, &c](QString name, Map) -> QCoro::Task<Map> {
            calls << name;
            co_return c.answer;
        };
        env.showDashboard = [&events] { events << "dashboard"; };
        ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
        LoadedQml qml = loadQml(QStringLiteral("ShareLinkRouteScreen { linkId: \"link12345678\" }"), {900, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QString::fromLatin1(c.shown)); }));
        if (c.error.isEmpty()) {
            EXPECT_EQ(textOf(qml, "shareLinkKind"), c.kind);
            EXPECT_EQ(textOf(qml, "shareLinkTitle"), c.title);
            EXPECT_EQ(textOf(qml, "shareLinkOwner"), c.owner);
        } else {
            EXPECT_EQ(textOf(qml, "shareLinkError"), c.error);
        }
        if (QString::fromLatin1(c.shown) == "shareLinkViewShared") {
            EXPECT_FALSE(itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")));
            // The green note reads clearly on its tinted box in either theme.
            QQuickItem *box = findItem(qml.window.get(), QStringLiteral("shareLinkAlreadyHasAccess"));
            const QColor ink = qml.find("shareLinkAlreadyHasAccessText")->property("color").value<QColor>();
            // The background is sampled 4 pixels in from the right edge at half height, to read
            // the box's drawn colour beside the text. 4.5 is the contrast ratio that WCAG asks of
            // normal text at level AA.
            EXPECT_GE(contrastRatio(ink, drawnColor(qml.window.get(), box, {box->width() - 4, box->height() / 2})), 4.5);
            picture(*qml.window, QStringLiteral("share-link-screen-already-%1").arg(theme()));
            ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareLinkViewShared")));
            // Checked right after the click, without waiting: viewing content the user already has
            // goes straight to the dashboard, with no reload and no success message first.
            EXPECT_EQ(events, QStringList{"dashboard"});
        }
        EXPECT_EQ(calls, QStringList{"validateShareLink"}) << "only the validation is asked";
    }

    // A failed acceptance, then Try Again: the link is validated again, not accepted again.
    QStringList calls;
    ShareLinkRouteTwin::Script env;
    env.signedIn = [] { return true; };
    env.call = [&calls](QString name, Map) -> QCoro::Task<Map> {
        calls << name;
        // Only the acceptance fails, so the same link can be validated before and after it. An
        // exception thrown in the coroutine comes out where its caller awaits the task.
        if (name == "accessShareLink") throw firebase::FirebaseFunctionsException("failed-precondition", "Share link expired");
        co_return Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value("Weekly sync")}};
    };
    ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
    {
        LoadedQml qml = loadQml(QStringLiteral("ShareLinkRouteScreen { linkId: \"link12345678\" }"), {900, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareLinkAccept")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkError")); }));
        EXPECT_EQ(textOf(qml, "shareLinkError"), "This share link has expired.");
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareLinkTryAgain")));
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        // The third entry is the point: trying again goes back to the first step, so the user sees
        // the link's present state and has to accept once more.
        EXPECT_EQ(calls, QStringList({"validateShareLink", "accessShareLink", "validateShareLink"}));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// The screen keeps the link it was opened with: a session route pushed over it (and closed
// again) does not turn its Accept into one for another id or for none.
TEST_P(ShareScreensQml, TheLinkScreenKeepsItsLinkUnderARoutePushedOverIt) {
    QStringList calls;
    ShareLinkRouteTwin::Script env;
    env.signedIn = [] { return true; };
    env.call = [&calls](QString name, Map data) -> QCoro::Task<Map> {
        calls << name + " " + data.value(u"linkId").toString();
        if (name == "validateShareLink")
            co_return Map{{"success", Value(true)}, {"type", Value("session")}, {"targetTitle", Value("Weekly sync")}, {"ownerName", Value("Demo")}};
        co_return Map{{"success", Value(true)}};
    };
    bool dashboard = false;
    env.showDashboard = [&dashboard] { dashboard = true; };
    ShareLinkRouteModel::setSources(ShareLinkRouteTwin::over(env));
    QmlWarningCollector warnings;
    {
        // The id comes through the navigator's route here, and the screen is loaded without a
        // linkId of its own, unlike in the other tests.
        AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), QStringLiteral("link12345678")}});
        LoadedQml qml = loadQml(QStringLiteral("ShareLinkRouteScreen {}"), {900, 700});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), QStringLiteral("shareLinkAccept")); }));
        // This route has a sessionId and no linkId. A screen that looked up the current route on
        // Accept would find no link there, so the second entry in the calls below would differ.
        AppNavigator::instance().push(QStringLiteral("/SessionDetailsOverlay"), {{QStringLiteral("sessionId"), QStringLiteral("7")}});
        ASSERT_TRUE(clickItem(qml.window.get(), QStringLiteral("shareLinkAccept")));
        ASSERT_TRUE(spinUntil([&] { return dashboard; }));
        EXPECT_EQ(calls, QStringList({"validateShareLink link12345678", "accessShareLink link12345678"}));
    }
    // The navigator is one instance for the whole process and TearDown does not touch it, so the
    // two pushed routes are removed here.
    AppNavigator::instance().reset();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(u'\n').toStdString();
}

// A public link's revocation that ends after the sheet was opened again and made another public
// link leaves that newer link shown: only the revoked one leaves the sheet.
TEST(ShareSheet, ALateRevocationLeavesTheNewerPublicLinkShown) {
    // The gate holds the revocation's answer back: the coroutine waits for this object's name to
    // change, so the test decides when the cloud replies.
    QObject gate;
    int made = 0;
    ShareServiceTwin::Script env;
    env.currentUid = [] { return QStringLiteral("demo"); };
    env.call = [&gate, &made](QString name, Map) -> QCoro::Task<Map> {
        if (name == "revokeShareLink") {
            co_await rozi::test::nextEmission(&gate, &QObject::objectNameChanged);
            co_return Map{{"success", Value(true)}};
        }
        // Numbered per creation, so the two links can be told apart: "pub1" is the one being
        // revoked, "pub2" the newer one.
        const QString id = QStringLiteral("pub%1").arg(++made);
        co_return Map{{"linkId", Value(id)}, {"shareUrl", Value("https://share.rozi.invalid/s/" + id)}};
    };
    env.ownedSession = [](QString, QString) -> std::optional<Json> { return Json{{"id", 7}, {"firestore_id", "cloud-7"}}; };
    env.fullSession = [](Json row) -> QCoro::Task<std::optional<Json>> { co_return row; };
    env.validate = [](Json, QString) -> QCoro::Task<ShareValidationResult> { co_return ShareValidationResult{true, false, {}}; };
    ShareService service(env);
    ShareController controller(&service);
    ShareDialogModel::setController(&controller);
    {
        // No QML is loaded: the model is used directly over the same controller. The block
        // destroys it before the controller is taken away below.
        ShareDialogModel sheet;
        sheet.setItemId(QStringLiteral("7"));
        sheet.open();
        ASSERT_TRUE(runTask(controller.createPublicLink(30, PublicShareScope{}, "7", "Weekly sync")));
        // Started but not awaited. It stops at the gate with pub1 as its link, while the lines
        // after it open the sheet again and make pub2.
        auto revoking = startTask(sheet.revokePublicLinkNow());
        sheet.open();
        ASSERT_TRUE(runTask(controller.createPublicLink(30, PublicShareScope{}, "7", "Weekly sync")));
        // The signal is sent only when the name really changes; it was empty until now, so this
        // lets the revocation finish.
        gate.setObjectName(QStringLiteral("answer"));
        ASSERT_TRUE(spinUntil([&] { return revoking->done(); }));
        ASSERT_TRUE(controller.publicLinkResult());
        // Both are checked, the controller's stored result and the sheet's address. A revocation
        // that cleared whatever link was current at its end would have removed pub2 from them.
        EXPECT_EQ(controller.publicLinkResult()->linkId, "pub2");
        EXPECT_EQ(sheet.publicShareUrl(), "https://share.rozi.invalid/s/pub2");
    }
    ShareDialogModel::setController(nullptr);
    ToastService::dismissAll();
}

// A refused link's message by the cloud's code, and any other failure's by its text.
TEST(ShareLinkRouteTexts, EachRefusalGetsItsMessage) {
    EXPECT_EQ(ShareLinkRouteModel::functionErrorText("not-found", ""), "This share link is invalid or has expired.");
    // This code covers several refusals, so the message decides: with "expired" in it the user is
    // told so, while "Revoked" on the next line gets the more general text.
    EXPECT_EQ(ShareLinkRouteModel::functionErrorText("failed-precondition", "Share link expired"), "This share link has expired.");
    EXPECT_EQ(ShareLinkRouteModel::functionErrorText("failed-precondition", "Revoked"), "This share link is no longer valid.");
    EXPECT_EQ(ShareLinkRouteModel::functionErrorText("unauthenticated", ""), "Please sign in to access shared content.");
    EXPECT_EQ(ShareLinkRouteModel::functionErrorText("internal", ""), "Unable to process share link. Please try again.");
    EXPECT_EQ(ShareLinkRouteModel::otherErrorText("content deleted"), "The shared content has been deleted by the owner.");
    // A text that matches nothing known falls back to general advice and does not show the raw
    // failure to the user.
    EXPECT_EQ(ShareLinkRouteModel::otherErrorText("boom"), "Unable to process this share link. Please contact the person who shared it with you.");
}

// Bool() supplies false and true, so each TEST_P above runs once in light and once in dark. The
// lambda puts those words in the test names in place of an index, which makes it possible to
// filter by theme.
INSTANTIATE_TEST_SUITE_P(Themes, ShareScreensQml, ::testing::Bool(), [](const auto &info) { return info.param ? "dark" : "light"; });

}  // namespace
