// The settings tab's edits of the shown session over a real store and the loopback cloud: the
// title, the date and time, the context and the session type; what reaches the row and the cloud
// document, when the toasts come, and what a failed write puts back.
#include "features/session_details/session_details_overlay_host.h"
#include "features/session_details/session_details_overlay_screen.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "ui/theme/toast_service.h"

#include "scripted_sources.h"
#include "session_history_fixture.h"

#include <QTimeZone>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// Builds a store, a signed-in user on the fake cloud and one session that exists both as a row and
// as a cloud document, so an edit can be followed to both ends. The member order matters: app gets
// a pointer to storage and its options from cloud, so it is declared after them and destroyed
// before them. The overlay's callbacks write into reported and edited, which are declared after
// it, so the destructor has to end the overlay itself.
struct SettingsFixture : StoreFixture {
    ScopedTimeZone zone{"UTC"};
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    ScriptedSources sources;
    ToastOverlay toastOverlay;
    qint64 localId = 0;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    std::vector<Json> reported;  // what the host was told after each saved edit
    std::vector<std::pair<QString, QVariantMap>> edited;  // the screen's notices of saved edits

    // The steps depend on each other. The cloud must run before the app takes its client options,
    // the user must exist before the sign-in, and uid must be known before the account and the
    // seeded row use it. The account's uid, database and sync switch are set before open(), and
    // the store pointer is handed to sources only after it.
    SettingsFixture() {
        ToastOverlay::setCurrent(&toastOverlay);
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
        open();
        sources.store = store.get();
        sources.uid = uid;
        sources.types = {{"business_meetings", "Business meeting"}, {"interview", "Interview"}};

        // The row holds a date without milliseconds, a built-in type and neither a context nor a
        // custom type. Later checks rely on this start: a date ending in .000, a context snapshot
        // or a custom type id found in the row must have come from the edit under test.
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, "
                                               "session_type) VALUES (?, 's-1', '2024-05-01T10:00:00', 'Weekly sync', 5, "
                                               "'words', 'interview')");
        q.bind(1, uid.toStdString());
        q.exec();
        localId = store->database().getLastInsertRowid();
        // The cloud document starts with a title, a type and an owner only. Since it has no date,
        // startTime, updatedAt or context snapshot, finding one of those later proves that the
        // edit wrote it.
        cloud.putDocument("(default)", docPath(),
                          Map{{"title", Value(QStringLiteral("Weekly sync"))}, {"sessionType", Value(QStringLiteral("interview"))},
                              {"userId", Value(uid)}});
    }
    // The overlay goes first because its callbacks capture this fixture and append to vectors that
    // would otherwise be destroyed before it. The toasts are dismissed while the toast overlay is
    // still the current one, and the global pointer is cleared before that member dies.
    ~SettingsFixture() {
        overlay.reset();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    QString docPath() const { return "users/" + uid + "/sessions/s-1"; }

    // The overlay showing the stored session as a full map.
    SessionDetailsOverlayScreen &show(Json extra = Json::object()) {
        // The map carries the type under both session_type and sessionType, because the type tests
        // check that an edit moves the two spellings together.
        Json session{{"id", localId},           {"firestore_id", "s-1"},      {"title", "Weekly sync"},
                     {"date", "2024-05-01T10:00:00"}, {"transcript", "words"}, {"session_type", "interview"},
                     {"sessionType", "interview"}};
        // Values in extra replace the defaults key by key, and a null is stored as null, not
        // removed. For example, show({{"firestore_id", nullptr}}) keeps the local id, title and
        // date but leaves the session without a usable cloud id.
        for (auto it = extra.begin(); it != extra.end(); ++it) session[it.key()] = it.value();
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.onSessionUpdated = [this](const Json &changes) { reported.push_back(changes); };
        // Each call replaces the previous overlay, so a reference returned by an earlier show()
        // must not be used afterwards. Tests that loop over cases fetch the reference anew inside
        // the loop.
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        // The connection is made before start() runs, so a notice sent during the start would be
        // recorded as well and would break the checks that expect edited to be empty.
        QObject::connect(overlay.get(), &SessionDetailsOverlayScreen::sessionEdited,
                         [this](const QString &key, const QVariantMap &changes) { edited.emplace_back(key, changes); });
        runTask(overlay->start());
        return *overlay;
    }
    QStringList toasts() const {
        QStringList out;
        // The result keeps the order of the toast ids and skips an id that no longer has a card.
        // Reading does not dismiss anything, so a test that checks several steps calls
        // dismissAll() between them.
        for (const QString &id : toastOverlay.ids())
            if (const ToastOverlay::Card *card = toastOverlay.card(id)) out << card->title + ": " + card->description;
        return out;
    }
    // The column name is joined into the SQL because SQLite can bind values but not identifiers;
    // the callers pass literals. A value comes back as a JSON string whatever the column's type,
    // so a stored snapshot has to be parsed once more to reach its fields.
    Json rowValue(const char *column) {
        SQLite::Statement q(store->database(), std::string("SELECT ") + column + " FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(localId));
        // A missing row and a NULL column both give JSON null. The tests that expect null
        // therefore also check another column of the same row, such as session_type, which would
        // be null too if the row were gone.
        if (!q.executeStep() || q.getColumn(0).isNull()) return nullptr;
        return q.getColumn(0).getString();
    }
    Map cloudDoc() const { return cloud.document("(default)", docPath()).value_or(Map{}); }
    // The document is read afresh on each call into a static map, so that the returned pointer
    // outlives the call. The next call replaces that map, so finish with one pointer before asking
    // for another field. An absent field gives a null pointer, which is how the tests see that a
    // field was deleted.
    const Value *cloudField(const char *key) const {
        static Map doc;
        doc = cloudDoc();
        return doc.find(QString::fromLatin1(key));
    }
};

const QString kUnexpected = QStringLiteral("Error: An unexpected error occurred. Please try again.");
const QString kTypeFailed = QStringLiteral("Error: We couldn’t update the session type. Please try again.");

}  // namespace

// ---------------------------------------------------------------- title

TEST(SessionSettingsTitle, TrimmedTitleIsShownAtOnceAndToastedOnlyAfterTheWrite) {
    SettingsFixture f;
    auto &overlay = f.show();
    auto gate = std::make_shared<AsyncEvent>();
    // The gate holds the store write open until it is set. This splits the edit in two: what is
    // shown at once can be checked before the write ends, and the toast and the host's report
    // after it.
    f.sources.updateGate = gate;
    // A QCoro task starts running when it is called, so by the time this line returns the edit has
    // gone as far as the held write. That is why the trimmed title can be checked on the next line
    // without running the event loop.
    auto saving = overlay.saveSessionTitleIfChanged(QStringLiteral("  Weekly review  "));
    EXPECT_EQ(overlay.sessionData()["title"], "Weekly review");
    EXPECT_TRUE(f.toasts().isEmpty());  // the write has not ended
    EXPECT_TRUE(f.reported.empty());
    gate->set();
    runTask(std::move(saving));

    EXPECT_EQ(f.rowValue("title"), "Weekly review");
    EXPECT_EQ(f.cloudField("title")->toString(), "Weekly review");
    EXPECT_EQ(f.toasts(), QStringList{"Success: Session renamed successfully."});
    ASSERT_EQ(f.reported.size(), 1u);
    EXPECT_EQ(f.reported[0], (Json{{"title", "Weekly review"}}));
    // A list beside the screen is told too, by the session's local id.
    ASSERT_EQ(f.edited.size(), 1u);
    EXPECT_EQ(f.edited[0].first, QString::number(f.localId));
    EXPECT_EQ(f.edited[0].second, (QVariantMap{{QStringLiteral("title"), QStringLiteral("Weekly review")}}));
    EXPECT_EQ(overlay.lastSavedTitle(), "Weekly review");
    EXPECT_EQ(f.sources.updates.front().first, Json(f.localId));  // the local id reaches the store as an integer

    // Blank text, and the same title with spaces around it, save nothing and show nothing.
    ToastService::dismissAll();
    // After trimming, the first two texts are empty and the third equals the title saved above.
    // The update count staying at 1 shows that none of them reached the store, not merely that no
    // toast came.
    for (const char *text : {"   ", "", " Weekly review "}) {
        runTask(overlay.saveSessionTitleIfChanged(QString::fromUtf8(text)));
        EXPECT_EQ(f.sources.updates.size(), 1u) << text;
    }
    EXPECT_TRUE(f.toasts().isEmpty());
}

TEST(SessionSettingsTitle, IdentifierHandedToTheStoreNamesTheRightRow) {
    SettingsFixture f;
    {
        // Integer-valued text is the local row, not a cloud id.
        auto &overlay = f.show(Json{{"id", std::to_string(f.localId)}, {"firestore_id", nullptr}});
        runTask(overlay.renameSession(QStringLiteral("Retro")));
        EXPECT_EQ(f.sources.updates.back().first, Json(f.localId));
        EXPECT_EQ(f.rowValue("title"), "Retro");
    }
    // Only what is handed over is checked below.
    f.sources.store = nullptr;
    // The two kinds of edit prefer different ids. With id 5 and cloud id s-1, a rename hands over
    // 5 and a context change hands over s-1. A cloud id made of digits stays the text "98765",
    // since turning it into a number would name a local row. An empty cloud id counts as none, so
    // both edits fall back to the integer 7. JSON comparison tells 7 from "7", so a wrong kind
    // fails too.
    const struct {
        const char *name;
        Json session;
        Json rename;   // what the title and date edits hand over
        Json context;  // what the context and type edits hand over
    } cases[] = {
        {"both_ids", Json{{"id", 5}, {"firestore_id", "s-1"}}, 5, "s-1"},
        {"digit_cloud_id_only", Json{{"id", nullptr}, {"firestore_id", "98765"}}, "98765", "98765"},
        {"text_local_id_only", Json{{"id", "7"}, {"firestore_id", ""}}, 7, 7},
    };
    for (const auto &c : cases) {
        auto &overlay = f.show(c.session);
        runTask(overlay.renameSession(QStringLiteral("Retro")));
        EXPECT_EQ(f.sources.updates.back().first, c.rename) << c.name;
        runTask(overlay.handleSessionContextChange(QStringLiteral("none")));
        EXPECT_EQ(f.sources.updates.back().first, c.context) << c.name;
    }
}

TEST(SessionSettingsFailures, FailedWriteRestoresTheShownValueWithOnlyTheErrorToast) {
    ScopedLogCapture logs;
    SettingsFixture f;
    auto &overlay = f.show(Json{{"custom_session_type_id", nullptr}});
    // An empty library is different from no library: the custom types are available but there are
    // none. The write itself is then the scripted cause of failure in each of the cases below.
    f.sources.customTypes = std::vector<CustomSessionType>{};
    f.sources.failUpdatesWith = QStringLiteral("disk full");
    // This is a copy, not a reference, so it keeps the values from before the edits. All the cases
    // share one overlay, so a value left unrestored by one of them also shows up in those that
    // follow.
    const Json before = overlay.sessionData();

    // The edits are stored as functions because a QCoro task begins when it is created. Stored as
    // tasks, all four would have started before the loop cleared the toasts and the reports for
    // its case.
    const struct {
        const char *name;
        std::function<QCoro::Task<void>()> edit;
        QString toast;
    } cases[] = {
        {"rename", [&] { return overlay.renameSession(QStringLiteral("Retro")); }, kUnexpected},
        {"date", [&] { return overlay.updateSessionDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30))); }, kUnexpected},
        {"builtin_type", [&] { return overlay.handleSessionTypeChange(QStringLiteral("business_meetings")); }, kTypeFailed},
        {"no_context", [&] { return overlay.handleSessionContextChange(QStringLiteral("none")); },
         QStringLiteral("Error: Failed to update context")},
    };
    for (const auto &c : cases) {
        ToastService::dismissAll();
        f.reported.clear();
        runTask(c.edit());
        EXPECT_EQ(f.toasts(), QStringList{c.toast}) << c.name;
        EXPECT_TRUE(f.reported.empty()) << c.name;
        EXPECT_TRUE(f.edited.empty()) << c.name << ": a failed write tells no list";
        // A key missing on either side reads as null, so a key that was absent before may be
        // absent or null after the rollback. This matters for session_context_snapshot, which the
        // shown map does not have at the start.
        for (const char *key : {"title", "date", "session_type", "sessionType", "session_context_snapshot"})
            EXPECT_EQ(overlay.sessionData().value(key, Json()), before.value(key, Json())) << c.name << " " << key;
    }
    EXPECT_EQ(f.rowValue("title"), "Weekly sync");
    EXPECT_EQ(f.rowValue("session_type"), "interview");
    EXPECT_EQ(overlay.currentSessionTypeValue(), "interview");
}

TEST(SessionSettingsFailures, AnEditSavedAfterASwitchIsToastedAndLeavesTheShownSessionAlone) {
    ScopedLogCapture logs;
    SettingsFixture f;
    using Edit = std::function<QCoro::Task<void>(SessionDetailsOverlayScreen &)>;
    // Here the edits take the overlay as an argument, because each case builds a new one through
    // show() and a captured reference would point at the one before.
    const struct {
        const char *name;
        Edit edit;
        QString toast;
    } cases[] = {
        {"rename", [](auto &o) { return o.renameSession(QStringLiteral("Retro")); }, "Success: Session renamed successfully."},
        {"date", [](auto &o) { return o.updateSessionDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30))); },
         "Success: Session date has been updated successfully"},
        {"no_context", [](auto &o) { return o.handleSessionContextChange(QStringLiteral("none")); }, "Success: Re-generate Summary"},
    };
    const Json other = {{"id", 77}, {"firestore_id", "s-2"}, {"title", "Other"}, {"date", "2024-01-02T09:00:00.000"}};
    for (const auto &c : cases) {
        auto &overlay = f.show();
        ToastService::dismissAll();
        auto gate = std::make_shared<AsyncEvent>();
        f.sources.updateGate = gate;
        auto saving = c.edit(overlay);
        // The switch lands between the start of the write and its end. The write still belongs to
        // the first session, so its success is toasted, but its values must not be laid over the
        // map that is shown now.
        overlay.updateSessionData(other);  // the user moved to another session meanwhile
        gate->set();
        runTask(std::move(saving));
        EXPECT_EQ(f.toasts(), QStringList{c.toast}) << c.name;
        for (const char *key : {"id", "title", "date", "session_context_snapshot"})
            EXPECT_EQ(overlay.sessionData().value(key, Json()), other.value(key, Json())) << c.name << " " << key;
    }
    // Signed out meanwhile: nothing is toasted.
    auto &overlay = f.show();
    ToastService::dismissAll();
    auto gate = std::make_shared<AsyncEvent>();
    f.sources.updateGate = gate;
    auto saving = overlay.renameSession(QStringLiteral("Late"));
    // The account is cleared while the write is held, so the edit finds nobody signed in when it
    // resumes. This differs from the switch above, where the same success is still told to the
    // user.
    f.sources.uid = std::nullopt;
    gate->set();
    runTask(std::move(saving));
    EXPECT_TRUE(f.toasts().isEmpty());
}

// ---------------------------------------------------------------- date and time

TEST(SessionSettingsDate, LocalDateTimeIsSavedWithMillisecondsToTheRowAndTheCloud) {
    // The fixture fixes the time zone to UTC, so the local 14:30 chosen here and the instant in
    // startTime are the same clock time. The date field keeps local text without a zone, while
    // startTime is a true timestamp; in another zone the two would show different hours.
    SettingsFixture f;
    auto &overlay = f.show();
    EXPECT_EQ(overlay.parseSessionDate(), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    runTask(overlay.updateSessionDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30))));

    EXPECT_EQ(f.rowValue("date"), "2024-03-05T14:30:00.000");
    EXPECT_EQ(overlay.sessionData()["date"], "2024-03-05T14:30:00.000");
    EXPECT_EQ(f.cloudField("date")->toString(), "2024-03-05T14:30:00.000");
    ASSERT_NE(f.cloudField("startTime"), nullptr);
    EXPECT_EQ(f.cloudField("startTime")->toTimestamp()->toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 30), QTimeZone::utc()));
    ASSERT_NE(f.cloudField("updatedAt"), nullptr);
    EXPECT_TRUE(f.cloudField("updatedAt")->toTimestamp().has_value());
    EXPECT_EQ(f.toasts(), QStringList{"Success: Session date has been updated successfully"});
    ASSERT_EQ(f.reported.size(), 1u);
    EXPECT_EQ(f.reported[0], (Json{{"date", "2024-03-05T14:30:00.000"}}));
}

TEST(SessionSettingsDate, UnreadableOrMissingDateShowsNow) {
    SettingsFixture f;
    // The three values stand for text that is no date, a value that is not text, and null.
    // Comparing with now() for equality works because the fixture's virtual clock does not run on
    // between the two readings.
    for (const Json &date : {Json("not a date"), Json(12), Json(nullptr)}) {
        auto &overlay = f.show(Json{{"date", date}});
        EXPECT_EQ(overlay.parseSessionDate(), Clock::instance().now()) << date.dump();
    }
}

// ---------------------------------------------------------------- context

// The overlay a host builds reads in the shown session's files through the App's sources once it
// has loaded.
TEST(SessionSettingsContext, TheHostsOverlayPreparesTheShownSessionsFilesOnceItHasLoaded) {
    SettingsFixture f;
    SessionDetailsOverlayHost host;
    host.setSources(&f.sources);
    // The host gets the two ids and no other field. The sources and the session are set before
    // componentComplete(), and the preparation is awaited because it comes only after the session
    // has loaded.
    host.setSession(QVariantMap{{QStringLiteral("id"), f.localId}, {QStringLiteral("firestore_id"), QStringLiteral("s-1")}});
    host.componentComplete();
    ASSERT_TRUE(host.overlay());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !f.sources.preparedAttachments.empty(); }));
    ASSERT_EQ(f.sources.preparedAttachments.size(), 1u);
    EXPECT_EQ(f.sources.preparedAttachments[0].first, "s-1");
    // The seeded row has no context snapshot, so the files are prepared by the session's cloud id
    // alone, with no context id.
    EXPECT_FALSE(f.sources.preparedAttachments[0].second.has_value());
}

// Once loaded, the host's overlay prepares the files of the context frozen on the stored session,
// as a change of context does; the none snapshot leaves the context to the attachments.
TEST(SessionSettingsContext, TheHostsOverlayPreparesTheFilesOfTheFrozenContextOnceItHasLoaded) {
    SessionContextSnapshot frozen;
    frozen.contextId = QStringLiteral("ctx-1");
    frozen.title = QStringLiteral("Board");
    frozen.content = QStringLiteral("Quarterly numbers");
    const struct {
        const char *name;
        QString column;
        std::optional<QString> want;
    } cases[] = {{"a_context", frozen.toJsonString(), QStringLiteral("ctx-1")},
                 {"none_chosen", SessionContextSnapshot::none().toJsonString(), std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        // The snapshot is written straight into the row before the host exists, and the host is
        // given ids only. The context id it prepares with can therefore only have come from the
        // stored session.
        SQLite::Statement q(f.store->database(), "UPDATE sessions SET session_context_snapshot = ? WHERE id = ?");
        q.bind(1, c.column.toStdString());
        q.bind(2, static_cast<int64_t>(f.localId));
        q.exec();
        SessionDetailsOverlayHost host;
        host.setSources(&f.sources);
        host.setSession(QVariantMap{{QStringLiteral("id"), f.localId}, {QStringLiteral("firestore_id"), QStringLiteral("s-1")}});
        host.componentComplete();
        ASSERT_TRUE(host.overlay());
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !f.sources.preparedAttachments.empty(); }));
        ASSERT_EQ(f.sources.preparedAttachments.size(), 1u);
        EXPECT_EQ(f.sources.preparedAttachments[0].first, "s-1");
        EXPECT_EQ(f.sources.preparedAttachments[0].second, c.want);
    }
}

TEST(SessionSettingsContext, NoContextStoresTheNoneSnapshotLocallyAndInTheCloud) {
    SettingsFixture f;
    auto &overlay = f.show();
    std::vector<std::pair<QString, std::optional<QString>>> prepared;
    // The hook is replaced after show() has finished, so the list holds what the context change
    // asks for and nothing from the start.
    overlay.hooks().prepareAttachments = [&](const QString &id, const std::optional<QString> &context) {
        prepared.emplace_back(id, context);
    };
    // The session was stored without a snapshot, which is not the same as having chosen no
    // context. It reads as a marker value of its own, so choosing none is a real change and is
    // saved.
    EXPECT_EQ(overlay.currentSessionContextSelectionValue(), "__legacy_no_stored_context__");
    runTask(overlay.handleSessionContextChange(QString()));  // an empty choice means no context

    const Json local = Json::parse(f.rowValue("session_context_snapshot").get<std::string>());
    EXPECT_EQ(local.value("type", ""), "none");
    const Value *cloudSnapshot = f.cloudField("sessionContextSnapshot");
    ASSERT_NE(cloudSnapshot, nullptr);
    ASSERT_TRUE(cloudSnapshot->isMap());
    EXPECT_EQ(cloudSnapshot->map().find(QStringLiteral("type"))->toString(), "none");
    EXPECT_EQ(overlay.currentSessionContextSelectionValue(), "none");
    EXPECT_EQ(f.toasts(), QStringList{"Success: Re-generate Summary"});
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].first, "s-1");
    EXPECT_FALSE(prepared[0].second.has_value());

    // Choosing it again, or the legacy marker, does nothing.
    ToastService::dismissAll();
    runTask(overlay.handleSessionContextChange(QStringLiteral("none")));
    runTask(overlay.handleSessionContextChange(QStringLiteral("__legacy_no_stored_context__")));
    EXPECT_EQ(f.sources.updates.size(), 1u);
    EXPECT_TRUE(f.toasts().isEmpty());
}

TEST(SessionSettingsContext, SavedContextIsFrozenAndAnUnknownOneChangesNothing) {
    ScopedLogCapture logs;
    SettingsFixture f;
    auto &overlay = f.show();
    SessionContext context;
    context.id = QStringLiteral("ctx-1");
    context.title = QStringLiteral("Sales");
    context.content = QStringLiteral("We sell boats.");
    f.sources.contexts = std::vector<SessionContext>{context};

    // The library holds ctx-1 only, so this choice cannot be resolved. It must fail before the
    // store is asked, which is why the update list is checked as well as the toast.
    runTask(overlay.handleSessionContextChange(QStringLiteral("ctx-2")));
    EXPECT_EQ(f.toasts(), QStringList{"Error: Failed to update context"});
    EXPECT_TRUE(f.sources.updates.empty());
    EXPECT_EQ(overlay.currentSessionContextSelectionValue(), "__legacy_no_stored_context__");

    // The spaces around the id are trimmed before the lookup. The title and the content are then
    // copied into the snapshot of both the row and the cloud document, which is what freezes them
    // for this session.
    runTask(overlay.handleSessionContextChange(QStringLiteral(" ctx-1 ")));
    EXPECT_EQ(overlay.currentSessionContextSelectionValue(), "ctx-1");
    const Json local = Json::parse(f.rowValue("session_context_snapshot").get<std::string>());
    EXPECT_EQ(local.value("content", ""), "We sell boats.");
    EXPECT_EQ(f.cloudField("sessionContextSnapshot")->map().find(QStringLiteral("title"))->toString(), "Sales");

    // Without the context library nothing can be resolved.
    f.sources.contexts.reset();
    runTask(overlay.handleSessionContextChange(QStringLiteral("ctx-1b")));
    EXPECT_EQ(f.sources.updates.size(), 1u);
}

// ---------------------------------------------------------------- session type

TEST(SessionSettingsType, CustomTypeWritesBaseAndCustomKeysAndABuiltInOneDeletesThem) {
    SettingsFixture f;
    auto &overlay = f.show();
    CustomSessionType custom;
    custom.id = QStringLiteral("ct-1");
    custom.name = QStringLiteral("Board prep");
    custom.baseSessionType = QStringLiteral("business_meetings");
    custom.conversationDescription = QStringLiteral("Quarterly board preparation");
    f.sources.customTypes = std::vector<CustomSessionType>{custom};

    // The prefix custom: marks the choice as an id in the custom library. The shown type then has
    // two readings: the selection is custom:ct-1, while both type keys hold the custom type's
    // base, business_meetings.
    runTask(overlay.handleSessionTypeChange(QStringLiteral("custom:ct-1")));
    EXPECT_EQ(overlay.currentSessionTypeSelectionValue(), "custom:ct-1");
    for (const char *key : {"session_type", "sessionType"}) EXPECT_EQ(overlay.sessionData()[key], "business_meetings") << key;
    EXPECT_EQ(overlay.sessionData()["customSessionTypeId"], "ct-1");
    EXPECT_EQ(f.rowValue("session_type"), "business_meetings");
    EXPECT_EQ(f.rowValue("custom_session_type_id"), "ct-1");
    EXPECT_EQ(Json::parse(f.rowValue("custom_session_type_snapshot").get<std::string>()).value("name", ""), "Board prep");
    EXPECT_EQ(f.cloudField("sessionType")->toString(), "business_meetings");
    EXPECT_EQ(f.cloudField("customSessionTypeId")->toString(), "ct-1");
    ASSERT_TRUE(f.cloudField("customSessionTypeSnapshot")->isMap());
    EXPECT_FALSE(f.sources.updates.back().second.clearCustomSessionType);
    EXPECT_TRUE(f.toasts().isEmpty());  // a successful change shows no toast

    // Going back to a built-in type has to remove the custom type everywhere: the four keys leave
    // the shown map, the two columns become NULL and the cloud fields disappear. The clear flag on
    // the update is what separates this from an update that leaves those fields alone.
    runTask(overlay.handleSessionTypeChange(QStringLiteral("interview")));
    EXPECT_TRUE(f.sources.updates.back().second.clearCustomSessionType);
    EXPECT_EQ(overlay.currentSessionTypeSelectionValue(), "interview");
    for (const char *key : {"custom_session_type_id", "custom_session_type_snapshot", "customSessionTypeId", "customSessionTypeSnapshot"})
        EXPECT_FALSE(overlay.sessionData().contains(key)) << key;
    EXPECT_EQ(f.rowValue("session_type"), "interview");
    EXPECT_EQ(f.rowValue("custom_session_type_id"), Json(nullptr));
    EXPECT_EQ(f.rowValue("custom_session_type_snapshot"), Json(nullptr));
    EXPECT_EQ(f.cloudField("sessionType")->toString(), "interview");
    EXPECT_EQ(f.cloudField("customSessionTypeId"), nullptr);
    EXPECT_EQ(f.cloudField("customSessionTypeSnapshot"), nullptr);

    // Re-choosing the current type saves nothing.
    const auto saves = f.sources.updates.size();
    runTask(overlay.handleSessionTypeChange(QStringLiteral(" interview ")));
    EXPECT_EQ(f.sources.updates.size(), saves);
}

// A custom choice that cannot be resolved is an error the user is told about. An edit of a session
// owned by someone else is ignored without a toast, and the context change is tried on it too. In
// all the cases the store receives no update.
TEST(SessionSettingsType, UnresolvableChoicesAndSharedSessionsChangeNothing) {
    ScopedLogCapture logs;
    const struct {
        const char *name;
        bool library;       // custom types available
        bool sharedByOther;
        const char *choice;
        QStringList toasts;
    } cases[] = {
        {"unknown_custom_type", true, false, "custom:gone", {kTypeFailed}},
        {"no_custom_type_library", false, false, "custom:ct-1", {kTypeFailed}},
        {"someone_elses_session", true, true, "business_meetings", {}},
    };
    for (const auto &c : cases) {
        SettingsFixture f;
        if (c.library) f.sources.customTypes = std::vector<CustomSessionType>{};
        auto &overlay = f.show(c.sharedByOther ? Json{{"is_shared", true}, {"owner_id", "someone-else"}} : Json::object());
        runTask(overlay.handleSessionTypeChange(QString::fromUtf8(c.choice)));
        EXPECT_EQ(f.toasts(), c.toasts) << c.name;
        EXPECT_EQ(overlay.currentSessionTypeValue(), "interview") << c.name;
        if (c.sharedByOther) runTask(overlay.handleSessionContextChange(QStringLiteral("none")));
        EXPECT_TRUE(f.sources.updates.empty()) << c.name;
        EXPECT_EQ(f.rowValue("session_type"), "interview") << c.name;
    }
}

TEST(SessionSettingsType, FailedTopicRefreshRollsTheShownTypeBack) {
    ScopedLogCapture logs;
    SettingsFixture f;
    auto &overlay = f.show(Json{{"topic_id", "4"}});
    // Only the topic refresh is scripted to fail; the session update is not. The restored type and
    // the error toast therefore show that a type change on a session with a topic counts as done
    // only once the refresh has succeeded too.
    f.sources.failTopicRefreshWith = QStringLiteral("topic gone");
    runTask(overlay.handleSessionTypeChange(QStringLiteral("business_meetings")));
    ASSERT_EQ(f.sources.topicRefreshes.size(), 1u);
    EXPECT_EQ(f.sources.topicRefreshes[0]["topic_id"], "4");
    EXPECT_EQ(overlay.currentSessionTypeValue(), "interview");
    EXPECT_EQ(f.toasts(), QStringList{kTypeFailed});
}

TEST(SessionSettingsType, ResultForASessionNoLongerShownIsDropped) {
    ScopedLogCapture logs;
    SettingsFixture f;
    auto &overlay = f.show();
    auto gate = std::make_shared<AsyncEvent>();
    f.sources.updateGate = gate;
    // The gated write will end in a failure, but by then another session is shown. Neither the
    // rollback nor the error toast may touch it. A late success is treated differently: the switch
    // test above expects that one to be toasted.
    f.sources.failUpdatesWith = QStringLiteral("offline");
    auto changing = overlay.handleSessionTypeChange(QStringLiteral("business_meetings"));
    // Another session replaces the shown one while the write is pending.
    overlay.updateSessionData(Json{{"id", 77}, {"firestore_id", "s-2"}, {"title", "Other"}, {"session_type", "interview"}});
    gate->set();
    runTask(std::move(changing));
    EXPECT_EQ(overlay.sessionData()["firestore_id"], "s-2");
    EXPECT_TRUE(f.toasts().isEmpty());
}
