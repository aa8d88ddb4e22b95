// rozi-cloud-dev as a separate process: it announces its loopback origin, and a client signs up,
// writes its routing document, reads its region back through the callable, and stays inside
// its own tree; shares are readable by the uids they name; the demo user's personalization reads
// back through the App's own decoders.
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>

#include <firebase/errors.h>
#include <firebase/functions.h>
#include <firebase/http_client.h>
#include <firebase/rest_codec.h>

#include "cloud_fixture.h"

#include "core/models/custom_prompt.h"
#include "core/models/custom_session_type.h"
#include "core/prompts/known_session_types.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "core/models/session_context.h"

#include <functional>
#include <set>

using namespace firebase;
using namespace std::chrono_literals;

namespace {

// Starts rozi-cloud-dev with `arguments` and answers its announced origin (empty on failure).
QString startCloudDev(QProcess &server, QStringList arguments) {
    // Port 0 lets the system pick a free port, so runs side by side don't collide. The port in use
    // is known only from the announced line, which is why the origin is read from the output.
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    // This tells only that the process was launched, not that it listens; the wait for the
    // announcement below covers that.
    if (!server.waitForStarted(10'000)) return {};
    QString origin;
    QByteArray out;
    rozi::test::spinUntil([&] {
        // readAllStandardOutput hands out each byte once, and the announcement may arrive in
        // pieces, so the pieces are gathered and the whole text is searched on each turn.
        out += server.readAllStandardOutput();
        const auto m = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)")).match(QString::fromUtf8(out));
        if (m.hasMatch()) origin = m.captured(1);
        return !origin.isEmpty();
    });
    // If the wait runs out, nothing was captured and the origin is still empty, which is the
    // failure answer callers test for.
    return origin;
}

// Starts rozi-cloud-dev with --demo-account and `arguments`; answers its origin and the printed
// credentials (empty on failure).
QString startDemoCloud(QProcess &server, const QStringList &arguments, QString *email, QString *password) {
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0", "--demo-account"} + arguments);
    QString origin;
    QByteArray out;
    // The three values come from one match, so a caller never gets an origin without its
    // credentials. On failure `email` and `password` keep what the caller had in them.
    const bool announced = rozi::test::spinUntil([&] {
        out += server.readAllStandardOutput();
        // The dot has to match line ends too, because other lines may stand between the origin and
        // the credentials. The closing line end holds the match back until the password has
        // arrived whole: a read that stops in the middle of it does not match yet.
        const auto m = QRegularExpression(QStringLiteral(
                           "listening on (http://127\\.0\\.0\\.1:\\d+).*\\nrozi-cloud-dev demo account (\\S+) (\\S+)\\n"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(QString::fromUtf8(out));
        if (!m.hasMatch()) return false;
        origin = m.captured(1);
        *email = m.captured(2);
        *password = m.captured(3);
        return true;
    });
    return announced ? origin : QString();
}

// Walks one account through its life against the real process: sign-up, routing document, region
// lookup, a session in the EU database, a refused read of someone else's tree, and the erase. Each
// step uses the uid made by the first, so the order matters.
TEST(FirebaseCloudDev, ServesSignUpSyncAndTheStartUpFunctions) {
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(server.waitForStarted(10'000));
    QString origin;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        const QString line = QString::fromUtf8(server.readAllStandardOutput());
        const auto m = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)")).match(line);
        if (m.hasMatch()) origin = m.captured(1);
        return !origin.isEmpty();
    }));
    FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
    options.cacheDirectory = dir.path();
    // Declared before the app, which is given its address: locals are destroyed in reverse order,
    // so the storage outlives the app. The other tests here keep the same order.
    InMemorySecureStorage storage;
    {
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        const UserInfo user = rozi::test::runTask(app.auth().createUserWithEmailAndPassword("dev@example.com", "pw123456"));
        // The routing document lives in the default database, and its region is what getUserRegion
        // must answer two lines on. serverTimestamp is a marker that the server replaces with its
        // own time.
        rozi::test::runTask(app.firestore().doc("routing/" + user.uid).set(Map{{"region", Value("eu")}, {"createdAt", FieldValue::serverTimestamp()}}));
        const Value region = rozi::test::runTask(app.functions().httpsCallable("getUserRegion").call());
        EXPECT_EQ(region.map().value(u"region").toString(), QStringLiteral("eu"));
        // The session goes into the named database rozi-eu, not the default one, so the erase
        // below has to reach a second database.
        rozi::test::runTask(app.firestore("rozi-eu").doc("users/" + user.uid + "/sessions/s1").set(Map{{"title", Value("Kick-off")}}));
        try {
            // Source::Server rules out an answer from the local cache, so the refusal really comes
            // from the server's rules.
            rozi::test::runTask(app.firestore().doc("users/someone/sessions/s1").get(Source::Server));
            // Reached only when the read succeeds; a refused read leaves runTask as an exception
            // and lands in the handler.
            ADD_FAILURE() << "read another account's data";
        } catch (const FirestoreException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
        }
        const Value erased = rozi::test::runTask(app.functions("europe-west3").httpsCallable("onUserDeletedEU").call(Value(Map{{"userId", Value(user.uid)}})));
        EXPECT_TRUE(erased.map().value(u"success").toBool());
        // The erase treats the two documents differently: the routing document stays and carries a
        // true `deleted`, while the session in rozi-eu is gone.
        EXPECT_TRUE(rozi::test::runTask(app.firestore().doc("routing/" + user.uid).get(Source::Server)).get("deleted").toBool());
        EXPECT_FALSE(rozi::test::runTask(app.firestore("rozi-eu").doc("users/" + user.uid + "/sessions/s1").get(Source::Server)).exists());
    }
    // This run has no state file to write out, so it can be ended at once. Waiting for the end
    // keeps the QProcess from being destroyed while its process still runs.
    server.kill();
    server.waitForFinished(10'000);
}

// The demo account: printed after the origin, onboarded, signed in with what was printed; a
// restart on the same state keeps the user and its document but replaces the password.
TEST(FirebaseCloudDev, DemoAccountGetsANewPasswordOnEveryStart) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    // Both starts go through this lambda and so share one state file, which is what makes the
    // second a restart rather than a new cloud.
    auto startDemo = [&](QProcess &server, QString *email, QString *password) {
        return startDemoCloud(server, {"--state", stateFile}, email, password);
    };
    QString email, firstPassword, uid;
    {
        QProcess server;
        const QString origin = startDemo(server, &email, &firstPassword);
        ASSERT_FALSE(origin.isEmpty());
        EXPECT_GE(firstPassword.size(), 20);
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
        // Each client gets a cache folder of its own, /a here and /b after the restart, so nothing
        // the first one stored can answer for the second.
        options.cacheDirectory = dir.path() + "/a";
        InMemorySecureStorage storage;
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        uid = rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, firstPassword)).uid;
        const auto doc = rozi::test::runTask(app.firestore().doc("users/" + uid).get(Source::Server));
        EXPECT_EQ(doc.get("preferredMeetingType").toString(), QStringLiteral("business_meetings"));
        EXPECT_TRUE(doc.get("onboardingCompleted").toBool());
        // The server is asked to end, not killed, so that it can write its state. The wait is
        // needed because the second start reads the same file.
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10'000));
    }
    QProcess server;
    QString again, secondPassword;
    const QString origin = startDemo(server, &again, &secondPassword);
    ASSERT_FALSE(origin.isEmpty());
    // The address is the same on both starts while the password differs, so a caller has to read
    // the credentials anew after each start.
    EXPECT_EQ(again, email);
    EXPECT_NE(secondPassword, firstPassword);
    FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
    options.cacheDirectory = dir.path() + "/b";
    InMemorySecureStorage storage;
    FirebaseApp app(options);
    app.auth().setSecureStorage(&storage);
    // The printed new password must replace the old one, not stand beside it, so the old one is
    // tried as well.
    EXPECT_ANY_THROW(rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, firstPassword)));
    // The same uid as before shows that the account was kept and given a new password; an account
    // made afresh could have the same address but another uid.
    EXPECT_EQ(rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, secondPassword)).uid, uid);
    server.kill();
    server.waitForFinished(10'000);
}

// A demo account kept in the state file keeps its region: asking a restart for the other region,
// or for the US-only calendar seed on an EU account, is refused rather than writing where the App
// never reads; the same region again starts.
TEST(FirebaseCloudDev, ADemoAccountKeptInTheStateFileKeepsItsRegion) {
    // `first` holds the options of the run that creates the account, `then` those of the restart
    // on its state file. `refusal` is a piece of the error text, not the whole message.
    struct Case {
        const char *name;
        QStringList first, then;
        const char *refusal;  // nullptr: the restart starts
    };
    // The first case names no region at the start and is refused as "routed to us", so us is what
    // an account gets by default. The calendar case names no region on the restart and is still
    // refused, because the kept account is in the EU. The last case adds an option next to the
    // same region, which must not stand in the way.
    const Case cases[] = {
        {"us_then_eu", {}, {"--demo-region", "eu"}, "routed to us, not eu"},
        {"eu_then_us", {"--demo-region", "eu"}, {"--demo-region", "us"}, "routed to eu, not us"},
        {"eu_then_the_calendar", {"--demo-region", "eu"}, {"--demo-calendar"}, "routed to eu, which --demo-calendar"},
        {"eu_then_eu", {"--demo-region", "eu"}, {"--demo-region", "eu", "--demo-webhooks"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no case finds the account of the one before it.
        QTemporaryDir dir;
        const QStringList state{"--state", dir.path() + "/state.json"};
        {
            QProcess server;
            QString email, password;
            // This run creates the account in the region under test; the clean end below puts it
            // into the state file before the restart reads it.
            ASSERT_FALSE(startDemoCloud(server, state + c.first, &email, &password).isEmpty());
            server.terminate();
            ASSERT_TRUE(server.waitForFinished(10'000));
        }
        QProcess server;
        QString email, password;
        if (!c.refusal) {
            EXPECT_FALSE(startDemoCloud(server, state + c.then, &email, &password).isEmpty());
            server.kill();
            server.waitForFinished(10'000);
            continue;
        }
        // Started directly, not through startDemoCloud, which would sit waiting for an
        // announcement that must not come. Here the end of the process is what is awaited.
        server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0", "--demo-account"} + state + c.then);
        ASSERT_TRUE(server.waitForFinished(10'000));
        // Options that don't go with the kept account end the process with code 2, the same code
        // as for --demo-personalization without --demo-account.
        EXPECT_EQ(server.exitCode(), 2);
        EXPECT_TRUE(server.readAllStandardError().contains(c.refusal));
        // The refusal has to come before the server opens for clients, so the announcement must be
        // absent altogether.
        EXPECT_FALSE(server.readAllStandardOutput().contains("listening"));
    }
}

// --demo-personalization: the demo user's custom session types and custom prompts pass the sync's
// payload check and decode, through the store's JSON form, with every value the cloud holds
// (nothing falls back to a default or is dropped); a restart on the same state keeps the user's
// edit and brings back a deleted record; without --demo-account the option is refused.
TEST(FirebaseCloudDev, DemoPersonalizationReadsBackThroughTheAppsDecoders) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    const QStringList flags{"--state", stateFile, "--demo-personalization"};
    const QString typesPath = "customSessionTypes", promptsPath = "customPrompts";
    // What one reading of the cloud gives after decoding. The prompts are sorted by `order`; the
    // types stay in the order the server returned.
    struct Pulled {
        std::vector<CustomSessionType> types;
        std::vector<CustomPrompt> prompts;
    };
    // Reads both collections and checks each document on the way, so both starts are held to the
    // same demands. It uses EXPECT_ and ADD_FAILURE because ASSERT_ works only in functions that
    // return void; callers check the counts themselves before they index.
    auto pull = [&](FirebaseApp &app, const QString &uid) {
        Pulled out;
        const auto types = rozi::test::runTask(app.firestore().collection("users/" + uid + "/" + typesPath).get(Source::Server));
        for (const auto &doc : types.docs()) {
            const Map data = doc.data();
            QString why;
            // The check runs on the map as the cloud holds it, before the conversion to JSON form;
            // `why` brings the reason into the failure message.
            EXPECT_TRUE(personalizationPayloadDecodes(PersonalizationKind::CustomSessionType, data, &why)) << why.toStdString();
            // The sync writes a custom type's times as timestamps.
            EXPECT_TRUE(data.value(u"createdAt").toTimestamp() && data.value(u"updatedAt").toTimestamp()) << doc.id().toStdString();
            // The decoder gets the JSON form, as it would from the store. The checks that follow
            // look at the decoded fields, since a value the decoder replaced or dropped would not
            // raise an error by itself.
            const CustomSessionType type = CustomSessionType::fromMap(doc.id(), personalizationJsonSafe(data));
            EXPECT_FALSE(type.name.isEmpty());
            EXPECT_TRUE(CustomSessionType::iconKeys().contains(type.iconKey)) << type.iconKey.toStdString();
            EXPECT_TRUE(KnownSessionTypes::contains(type.baseSessionType)) << type.baseSessionType.toStdString();
            EXPECT_FALSE(type.conversationDescription.isEmpty());
            EXPECT_FALSE(type.notesRequest.isEmpty());
            EXPECT_EQ(type.interpretationVersion, 2);
            // As many headings and quick prompts as the cloud holds: none unreadable, within the
            // interpreter's bounds.
            EXPECT_EQ(type.notesOutline.size(), data.value(u"notesOutline").array().size());
            EXPECT_EQ(type.quickPrompts.size(), data.value(u"quickPrompts").array().size());
            // Equal sizes would also hold for two empty lists, so the lower bound of one is needed
            // besides the upper bounds of eight headings and four quick prompts.
            EXPECT_TRUE(type.notesOutline.size() >= 1 && type.notesOutline.size() <= 8);
            EXPECT_TRUE(type.quickPrompts.size() >= 1 && type.quickPrompts.size() <= 4);
            out.types.push_back(type);
        }
        const auto prompts = rozi::test::runTask(app.firestore().collection("users/" + uid + "/" + promptsPath).get(Source::Server));
        for (const auto &doc : prompts.docs()) {
            QString why;
            EXPECT_TRUE(personalizationPayloadDecodes(PersonalizationKind::CustomPrompt, doc.data(), &why)) << why.toStdString();
            // A prompt that can't be decoded throws. Catching it here names the document in the
            // failure and lets the remaining ones be checked too.
            try {
                const CustomPrompt prompt = CustomPrompt::fromJson(doc.id(), personalizationJsonSafe(doc.data()));
                // validate answers with a value when it objects to the text, so an empty result is
                // the good one.
                EXPECT_FALSE(CustomPrompt::validate(prompt.prompt).has_value()) << prompt.prompt.toStdString();
                out.prompts.push_back(prompt);
            } catch (const CustomPromptDecodeError &e) {
                ADD_FAILURE() << doc.id().toStdString() << ": " << e.what();
            }
        }
        // A plain collection read comes back by document id, not by `order`. Callers index the
        // prompts by position, so they are put in order first.
        std::sort(out.prompts.begin(), out.prompts.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
        return out;
    };
    // Declared outside the two runs: the second needs the uid and the id of the edited prompt from
    // the first, while the printed credentials are overwritten on each start.
    QString email, password, uid, editedId, deletedPath;
    {
        QProcess server;
        const QString origin = startDemoCloud(server, flags, &email, &password);
        ASSERT_FALSE(origin.isEmpty());
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
        options.cacheDirectory = dir.path() + "/a";
        InMemorySecureStorage storage;
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        uid = rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, password)).uid;
        const Pulled first = pull(app, uid);
        // ASSERT_ here, and for the prompts below, because the next lines index into the lists and
        // must not run on shorter ones.
        ASSERT_EQ(first.types.size(), 2u);
        EXPECT_NE(first.types[0].name, first.types[1].name);
        ASSERT_EQ(first.prompts.size(), 3u);
        // The saved contexts: each passes the sync's check and reads with every value it holds; one
        // of them is the default.
        const auto contexts = rozi::test::runTask(app.firestore().collection("users/" + uid + "/contexts").get(Source::Server));
        ASSERT_EQ(contexts.docs().size(), 2u);
        // Counted over all contexts, so that both no default and two defaults fail the check for
        // exactly one.
        int defaults = 0;
        for (const auto &doc : contexts.docs()) {
            QString why;
            EXPECT_TRUE(personalizationPayloadDecodes(PersonalizationKind::Context, doc.data(), &why)) << why.toStdString();
            const SessionContext context = SessionContext::fromMap(personalizationJsonSafe(doc.data()), doc.id());
            // Compared with the value in the cloud rather than merely checked for presence, so a
            // decoder that put in another time would show.
            EXPECT_EQ(context.createdAt, *doc.data().value(u"createdAt").toTimestamp());
            EXPECT_FALSE(context.title.isEmpty());
            EXPECT_FALSE(context.content.isEmpty());
            defaults += context.isDefault ? 1 : 0;
        }
        EXPECT_EQ(defaults, 1);
        // The orders of prompts added one after another.
        EXPECT_EQ((std::vector<int>{first.prompts[0].order, first.prompts[1].order, first.prompts[2].order}),
                  (std::vector<int>{1, 2, 3}));
        // The user edits a prompt in the App (the sync writes the whole payload) and deletes a type.
        CustomPrompt edited = first.prompts[1].copyWith("What did we agree on?", Timestamp::now());
        editedId = edited.id;
        // The document is replaced as a whole, not merged. The model's JSON is first turned back
        // into Firestore values, and the path uses the id of the prompt that was read, so the edit
        // lands on the seeded record and doesn't add a fourth.
        rozi::test::runTask(app.firestore().doc("users/" + uid + "/" + promptsPath + "/" + editedId).set(rest::decodePlain(edited.toJson()).map()));
        deletedPath = "users/" + uid + "/" + typesPath + "/" + first.types[0].id;
        // The path is made from the id as read, since it isn't known beforehand which of the two
        // types comes first.
        rozi::test::runTask(app.firestore().doc(deletedPath).deleteDocument());
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10'000));
    }
    {
        QProcess server;
        // The same flags again, so the seeding runs over a state that already holds an edited
        // prompt and lacks one type. The password changes with the start, so both credentials are
        // read anew.
        const QString origin = startDemoCloud(server, flags, &email, &password);
        ASSERT_FALSE(origin.isEmpty());
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
        options.cacheDirectory = dir.path() + "/b";
        InMemorySecureStorage storage;
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        ASSERT_EQ(rozi::test::runTask(app.auth().signInWithEmailAndPassword(email, password)).uid, uid);
        const Pulled again = pull(app, uid);
        // One type was deleted before the restart, so two of them mean that the missing one was
        // seeded again.
        EXPECT_EQ(again.types.size(), 2u);
        ASSERT_EQ(again.prompts.size(), 3u);
        // The edited prompt is still second, so its order survived, and the next line shows that
        // the seeding did not put the first text back over the user's.
        EXPECT_EQ(again.prompts[1].id, editedId);
        EXPECT_EQ(again.prompts[1].prompt, QStringLiteral("What did we agree on?"));
        server.kill();
        server.waitForFinished(10'000);
    }
    QProcess alone;
    // Without --demo-account there is no user the records could belong to, so the process must end
    // by itself with an error.
    alone.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), {"--port", "0", "--demo-personalization"});
    ASSERT_TRUE(alone.waitForFinished(10'000));
    EXPECT_EQ(alone.exitCode(), 2);
    EXPECT_TRUE(alone.readAllStandardError().contains("--demo-personalization goes with --demo-account"));
    EXPECT_FALSE(alone.readAllStandardOutput().contains("listening"));
}

// Runs the cloud inside the test process, so saving and loading can be called directly and the
// stored documents looked at without a client.
TEST(FirebaseCloudDev, StateFileKeepsAccountsSessionsAndDocumentsAcrossARestart) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    QString uid, refreshProbe;
    {
        fake::FakeCloud cloud;
        ASSERT_NE(cloud.start(), 0);
        // The map given here becomes claims of the user's tokens; orgId is read back from a token
        // after the restart, which shows that it was saved with the account.
        uid = cloud.createUser("dev@example.com", "pw123456", Map{{"orgId", Value("o1")}});
        // A double without a fraction is the telling value: written carelessly as JSON, 3.0
        // becomes 3 and comes back as an integer. The isDouble check after loading would catch
        // that.
        cloud.putDocument("(default)", "users/" + uid + "/topics/t1", Map{{"n", Value(3.0)}});
        ASSERT_TRUE(cloud.saveState(stateFile));
    }
    QFile raw(stateFile);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The file must not hold the password in readable form, though signing in with it has to work
    // after loading.
    EXPECT_FALSE(raw.readAll().contains("pw123456"));
    // The mask keeps just the two read bits for group and others; an empty result means that
    // neither is set, so other accounts on the machine can't read the file.
    EXPECT_EQ(raw.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    fake::FakeCloud restarted;
    // The state is loaded before the server starts, so no request can meet it empty.
    ASSERT_TRUE(restarted.loadState(stateFile));
    ASSERT_NE(restarted.start(), 0);
    EXPECT_TRUE(restarted.document("(default)", "users/" + uid + "/topics/t1").value().value(u"n").isDouble());
    FirebaseOptions options = restarted.clientOptions(dir.path() + "/cache");
    InMemorySecureStorage storage;
    FirebaseApp app(options);
    app.auth().setSecureStorage(&storage);
    rozi::test::runTask(app.auth().signInWithEmailAndPassword("dev@example.com", "pw123456"));
    EXPECT_EQ(app.auth().currentUid(), uid);
    EXPECT_EQ(rozi::test::runTask(app.auth().getIdTokenResult()).claimString("orgId"), QStringLiteral("o1"));

    // A state file belongs to the project it was saved for: a cloud with another project id
    // refuses to load it.
    fake::FakeCloud other(QStringLiteral("another-project"));
    EXPECT_FALSE(other.loadState(stateFile));
}

// The write has been acknowledged when its task ends, and the signal follows with no pause. A
// server that saves with a delay therefore has to write out what is pending before it exits.
TEST(FirebaseCloudDev, AWriteFollowedAtOnceBySigtermIsInTheStateFile) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    QProcess server;
    const QString origin = startCloudDev(server, {QStringLiteral("--state"), stateFile});
    ASSERT_FALSE(origin.isEmpty());
    FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
    options.cacheDirectory = dir.path() + "/cache";
    InMemorySecureStorage storage;
    QString uid;
    {
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        uid = rozi::test::runTask(app.auth().createUserWithEmailAndPassword("dev@example.com", "pw123456")).uid;
        rozi::test::runTask(app.firestore().doc("users/" + uid + "/sessions/last").set(Map{{"title", Value("Stand-up")}}));
    }
    server.terminate();  // SIGTERM, as ./rozi run sends when the App quits
    ASSERT_TRUE(server.waitForFinished(10'000));
    // A process ended by the signal itself would count as crashed. A normal exit with code 0 shows
    // that the server caught it and finished its own shutdown.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    fake::FakeCloud restarted;
    ASSERT_TRUE(restarted.loadState(stateFile));
    EXPECT_TRUE(restarted.userExists(uid));
    // A missing document becomes an empty map here, so the comparison fails with an empty title
    // instead of throwing on an absent value.
    EXPECT_EQ(restarted.document("(default)", "users/" + uid + "/sessions/last").value_or(Map()).value(u"title").toString(),
              QStringLiteral("Stand-up"));
}

TEST(FirebaseCloudDev, TheRecordOfWritesNotesEachWriteByItsFieldNamesInAFileOfItsOwn) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    const QString record = dir.path() + "/writes.jsonl";
    {
        QProcess server;
        const QString origin = startCloudDev(server, {"--state", stateFile, "--record-writes", record});
        ASSERT_FALSE(origin.isEmpty());
        FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
        options.cacheDirectory = dir.path() + "/cache";
        InMemorySecureStorage storage;
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        const QString uid = rozi::test::runTask(app.auth().createUserWithEmailAndPassword("dev@example.com", "pw123456")).uid;
        // The title's text is the part that must stay out of the record; only the field name may
        // appear there.
        rozi::test::runTask(app.firestore().doc("users/" + uid + "/sessions/s1").set(Map{{"title", Value("Salary review")}}));
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10'000));
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray lines = file.readAll();
        // The whole file is compared, so the sign-up must leave no line and the write exactly one.
        // The raw string needs its own delimiter because (default) followed by a quote would end a
        // plain one.
        const QByteArray wanted = R"line({"database":"(default)","deleted":false,"fields":["title"],"path":"users/)line" + uid.toUtf8() +
                                  "/sessions/s1\"}\n";
        EXPECT_EQ(lines, wanted);
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }

    // A record that would land in another file of the run is refused before anything is written.
    const QString proxyRecord = dir.path() + "/proxy.jsonl";
    {
        // The file closes at the end of this block, so its five bytes are on disk before a server
        // is pointed at it.
        QFile file(proxyRecord);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
    }
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray stateBefore = contents(stateFile);
    // `contents` answers empty for a file it can't open, so without this check the comparison at
    // the end could pass on two empty results.
    ASSERT_FALSE(stateBefore.isEmpty());
    struct Case {
        const char *name;
        QStringList arguments;
    };
    // The third case reaches the state file through "/./", so comparing the paths as text would
    // miss that they are one file. It also uses --record-proxy, so the rule is tested for both
    // record options.
    const Case cases[] = {
        {"the state file", {"--state", stateFile, "--record-writes", stateFile}},
        {"the proxy record", {"--record-proxy", proxyRecord, "--record-writes", proxyRecord}},
        {"the state file by another spelling", {"--state", stateFile, "--record-proxy", dir.path() + "/./state.json"}},
    };
    for (const Case &c : cases) {
        QProcess server;
        server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0"} + c.arguments);
        ASSERT_TRUE(server.waitForFinished(10'000)) << c.name;
        EXPECT_NE(server.exitCode(), 0) << c.name;
        EXPECT_FALSE(server.readAllStandardOutput().contains("listening")) << c.name;
    }
    // Refusing is not enough: opening a record for writing could already have emptied or
    // lengthened the file, so both are compared byte for byte with what they held before.
    EXPECT_EQ(contents(stateFile), stateBefore);
    EXPECT_EQ(contents(proxyRecord), QByteArray("kept\n"));
}

TEST(FirebaseCloudDev, KeepsNoRequestsUntilATestAsksAndThenOnlyTheLatest) {
    QTemporaryDir dir;
    fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    InMemorySecureStorage storage;
    FirebaseApp app(cloud.clientOptions(dir.path()));
    app.auth().setSecureStorage(&storage);
    const QString uid = rozi::test::runTask(app.auth().createUserWithEmailAndPassword("dev@example.com", "pw123456")).uid;
    EXPECT_TRUE(cloud.requests().empty());  // the sign-up carried the password
    // With room for two, the three reads of a, b and c leave b at the front and c at the back: the
    // oldest request gives way.
    cloud.recordRequests(2);
    for (const char *id : {"a", "b", "c"})
        rozi::test::runTask(app.firestore().doc("users/" + uid + "/topics/" + id).get(Source::Server));
    ASSERT_EQ(cloud.requests().size(), 2u);
    EXPECT_TRUE(cloud.requests().back().path.endsWith("/topics/c"));
    EXPECT_TRUE(cloud.requests().front().path.endsWith("/topics/b"));
    // Stopping also drops what was kept, so the list is empty again, not merely closed to new
    // requests.
    cloud.stopRecording();
    EXPECT_TRUE(cloud.requests().empty());
}

// Adds nothing to the fixture; the name gives these tests a suite of their own. `cloud_`,
// `clock_`, client(), signIn() and run() come from CloudFixture.
class FirebaseCloudTransactions : public firebase::testing::CloudFixture {};

TEST_F(FirebaseCloudTransactions, AnAbandonedTransactionExpiresOnTheServersClock) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    const QString root = cloud_.origin().toString() + "/v1/projects/rozi-dev/databases/(default)/documents";
    // Speaks to the REST interface directly with the user's token, because a transaction run
    // through the client library would be finished by it and could not be left open.
    const auto post = [&](const QString &url, const QByteArray &body) {
        QNetworkRequest request = http::jsonRequest(QUrl(url));
        request.setRawHeader("Authorization", "Bearer " + cloud_.idTokenFor(uid).toUtf8());
        return run(http::send(app->network(), request, http::kPost, body, 0ms));
    };
    // A client that began a transaction and vanished.
    const auto begun = rest::parse(post(root + ":beginTransaction", "{}").body);
    ASSERT_TRUE(begun && begun->contains("transaction"));
    const std::string tx = (*begun)["transaction"].get<std::string>();
    EXPECT_EQ(cloud_.openTransactions(), 1);
    // With a lifetime of L, the first transaction is L minus one second old when the second
    // begins. Two seconds later it is one second past L while the second is two seconds old. The
    // test's own clock is moved, so nothing waits.
    clock_->advance(std::chrono::milliseconds(fake::FakeCloud::kTransactionLifetimeMs - 1'000));
    post(root + ":beginTransaction", "{}");  // another client's, still within the lifetime of the first
    EXPECT_EQ(cloud_.openTransactions(), 2);
    clock_->advance(2s);
    // The commit carries no writes, so the expired transaction is the one thing in it the server
    // can object to.
    const rest::Json commit{{"writes", rest::Json::array()}, {"transaction", tx}};
    const auto answer = post(root + ":commit", QByteArray::fromStdString(commit.dump()));
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.contains("Invalid transaction."));
    // One of the two is left: the expired transaction is gone, and the younger one was not swept
    // away with it.
    EXPECT_EQ(cloud_.openTransactions(), 1);
}

TEST_F(FirebaseCloudTransactions, RequestBodiesNestedTooDeeplyAreRefusedAndTheServerGoesOn) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    const QString root = cloud_.origin().toString() + "/v1/projects/rozi-dev/databases/(default)/documents";
    // 20,000 arrays inside one another, each of them closed, so the text is well-formed and its
    // depth is the reason to refuse it. A parser that calls itself for each level could run out of
    // stack here.
    QByteArray deepPlain = QByteArray(20'000, '[') + QByteArray(20'000, ']');
    QByteArray deepFields;
    // Each round opens three braces, which the later loop closes with three. The result is a valid
    // Firestore value: a null wrapped in 20,000 maps.
    for (int i = 0; i < 20'000; ++i) deepFields += R"({"mapValue":{"fields":{"a":)";
    deepFields += R"({"nullValue":null})";
    for (int i = 0; i < 20'000; ++i) deepFields += "}}}";
    const QByteArray docName = "projects/rozi-dev/databases/(default)/documents/users/" + uid.toUtf8() + "/topics/t1";
    // Two ways in for a request body: the callable functions and the Firestore commit. The commit
    // body is complete around the deep value, so it is refused for its depth and not for its form.
    const struct {
        QString url;
        QByteArray body;
    } cases[] = {
        {cloud_.origin().toString() + "/rozi-dev/us-central1/getUserRegion", R"({"data":)" + deepPlain + "}"},
        {root + ":commit", R"({"writes":[{"update":{"name":")" + docName + R"(","fields":{"a":)" + deepFields + "}}}]}"},
    };
    cloud_.installDevelopmentFunctions();
    for (const auto &c : cases) {
        QNetworkRequest request = http::jsonRequest(QUrl(c.url));
        request.setRawHeader("Authorization", "Bearer " + cloud_.idTokenFor(uid).toUtf8());
        const auto answer = run(http::send(app->network(), request, http::kPost, c.body, 0ms));
        EXPECT_EQ(answer.status, 400) << c.url.toStdString();
        EXPECT_TRUE(answer.body.contains("INVALID_ARGUMENT")) << c.url.toStdString();
    }
    // An ordinary write to the document that the refused commit named shows that the server is
    // still running and takes requests.
    run(app->firestore().doc("users/" + uid + "/topics/t1").set(Map{{"a", Value(1)}}));
    EXPECT_TRUE(cloud_.document("(default)", "users/" + uid + "/topics/t1").has_value());
}

class FirebaseShareRules : public firebase::testing::CloudFixture {};

TEST_F(FirebaseShareRules, SharesAreReadableByTheUidsTheyNameOnly) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    // putDocument writes straight into the cloud, past the rules; a client couldn't set this up,
    // as the refused write at the end shows. The user owns the first share, is named by the second
    // and has no part in the third.
    cloud_.putDocument("(default)", "shares/mine", Map{{"ownerId", Value(uid)}, {"active", Value(true)}});
    cloud_.putDocument("(default)", "shares/tome", Map{{"sharedWithUserId", Value(uid)}, {"active", Value(true)}});
    cloud_.putDocument("(default)", "shares/other", Map{{"ownerId", Value("bob")}, {"sharedWithUserId", Value("carl")}});
    cloud_.putDocument("(default)", "share_links/l1", Map{{"ownerId", Value(uid)}});
    Firestore &db = app->firestore();
    // The filter limits the query to documents that name the caller, which is what lets the rules
    // allow it. Of the three shares, this one finds "mine" and the next finds "tome".
    EXPECT_EQ(run(db.collection("shares").where("ownerId", Query::Op::Equal, Value(uid)).get(Source::Server)).size(), 1);
    EXPECT_EQ(run(db.collection("shares").where("sharedWithUserId", Query::Op::Equal, Value(uid)).get(Source::Server)).size(), 1);
    EXPECT_TRUE(run(db.doc("share_links/l1").get(Source::Server)).exists());
    // This collection lies outside the user's own tree, yet a signed-in user may write to it; the
    // stored document is then checked on the cloud side.
    run(db.doc("shared_translations_v3/de-prompt-1").set(Map{{"text", Value("Hallo")}}));
    EXPECT_TRUE(cloud_.document("(default)", "shared_translations_v3/de-prompt-1").has_value());
    // A share that doesn't exist is refused just like someone else's, so the answer doesn't tell a
    // caller whether a given id is taken.
    for (const char *forbidden : {"shares/other", "shares/absent"}) {
        try {
            run(db.doc(forbidden).get(Source::Server));
            ADD_FAILURE() << forbidden;
        } catch (const FirestoreException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
        }
    }
    try {
        // The query is refused as a whole; the rules do not quietly leave out the shares the
        // caller may not see.
        run(db.collection("shares").get(Source::Server));  // would include others' shares
        ADD_FAILURE();
    } catch (const FirestoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }
    try {
        // The caller owns this share and writes its own uid into it, so the refusal is about
        // writing to shares at all, not about whose share it is.
        run(db.doc("shares/mine").set(Map{{"ownerId", Value(uid)}}));  // written by the cloud side only
        ADD_FAILURE();
    } catch (const FirestoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }
}

}  // namespace

namespace {

// The browser sign-in pages and the token exchange serve only the holder of the run's sign-in
// secret (printed last): without it any local program could sign in as the demo account.
TEST(FirebaseCloudDev, SignInPagesAndTheTokenExchangeRefuseAnyoneWithoutTheSecret) {
    // Started directly because startDemoCloud picks out the credentials and not the secret. The
    // pattern below again ends with a line end, so the secret is captured whole.
    QProcess server;
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0", "--demo-account"});
    ASSERT_TRUE(server.waitForStarted(10'000));
    QString origin, secret;
    QByteArray out;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        out += server.readAllStandardOutput();
        const auto m = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+).*\\nrozi-cloud-dev sign-in secret (\\S+)\\n"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(QString::fromUtf8(out));
        if (!m.hasMatch()) return false;
        origin = m.captured(1);
        secret = m.captured(2);
        return true;
    }));
    EXPECT_GE(secret.size(), 20);
    QNetworkAccessManager network;
    auto exchange = [&](const QByteArray &offered) {
        QNetworkRequest request = http::jsonRequest(QUrl(origin + "/exchangeTokenForCustomToken"));
        // A null array leaves the header out altogether, while an empty one that isn't null would
        // send it without a value. The first case passes {} and so tests the missing header.
        if (!offered.isNull()) request.setRawHeader("X-Rozi-Dev-Secret", offered);
        return rozi::test::runTask(http::send(&network, request, http::kPost, R"({"data":{}})", 10s));
    };
    auto page = [&](const QString &query) {
        // `query` is added as it stands to parameters that are already there, so the caller brings
        // its own "&"; an empty one sends the request without a secret.
        return rozi::test::runTask(http::send(&network, QNetworkRequest(QUrl(origin + "/google-auth?redirect=davezuv://auth&state=s" + query)),
                                              http::kGet, {}, 10s));
    };
    // `ask` is a function, so each request is made in the loop under its own name and not while
    // the table is built.
    struct Case {
        const char *name;
        std::function<http::Response()> ask;
        int status;
        const char *says;
    };
    // The third case is the counterpart of the first two: with the right secret the exchange gets
    // as far as looking for the idToken and answers 400 instead of 403. The page served to the
    // holder contains a field named secret.
    const Case cases[] = {
        {"exchange without the secret", [&] { return exchange({}); }, 403, "sign-in secret"},
        {"exchange with another secret", [&] { return exchange("guess"); }, 403, "sign-in secret"},
        {"exchange with the secret (and no token)", [&] { return exchange(secret.toUtf8()); }, 400, "idToken is required"},
        {"page without the secret", [&] { return page({}); }, 403, "sign-in secret is missing or wrong"},
        {"page with the secret", [&] { return page("&secret=" + secret); }, 200, "name=\"secret\""},
    };
    for (const Case &c : cases) {
        const http::Response r = c.ask();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.body.contains(c.says)) << c.name << ": " << r.body.toStdString();
    }
    server.kill();
    server.waitForFinished(10'000);
}

}  // namespace

namespace {

// --models DIR: each file of the folder is announced as the App's "url,sha256,size" and served
// whole or from an offset, as a download that resumes asks; a folder without files is refused.
TEST(FirebaseCloudDev, ModelFilesAreAnnouncedWithTheirDigestAndServedByRange) {
    QTemporaryDir dir;
    QByteArray model("GGUF");
    // Fills the four letters up to exactly 5,000 bytes. Neighbouring bytes differ by 7, wrapping
    // round, so a range that starts one byte off would not compare equal.
    for (int i = 0; model.size() < 5000; ++i) model += char(i * 7);
    // The space in the name is on purpose: the announced address has to carry it as %20, or it
    // would not work as a URL.
    QFile file(dir.filePath("tiny embed.gguf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model);
    // Closing writes the buffered bytes out, so the server finds the complete file when it works
    // out digest and size.
    file.close();
    QFile hidden(dir.filePath(".partial"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.write("x");
    hidden.close();
    // A link in the folder to a file outside it is not served: only the folder's own files are.
    QTemporaryDir outside;
    QFile secret(outside.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not a model");
    secret.close();
    // The link has the same ending as the model, so a choice by file name alone would let it
    // through.
    ASSERT_TRUE(QFile::link(secret.fileName(), dir.filePath("linked.gguf")));

    QProcess server;
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0", "--models", dir.path()});
    ASSERT_TRUE(server.waitForStarted(10'000));
    QByteArray out;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        out += server.readAllStandardOutput();
        // The secret is printed last, so once it is there the model lines before it have arrived
        // too; waiting for the origin alone could miss them.
        return out.contains("sign-in secret");
    })) << out.toStdString();
    const QStringList announced = QString::fromUtf8(out).split('\n').filter(QStringLiteral("rozi-cloud-dev model "));
    ASSERT_EQ(announced.size(), 1) << "neither the hidden file nor the link is served: " << out.toStdString();
    // What follows the fixed text is cut at the commas into address, digest and size, hence the
    // three parts.
    const QStringList parts = announced[0].mid(QStringLiteral("rozi-cloud-dev model ").size()).split(',');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("http://127.0.0.1:"))) << parts[0].toStdString();
    EXPECT_TRUE(parts[0].endsWith(QStringLiteral("/models/tiny%20embed.gguf"))) << parts[0].toStdString();
    // The digest is worked out from the bytes in memory, not from the file, and is compared as
    // lower-case hex.
    EXPECT_EQ(parts[1], QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(parts[2], QString::number(model.size()));

    QNetworkAccessManager network;
    QNetworkRequest whole{QUrl(parts[0])};
    const http::Response all = rozi::test::runTask(http::send(&network, whole, http::kGet, {}, 10s));
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, model);
    QNetworkRequest rest{QUrl(parts[0])};
    // An open-ended range, as a download sends that already holds the first 4,000 bytes. The
    // answer must be the remaining 1,000 with status 206; a 200 would mean the whole file again.
    rest.setRawHeader("Range", "bytes=4000-");
    const http::Response tail = rozi::test::runTask(http::send(&network, rest, http::kGet, {}, 10s));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, model.mid(4000));
    server.kill();
    server.waitForFinished(10'000);

    QTemporaryDir empty;
    QProcess refused;
    refused.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), QStringList{"--port", "0", "--models", empty.path()});
    ASSERT_TRUE(refused.waitForFinished(10'000));
    // Code 1 here, where options that don't go together end with 2: the option itself is fine, but
    // the folder has nothing to serve.
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_TRUE(refused.readAllStandardError().contains("cannot serve the models")) << "a folder without files is said, not served";
}

}  // namespace
