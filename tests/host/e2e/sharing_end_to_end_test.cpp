// End to end, a session shared in the shipped program: the development cloud's demo account (Demo)
// with the seeded meetings (tools/seed_meeting), and the `rozi` executable offscreen, driven
// through the UI driver plugin (ui_driver_plugin.cpp). Demo opens a meeting, invites an address
// by e-mail (the development cloud prints the invitation instead of mailing it), makes a
// single-use link and a public link; a second account, launched with the single-use link as its
// davezuv link while signed in, sees the shared session and accepts it; a third account then finds
// the link used. In the demo team, a session goes to a chosen teammate, and a team topic for chosen
// people reaches them. Pictures of each screen go to ROZI_E2E_PICTURES when it names a folder.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "speaking_pulse_server.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

// An onboarded account of the development cloud, made the way the App's own sign-up makes one
// (through the cloud's sign-up) with the user document the onboarding leaves.
bool makeOnboardedAccount(const DevCloud &cloud, const QString &cacheDir, const QString &email, const QString &password,
                          const QString &name) {
    firebase::FirebaseOptions options = firebase::FirebaseOptions::forLocalServer(QUrl(cloud.origin), QStringLiteral("rozi-dev"));
    options.cacheDirectory = cacheDir;
    firebase::FirebaseApp app(options);
    try {
        const firebase::UserInfo user = rozi::test::runTask(app.auth().createUserWithEmailAndPassword(email, password));
        rozi::test::runTask(app.firestore().doc("users/" + user.uid).set(firebase::Map{
            {QStringLiteral("email"), firebase::Value(email)},
            {QStringLiteral("name"), firebase::Value(name)},
            {QStringLiteral("onboardingCompleted"), firebase::Value(true)},
            {QStringLiteral("preferredLanguage"), firebase::Value(QStringLiteral("en"))},
            {QStringLiteral("preferredMeetingLanguage"), firebase::Value(QStringLiteral("en"))},
            {QStringLiteral("preferredMeetingType"), firebase::Value(QStringLiteral("business_meetings"))}}));
        rozi::test::runTask(app.auth().signOut());
        return true;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the account " << email.toStdString() << " could not be made: " << e.what();
        return false;
    }
}

// What the driver's answer to "clipboard" holds.
QString clipboardOf(rozi::test::RunningApp &app) {
    const QString answer = app.ask(QStringLiteral("clipboard"));
    return answer.startsWith(QLatin1String("ok clipboard ")) ? answer.mid(13).trimmed() : QString();
}

struct Recipient {
    QTemporaryDir home;
    rozi::test::RunningApp app;
};

// A recipient's App in a home of its own, signed in as `email`, launched with `link`.
bool startRecipient(Recipient &r, const DevCloud &cloud, const QString &email, const QString &password, const QString &link,
                    bool dark) {
    const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light");
    if (!rozi::test::writeFirstRunSeen(r.home.path(), ROZI_APP_VERSION, theme)) return false;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, r.home);
    env.insert("ROZI_DEV_ACCOUNT", email + ":" + password);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    return r.app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH), 30s,
                             link.isEmpty() ? QStringList() : QStringList{link});
}

// The value a driver's "print"/"printWhere" answer ends with.
QString answered(rozi::test::RunningApp &app, const QString &command) {
    const QString answer = app.ask(command);
    return answer.startsWith(QLatin1String("ok ")) ? answer.section(u' ', -1).trimmed() : QString();
}

// The uid of the cloud's user whose user document holds `email`.
QString uidOfEmail(const QString &stateFile, const QString &email) {
    for (const auto &[name, fields] : rozi::test::cloudDocuments(stateFile, "/users/")) {
        const QString tail = name.section("/users/", -1);
        if (!tail.contains('/') && fields.value("email").toObject().value("stringValue").toString() == email) return tail;
    }
    return {};
}

// The uids a teammate share of the cloud state names (its `uids` array), per share document.
std::map<QString, QStringList> teammateShares(const QString &stateFile) {
    std::map<QString, QStringList> out;
    for (const auto &[name, fields] : rozi::test::cloudDocuments(stateFile, "/teammate_shares/")) {
        QStringList uids;
        for (const QJsonValue &v : fields.value("uids").toObject().value("arrayValue").toObject().value("values").toArray())
            uids << v.toObject().value("stringValue").toString();
        out[name] = uids;
    }
    return out;
}

TEST(HostSharingEndToEnd, ASessionGoesOutByInvitationSingleUseAndPublicLinkAndTheLinkOpensOnceForAnotherAccount) {
    const QString pictures = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const auto picture = [&](rozi::test::RunningApp &app, const char *name) {
        if (!pictures.isEmpty()) app.did(QStringLiteral("shot %1/%2.png").arg(pictures, QString::fromLatin1(name)));
    };
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const std::optional<QByteArray> seeded =
        rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState}, QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState}));
    QByteArray cloudOut;
    const auto cloudPrinted = [&](const QRegularExpression &line) {
        cloudOut += cloud.process.readAllStandardOutput();
        return line.match(QString::fromUtf8(cloudOut));
    };
    QTemporaryDir accounts;
    ASSERT_TRUE(makeOnboardedAccount(cloud, accounts.filePath("ana"), "ana@example.com", "ana-secret-pw", "Ana"));
    ASSERT_TRUE(makeOnboardedAccount(cloud, accounts.filePath("ben"), "ben@example.com", "ben-secret-pw", "Ben"));

    // Demo, the owner, opens "Weekly sync" (listed under the newer "Follow-up call") and its invite.
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION));
    rozi::test::RunningApp owner;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(owner.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click railNav_1")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("clickWhere sessionTile title Weekly sync")) << "the seeded meetings are not listed\n"
                                                                    << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click session-details-menu")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click sessionDetailsMenu_invite")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait shareEmailField")) << owner.text().toStdString();

    // By e-mail: the cloud takes the invitation (and prints it instead of mailing it).
    ASSERT_TRUE(owner.did("click shareEmailField"));
    ASSERT_TRUE(owner.did("type carol@example.com"));
    picture(owner, "share-email");
    ASSERT_TRUE(owner.did("click shareSendInvitation")) << owner.text().toStdString();
    const QRegularExpression invitation(QStringLiteral("rozi-cloud-dev invitation carol@example\\.com (\\S+)\\n"));
    spinUntil([&] { return cloudPrinted(invitation).hasMatch(); }, 60s);
    ASSERT_TRUE(cloudPrinted(invitation).hasMatch()) << cloudOut.toStdString() << "\n" << owner.text().toStdString();

    // A single-use link, made (the sheet closed after the invitation). The development cloud mints
    // its links on this build's placeholder host: the sheet says that no share address is
    // configured and offers no copy, so the link's id is read from the cloud.
    ASSERT_TRUE(owner.did("waitGone shareEmailField")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click session-details-menu")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click sessionDetailsMenu_invite")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shareSegment_link"));
    ASSERT_TRUE(owner.did("click shareGenerateLink")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait shareGeneratedLink")) << owner.text().toStdString();
    picture(owner, "share-link");
    const QString noAddress = QStringLiteral("This build has no share address configured, so the link's address isn't available.");
    EXPECT_TRUE(owner.did("waitText " + noAddress)) << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitGone shareCopyLink")) << owner.text().toStdString();
    QString linkId;
    spinUntil([&] {
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, "/share_links/"))
            if (fields.value("shareMethod").toObject().value("stringValue").toString() == "link") linkId = name.section(u'/', -1);
        return !linkId.isEmpty();
    }, 30s);
    ASSERT_FALSE(linkId.isEmpty()) << "no single-use link in the cloud";

    // A public link of the recap alone, for the default time.
    ASSERT_TRUE(owner.did("click shareSegment_public"));
    ASSERT_TRUE(owner.did("click create-public-link-button")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait publicShareUrl")) << owner.text().toStdString();
    picture(owner, "share-public");
    const QString publicText = [&] {
        const QString answer = owner.ask(QStringLiteral("print publicShareUrl text"));
        return answer.mid(QStringLiteral("ok print publicShareUrl text ").size()).trimmed();
    }();
    EXPECT_EQ(publicText, noAddress) << "the public link is on the placeholder host too";

    // Ana (dark theme), signed in, launched with the link: the route screen shows the session and
    // its owner.
    Recipient ana;
    ASSERT_TRUE(startRecipient(ana, cloud, "ana@example.com", "ana-secret-pw", "davezuv://shared/" + linkId, true))
        << ana.app.text().toStdString();
    ASSERT_TRUE(ana.app.did("wait shareLinkAccept")) << ana.app.text().toStdString();
    EXPECT_TRUE(ana.app.did("waitText Shared Session"));
    EXPECT_TRUE(ana.app.did("waitText \"Weekly sync\""));
    EXPECT_TRUE(ana.app.did("waitText Shared by Demo"));
    EXPECT_TRUE(ana.app.did("click shareLinkTitle")) << "the screen, once it rests";
    picture(ana.app, "route-link");
    EXPECT_FALSE(ana.app.text().contains(linkId)) << "the link id reached the log";
    ASSERT_TRUE(ana.app.did("click shareLinkAccept"));
    EXPECT_TRUE(ana.app.did("waitText You now have access to the shared content")) << ana.app.text().toStdString();
    // The session is among Ana's, read through the shared sessions.
    ASSERT_TRUE(ana.app.did("click railNav_1")) << ana.app.text().toStdString();
    EXPECT_TRUE(ana.app.did("waitProp sessionTile title Weekly sync")) << ana.app.text().toStdString();

    // Ben, with the same link: it was used.
    Recipient ben;
    ASSERT_TRUE(startRecipient(ben, cloud, "ben@example.com", "ben-secret-pw", "davezuv://shared/" + linkId, false))
        << ben.app.text().toStdString();
    EXPECT_TRUE(ben.app.did("waitText This share link has already been used. Share links can only be used once."))
        << ben.app.text().toStdString();
    EXPECT_TRUE(ben.app.did("click shareLinkError")) << "the error view, once it rests";
    picture(ben.app, "route-used");
}

// In a team: Demo, the owner of the development cloud's demo team, shares "Weekly sync" with the
// teammate Ana through the team share sheet, then with everyone, and opens the public link form
// from it; Ana (dark theme) finds the session among hers, marked as shared by Demo, and it opens
// read-only; once Demo has withdrawn it, Ana's refreshed list says so. Demo's team topic shows its
// access section and its people sheet.
TEST(HostSharingEndToEnd, InATeamASessionGoesToAChosenTeammateOpensReadOnlyForHerAndIsWithdrawn) {
    const QString pictures = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const auto picture = [&](rozi::test::RunningApp &app, const char *name) {
        if (!pictures.isEmpty()) app.did(QStringLiteral("shot %1/%2.png").arg(pictures, QString::fromLatin1(name)));
    };
    const bool dark = qEnvironmentVariable("ROZI_E2E_DARK") == QLatin1String("1");
    const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light");
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const std::optional<QByteArray> seeded =
        rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState}, QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--demo-org", "--state", cloudState}));
    ASSERT_TRUE(cloud.members.count("ana@rozi.dev")) << "the demo team has no Ana";
    const QString ana = uidOfEmail(cloudState, "ana@rozi.dev");
    const QString ben = uidOfEmail(cloudState, "ben@rozi.dev");
    ASSERT_FALSE(ana.isEmpty());
    ASSERT_FALSE(ben.isEmpty());

    // Demo opens "Weekly sync"; its invite is the team share sheet, with Demo's own row.
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION, theme));
    rozi::test::RunningApp owner;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(owner.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click team-topic-build-notice-ok")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click railNav_1")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("waitProp sessionTile title Weekly sync")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("clickWhere sessionTile title Weekly sync")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("waitText Budget review.")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click session-details-menu")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click sessionDetailsMenu_invite")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait teammateOwnRow")) << "no team share sheet\n" << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitText Teammates"));
    EXPECT_TRUE(owner.did("waitText (you)"));

    // "Add people": the picker lists Ana and Ben; Ana chosen.
    ASSERT_TRUE(owner.did("click teammate-share-add")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait shared-topic-candidate-" + ben)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-candidate-" + ana)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-candidates-save")) << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitText Shared with 1 person")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait teammate-share-remove-" + ana)) << owner.text().toStdString();
    const auto sharedWith = [&](const QStringList &want) {
        return spinUntil([&] {
            const auto shares = teammateShares(cloudState);
            return want.isEmpty() ? shares.empty() : shares.size() == 1 && shares.begin()->second == want;
        }, 30s);
    };
    EXPECT_TRUE(sharedWith({ana})) << "the cloud's teammate share does not hold Ana alone";
    ASSERT_TRUE(owner.did("click teammateOwnRow")) << "the sheet, once it rests";
    picture(owner, "team-sheet-people");

    // Ana, signed in on a device of her own: the session is among hers, shared by Demo, and opens
    // read-only on its recap.
    Recipient teammate;
    ASSERT_TRUE(startRecipient(teammate, cloud, "ana@rozi.dev", cloud.members.at("ana@rozi.dev"), {}, dark))
        << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click team-topic-build-notice-ok")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click railNav_1")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("waitProp teammateRowTitle text Weekly sync")) << teammate.app.text().toStdString();
    EXPECT_TRUE(teammate.app.did("waitProp teammateRowSharedBy text Shared by Demo"));
    ASSERT_TRUE(teammate.app.did("click teammateRow")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("wait teammateSessionView")) << teammate.app.text().toStdString();
    EXPECT_TRUE(teammate.app.did("waitText View only"));
    EXPECT_TRUE(teammate.app.did("waitText Budget review.")) << teammate.app.text().toStdString();
    EXPECT_TRUE(teammate.app.did("click teammateTitle")) << "the view, once it rests";
    picture(teammate.app, "teammate-session");

    // Everyone on the team, after asking; then back to Ana alone.
    ASSERT_TRUE(owner.did("click teammate-share-add")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click teammate-share-candidate-everyone")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-candidates-save")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click confirmActionConfirm")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait teammate-share-stop-everyone")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click teammateOwnRow")) << "the sheet, once it rests";
    picture(owner, "team-sheet-everyone");
    ASSERT_TRUE(owner.did("click teammate-share-stop-everyone")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click confirmActionConfirm")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait teammate-share-remove-" + ana)) << owner.text().toStdString();

    // Demo withdraws Ana's access; her next refresh closes the open session and says so.
    ASSERT_TRUE(owner.did("click teammate-share-remove-" + ana)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click confirmActionConfirm")) << owner.text().toStdString();
    EXPECT_TRUE(sharedWith({})) << "the cloud still shares the session";
    ASSERT_TRUE(teammate.app.did("click teammate-close")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click teammateRow")) << teammate.app.text().toStdString();
    EXPECT_TRUE(teammate.app.did("waitText This Session is no longer shared with you.")) << teammate.app.text().toStdString();
    EXPECT_TRUE(teammate.app.did("waitGone teammateRow"));

    // Outside the team: the public link form, without the invitation and single-use segments.
    ASSERT_TRUE(owner.did("click outside-share-public-link")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait create-public-link-button")) << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitText Create Public Link"));
    EXPECT_TRUE(owner.did("waitGone shareSegment_link"));
    // The recap and the transcript: the cloud's link keeps that scope; its placeholder address is
    // neither shown nor copied.
    ASSERT_TRUE(owner.did("click public-share-transcript-toggle")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click publicShareExpiry")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click customDropdownItem1")) << "no 30 days\n" << owner.text().toStdString();
    ASSERT_TRUE(owner.did("waitGone customDropdownItem1")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click create-public-link-button")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait publicShareUrl")) << owner.text().toStdString();
    const QString publicText = owner.ask(QStringLiteral("print publicShareUrl text"));
    EXPECT_TRUE(publicText.trimmed().endsWith(QStringLiteral("so the link's address isn't available."))) << publicText.toStdString();
    EXPECT_FALSE(clipboardOf(owner).contains(QStringLiteral("/s/"))) << "no placeholder address on the clipboard";
    QJsonObject scope;
    QDateTime expires;
    spinUntil([&] {
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, "/share_links/"))
            if (fields.value("visibility").toObject().value("stringValue").toString() == "public") {
                scope = fields.value("scope").toObject().value("mapValue").toObject().value("fields").toObject();
                expires = QDateTime::fromString(fields.value("expiresAt").toObject().value("timestampValue").toString(), Qt::ISODateWithMs);
            }
        return !scope.isEmpty();
    }, 30s);
    const qint64 days = QDateTime::currentDateTimeUtc().daysTo(expires);
    EXPECT_TRUE(days == 29 || days == 30) << "the link expires " << expires.toString(Qt::ISODate).toStdString();
    QStringList on;
    for (auto it = scope.begin(); it != scope.end(); ++it)
        if (it.value().toObject().value("booleanValue").toBool()) on << it.key();
    on.sort();
    EXPECT_EQ(on, QStringList({"recap", "transcript"})) << "the public link's scope";
    EXPECT_EQ(scope.size(), 6);
    picture(owner, "team-public-link");

    // The account's Links tab lists it, never viewed.
    // A press outside closes the public link's sheet, the next one the team's, the third opens Settings.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(owner.did("click railSettings")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click settingsCategory*_account")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shareTab_2")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait shareLinkCard_*")) << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitText Weekly sync"));
    EXPECT_TRUE(owner.did("waitText Public link"));
    EXPECT_TRUE(owner.did("waitText Expires " + QLocale(QLocale::English, QLocale::UnitedStates).toString(expires.toLocalTime().date(), "MMM d, yyyy")))
        << owner.text().toStdString();
    EXPECT_TRUE(owner.did("waitText No views"));
    EXPECT_TRUE(owner.did("waitText Not viewed yet"));
}

// A team topic open to chosen people: Demo makes "Launch" for Ana alone; the cloud keeps Demo and
// Ana as its people (Demo first); Ana finds it among her topics and asks in its chat, and her
// question is kept in her own private copy of the topic, not in Demo's. Pictures of the topic's
// access section and of its people sheet (ROZI_E2E_DARK=1 for the dark theme).
TEST(HostSharingEndToEnd, InATeamATopicForChosenPeopleReachesThemAndKeepsEachOnesChatPrivate) {
    const QString pictures = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const auto picture = [&](rozi::test::RunningApp &app, const char *name) {
        if (!pictures.isEmpty()) app.did(QStringLiteral("shot %1/%2.png").arg(pictures, QString::fromLatin1(name)));
    };
    const bool dark = qEnvironmentVariable("ROZI_E2E_DARK") == QLatin1String("1");
    const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light");
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--demo-org", "--state", cloudState}));
    ASSERT_TRUE(cloud.members.count("ana@rozi.dev")) << "the demo team has no Ana";
    QString demo, ana;
    spinUntil([&] { return !(demo = uidOfEmail(cloudState, cloud.email)).isEmpty() && !(ana = uidOfEmail(cloudState, "ana@rozi.dev")).isEmpty(); },
              30s);
    ASSERT_FALSE(demo.isEmpty());
    ASSERT_FALSE(ana.isEmpty());

    // Demo makes the team topic "Launch" for chosen people, Ana chosen.
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION, theme));
    rozi::test::RunningApp owner;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(owner.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click team-topic-build-notice-ok")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click railNav_2")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click topicsNewTopic")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click topic-team-switch")) << "no team topic offered\n" << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-access-restricted")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-create-pick-people")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-candidate-" + ana)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-candidates-save")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click topic-name-field")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("type Launch"));
    ASSERT_TRUE(owner.did("click topic-save")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("waitGone topic-save")) << owner.text().toStdString();

    // The cloud's topic: restricted, Demo then Ana (the seeded "Launch" of the whole team aside).
    QString topicId;
    QStringList people;
    spinUntil([&] {
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, "/orgs/rozi-demo-org/shared_topics/")) {
            const QString id = name.section(u'/', -1);
            if (id == "demo-launch" || name.section("/shared_topics/", -1).contains(u'/') ||
                fields.value("name").toObject().value("stringValue").toString() != "Launch")
                continue;
            topicId = id;
            EXPECT_EQ(fields.value("access").toObject().value("stringValue").toString(), "restricted");
            people.clear();
            for (const QJsonValue &v : fields.value("memberUids").toObject().value("arrayValue").toObject().value("values").toArray())
                people << v.toObject().value("stringValue").toString();
            return true;
        }
        return false;
    }, 30s);
    ASSERT_FALSE(topicId.isEmpty()) << "no new team topic \"Launch\" in the cloud\n" << owner.text().toStdString();
    EXPECT_EQ(people, QStringList({demo, ana}));
    const QString row = "team:" + topicId;

    // Its access section (the badge leads there) and its people sheet (from the topic's editing).
    ASSERT_TRUE(owner.did("waitProp topicsListRow key " + row)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("clickWhere topicsListRow key " + row)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-details-badge")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("wait shared-topic-settings-access")) << owner.text().toStdString();
    EXPECT_TRUE(owner.did("wait shared-topic-person-label-" + ana)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-person-label-" + ana)) << "the section, once it rests";
    picture(owner, dark ? "team-topic-access-dark" : "team-topic-access");
    ASSERT_TRUE(owner.did("click topicDetailsBack")) << owner.text().toStdString();
    const QString index = answered(owner, "printWhere topicsListRow key " + row + " topicIndex");
    ASSERT_FALSE(index.isEmpty()) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click teamTopicMore_" + index)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click teamTopicEdit_" + index)) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-edit-people")) << owner.text().toStdString();
    ASSERT_TRUE(owner.did("click shared-topic-person-label-" + ana)) << "the sheet, once it rests\n" << owner.text().toStdString();
    picture(owner, dark ? "team-topic-people-sheet-dark" : "team-topic-people-sheet");

    // Ana, on a device of her own: the topic is among hers; her question in its chat lands in her
    // private copy of the topic, with the five fields of a chat item.
    Recipient teammate;
    ASSERT_TRUE(startRecipient(teammate, cloud, "ana@rozi.dev", cloud.members.at("ana@rozi.dev"), {}, dark))
        << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click team-topic-build-notice-ok")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click railNav_2")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("waitProp topicsListRow key " + row)) << "not among Ana's topics\n" << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("clickWhere topicsListRow key " + row)) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("click topicChatInput")) << teammate.app.text().toStdString();
    ASSERT_TRUE(teammate.app.did("type When is the launch?"));
    ASSERT_TRUE(teammate.app.did("click chatSendButton")) << teammate.app.text().toStdString();
    const QString privateCopy = "/users/" + ana + "/shared_topic_chats/rozi-demo-org__" + topicId;
    std::map<QString, QJsonObject> items;
    spinUntil([&] {
        items = rozi::test::cloudDocuments(cloudState, privateCopy + "/chat_items/");
        for (const auto &[name, fields] : items)
            if (fields.value("message").toObject().value("stringValue").toString() == "When is the launch?") return true;
        return false;
    }, 60s);
    bool asked = false;
    for (const auto &[name, fields] : items) {
        if (fields.value("message").toObject().value("stringValue").toString() != "When is the launch?") continue;
        asked = true;
        EXPECT_TRUE(QRegularExpression("/chat_items/[^/]+$").match(name).hasMatch()) << name.toStdString();
        QStringList keys = fields.keys();
        keys.sort();
        EXPECT_EQ(keys, QStringList({"is_loading", "is_sent", "message", "sender", "timestamp"}));
        EXPECT_EQ(fields.value("sender").toObject().value("stringValue").toString(), "ChatItemSender.user");
        EXPECT_TRUE(fields.value("timestamp").toObject().contains("timestampValue"));
    }
    EXPECT_TRUE(asked) << "Ana's question is not in her private copy of the topic\n" << teammate.app.text().toStdString();
    EXPECT_TRUE(rozi::test::cloudDocuments(cloudState, "/users/" + demo + "/shared_topic_chats/rozi-demo-org__" + topicId).empty())
        << "Ana's chat reached Demo's copy";
    EXPECT_TRUE(teammate.app.did("click topicChatInput")) << "the chat, once it rests";
    picture(teammate.app, dark ? "team-topic-chat-ana-dark" : "team-topic-chat-ana");
}

}  // namespace
