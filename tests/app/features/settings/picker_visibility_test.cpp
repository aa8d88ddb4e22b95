// The picker visibility store: reading stored copies (unknown codes and the pickers' own entries
// dropped), the default types kept visible, and the reconciliation of the local and the cloud copy
// on the loopback cloud: newer cloud wins, older or missing cloud is replaced whole, equal writes
// nothing, an account switch drops a late result, and update times strictly increase.
#include "features/settings/picker_visibility_service.h"

#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/regional_firestore_service.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include "support/picker_visibility_cloud_twin.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// Malformed JSON gives an empty object and no error, so a typo in a test literal would read as an
// empty stored copy.
QJsonObject parse(const char *json) { return QJsonDocument::fromJson(json).object(); }

// Reading a stored copy never fails: what is unknown or of the wrong type is left out and the rest
// is kept.
TEST(AppServicesPickerVisibility, StoredCopiesReadOnlyWhatIsKnown) {
    // The codes the reader accepts. From ["xx", "de"] only "de" survives.
    const QStringList codes{"en", "de", "fr"};
    // No languages means all are shown, also when dropping unknown codes leaves an empty list.
    // Hidden types lose the "custom:" prefix, so "custom:abc" becomes "abc", while the pickers'
    // own two entries and the number 4 are dropped.
    struct Case {
        const char *name;
        const char *json;
        std::optional<QStringList> languages;
        QStringList hidden;
    } cases[] = {
        {"unknown_code_dropped", R"({"shownSessionLanguages": ["xx", "de"]})", QStringList{"de"}, {}},
        {"only_unknown_is_all", R"({"shownSessionLanguages": ["xx"]})", std::nullopt, {}},
        {"empty_is_all", R"({"shownSessionLanguages": []})", std::nullopt, {}},
        {"custom_prefix_and_picker_entries",
         R"({"hiddenSessionTypes": ["custom:abc", "custom:create", "picker:customize", "journalism", 4]})",
         std::nullopt, {"abc", "journalism"}},
        {"wrong_types", R"({"shownSessionLanguages": "de", "hiddenSessionTypes": {"a": 1}, "hiddenQuickPrompts": []})",
         std::nullopt, {}},
    };
    for (const auto &c : cases) {
        const PickerVisibility v = PickerVisibility::fromMap(parse(c.json), codes);
        EXPECT_EQ(v.shownSessionLanguages, c.languages) << c.name;
        EXPECT_EQ(v.hiddenSessionTypes, c.hidden) << c.name;
    }
    // Hidden prompts are kept per session type. In the journalism list the number is skipped and
    // "p1" stays, and the sales entry is a string instead of a list, so it counts as empty.
    const PickerVisibility prompts =
        PickerVisibility::fromMap(parse(R"({"hiddenQuickPrompts": {"journalism": ["p1", 2], "sales": "x"}})"), codes);
    EXPECT_EQ(prompts.hiddenPromptsFor("journalism"), QStringList{"p1"});
    EXPECT_TRUE(prompts.hiddenPromptsFor("sales").isEmpty());
    // The id is the compact JSON array of type and prompt text, compared character for character.
    // A different order or added spacing would make a different id.
    EXPECT_EQ(stablePromptId("sales_meeting", "Next step?"), R"(["sales_meeting","Next step?"])");
}

// The last argument names ids that stay visible whatever the stored choice says. Results follow
// the order of the first argument.
TEST(AppServicesPickerVisibility, PickersKeepTheSelectedDefaultAndTheirOwnEntries) {
    // The picker uses "custom:abc" where the hidden list says "abc". Both mean the same type, so
    // it is filtered out.
    const QStringList ids{"business_meetings", "journalism", "custom:abc", "custom:create", "picker:customize"};
    // Hides every id on offer, even the pickers' own entries, which must stay all the same.
    const QStringList hidden{"business_meetings", "journalism", "abc", "custom:create", "picker:customize"};
    // "Uncheck all" leaves the default (and the selection) in the list.
    EXPECT_EQ(visibleSessionTypes(ids, hidden, {"journalism", "business_meetings"}),
              (QStringList{"business_meetings", "journalism", "custom:create", "picker:customize"}));
    // Only fr is stored as shown, and en is added because it must be kept. It comes first because
    // the offered order counts.
    EXPECT_EQ(visibleSessionLanguages({"en", "de", "fr"}, QStringList{"fr"}, {"en"}), (QStringList{"en", "fr"}));
    // Without a stored choice nothing is filtered.
    EXPECT_EQ(visibleSessionLanguages({"en", "de"}, std::nullopt, {}), (QStringList{"en", "de"}));
}

// Signs a real FirebaseApp in to a loopback cloud, so the service's own cloud access runs and not
// a script. The local copy is read and written through the preferences.
class PickerCloudFixture : public ::testing::Test {
protected:
    // The order matters: the cloud must be running before the app takes its options, secure
    // storage is set before signing in, and the regional database is opened for the uid of the
    // created user.
    void SetUp() override {
        // The registry is shared by the whole process, so anything an earlier test left in it is
        // removed first.
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        clock_->advance(std::chrono::hours(24 * 365 * 50));  // a plausible "now"
        // Zero means the cloud did not start. The fatal check leaves SetUp here, and the test body
        // is then skipped.
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cache")));
        // The app keeps a pointer to `storage_`, which is declared before `app_` and therefore
        // outlives it.
        app_->auth().setSecureStorage(&storage_);
        firebase::FirebaseApp::setInstance(app_.get());
        uid_ = cloud_.createUser("a@rozi.dev", "secret-pw");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
        // The account's regional database is open, as after sign-in (this account lives in the
        // default one).
        RegionalFirestoreService::setApp(app_.get());
        rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    }
    // The regional service and the global app pointer let go of the app before it is destroyed,
    // and the preferences pointer is cleared while `prefs_` still exists.
    void TearDown() override {
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        app_.reset();
        PreferencesStore::setInstance(nullptr);
        registry().removeAll();
    }
    QString path() const { return "users/" + uid_ + "/settings/picker_visibility"; }
    // Writes under the service's own key without going through the service, as if an earlier run
    // had left the copy. Call it before ensureLoaded().
    void storeLocal(const char *json) { prefs_->setString(PickerVisibilityService::preferenceKey(uid_), json); }
    // A missing preference reads as an empty object, so a check on a field then fails without a
    // crash.
    QJsonObject local() const {
        return QJsonDocument::fromJson(prefs_->getString(PickerVisibilityService::preferenceKey(uid_)).value_or("").toUtf8())
            .object();
    }
    // Writes all four fields of the document. The time is a Timestamp here, while the local copy
    // holds the same value as plain milliseconds.
    void storeCloud(QStringList hidden, qint64 ms) {
        cloud_.putDocument("(default)", path(),
                           firebase::Map{{"shownSessionLanguages", firebase::Value(nullptr)},
                                         {"hiddenSessionTypes", firebase::Value(hidden)},
                                         {"hiddenQuickPrompts", firebase::Value(firebase::Map{})},
                                         {"updatedAt", firebase::Value(firebase::Timestamp::fromMilliseconds(ms))}});
    }
    std::optional<firebase::Map> cloudDoc() const { return cloud_.document("(default)", path()); }
    // A write can reach the cloud as a commit naming the document in its body or as a PATCH on its
    // path, so both are counted. Other requests to the path, such as reads, are not.
    int cloudWrites() {
        int n = 0;
        for (const auto &r : cloud_.requestsTo(":commit")) n += r.body.contains("picker_visibility");
        for (const auto &r : cloud_.requestsTo("picker_visibility")) n += r.method == "PATCH";
        return n;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    // Declared before `app_`, so the client is gone before the cloud it talks to.
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString uid_;
    // The App's account database, which the cloud copy goes through.
    std::shared_ptr<AccountDatabase> accounts_ = std::make_shared<AppAccountDatabase>();
};

using AppServicesPickerCloud = PickerCloudFixture;

// The local copy is from 1000 and the cloud copy from 2000, so the cloud's list replaces the local
// one in memory and in the preferences.
TEST_F(AppServicesPickerCloud, NewerCloudReplacesTheVisibilityAndTheLocalCopy) {
    storeLocal(R"({"hiddenSessionTypes": ["negotiation"], "updatedAt": 1000})");
    storeCloud({"journalism"}, 2000);
    PickerVisibilityService service(PickerVisibilityService::firebaseCloud(accounts_));
    rozi::test::runTask(service.ensureLoaded());
    EXPECT_EQ(service.visibility().hiddenSessionTypes, QStringList{"journalism"});
    // The cloud's own time is stored with the copy. The time of loading would make the local copy
    // look newer at the next load.
    EXPECT_EQ(local().value("updatedAt").toInteger(), 2000);
    EXPECT_EQ(local().value("hiddenSessionTypes").toArray().first().toString(), "journalism");
}

// Runs the same local copy against an older document and then against none, and the resulting
// document has to be the same.
TEST_F(AppServicesPickerCloud, OlderOrMissingCloudGetsTheLocalCopyWhole) {
    for (bool cloudExists : {true, false}) {
        // Two hidden types in the cloud against one in the local copy: a merge would leave more
        // than one, so a size of 1 proves the replacement.
        if (cloudExists) storeCloud({"journalism", "sales_meeting"}, 2000);
        else cloud_.removeDocument("(default)", path());
        // Set again in each round. 3000 is later than the cloud's 2000, so the local side wins.
        storeLocal(R"({"hiddenSessionTypes": ["negotiation"], "updatedAt": 3000})");
        PickerVisibilityService service(PickerVisibilityService::firebaseCloud(accounts_));
        rozi::test::runTask(service.ensureLoaded());
        const auto doc = cloudDoc();
        ASSERT_TRUE(doc) << cloudExists;
        EXPECT_EQ(doc->value(u"hiddenSessionTypes").array().size(), 1u) << cloudExists;
        EXPECT_EQ(doc->value(u"hiddenSessionTypes").array()[0].toString(), "negotiation");
        // Uploading keeps the local time. With a fresh one the cloud would look newer than the
        // copy it came from.
        EXPECT_EQ(doc->value(u"updatedAt").toTimestamp()->toMilliseconds(), 3000);
        // The stored local copy has no languages field, yet the document gets one, because the
        // upload writes the complete form.
        EXPECT_TRUE(doc->contains(u"shownSessionLanguages"));
    }
}

// The two copies differ in content but not in time, so the comparison rests on the time alone. The
// local list stays in use and neither side is changed.
TEST_F(AppServicesPickerCloud, EqualTimesWriteNothing) {
    storeLocal(R"({"hiddenSessionTypes": ["negotiation"], "updatedAt": 2000})");
    storeCloud({"journalism"}, 2000);
    // Recording starts after both copies are in place, so the requests counted below belong to the
    // load.
    cloud_.recordRequests();
    PickerVisibilityService service(PickerVisibilityService::firebaseCloud(accounts_));
    rozi::test::runTask(service.ensureLoaded());
    EXPECT_EQ(cloudWrites(), 0);
    EXPECT_EQ(service.visibility().hiddenSessionTypes, QStringList{"negotiation"});
    EXPECT_EQ(local().value("updatedAt").toInteger(), 2000);
}

// The test does not advance the clock between the saves, so the second would get the first one's
// time. The service then takes the last time plus one, since equal times would count as no change.
TEST_F(AppServicesPickerCloud, TwoSavesInOneMillisecondGetIncreasingTimesAndEmptyLanguagesStoreNull) {
    PickerVisibilityService service(PickerVisibilityService::firebaseCloud(accounts_));
    rozi::test::runTask(service.ensureLoaded());
    PickerVisibility v;
    v.shownSessionLanguages = QStringList{};  // "Check all" then Save
    rozi::test::runTask(service.save(v));
    // Read before the second save, so it holds the first save's time.
    const qint64 t = service.updateTime();
    v.hiddenSessionTypes = {"journalism"};
    rozi::test::runTask(service.save(v));
    EXPECT_EQ(service.updateTime(), t + 1);
    // An empty list turns into null both here and in the cloud, so "all" has one stored form. A
    // missing key would not pass as null.
    EXPECT_TRUE(local().value("shownSessionLanguages").isNull());
    const auto doc = cloudDoc();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->value(u"shownSessionLanguages").isNull());
    EXPECT_EQ(doc->value(u"updatedAt").toTimestamp()->toMilliseconds(), t + 1);
}

// A gate a scripted cloud read waits on.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        // Comes before the signal because the waiter looks at this flag again when it resumes.
        opened_ = true;
        emit opened();
    }
    bool opened_ = false;
signals:
    void opened();
};

// Takes a plain pointer: arguments with destructors stay out of co_await expressions (GCC 12).
QCoro::Task<void> waitFor(Gate *raw) {
    // Guards the loop condition after a resume, when the gate may already have been destroyed.
    QPointer<Gate> gate(raw);
    while (gate && !gate->opened_) co_await qCoro(gate.data(), &Gate::opened);
}

// The load starts for "u1" and is held at the gate while "u2" signs in. The read then returns a
// copy from 5000 that would win over an empty local one, so only the account check can keep it
// out.
TEST(AppServicesPickerSwitch, AnAccountSwitchDuringTheCloudReadDropsTheResult) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    QString signedIn = "u1";
    Gate gate;
    PickerVisibilityCloudTwin::Script cloud;
    // Reads the variable by reference, so assigning `signedIn` changes what the service sees at
    // its next question.
    cloud.currentUid = [&signedIn] { return signedIn; };
    cloud.regionReady = [](QString) { return true; };
    cloud.userDocument = [](QString) -> QCoro::Task<std::optional<QVariantMap>> { co_return std::nullopt; };
    cloud.readSettings = [&gate](QString uid) -> QCoro::Task<std::optional<QJsonObject>> {
        // "u2" gets no cloud copy and does not wait, so "journalism" could reach the result only
        // from the late "u1" read.
        if (uid != "u1") co_return std::nullopt;
        co_await waitFor(&gate);
        co_return parse(R"({"hiddenSessionTypes": ["journalism"], "updatedAt": 5000})");
    };
    int writes = 0;
    cloud.writeSettings = [&writes](QString, QJsonObject, qint64) -> QCoro::Task<void> {
        ++writes;
        co_return;
    };
    PickerVisibilityService service(cloud);
    // A QCoro task starts running when it is called, so the load is under way for "u1" before the
    // next line changes the user.
    auto load = service.ensureLoaded();
    signedIn = "u2";
    // The service is told of the switch before the gate opens, so the late result meets an account
    // that has already changed.
    service.userChanged();
    gate.open();
    rozi::test::runTask(std::move(load));
    EXPECT_TRUE(service.visibility().hiddenSessionTypes.isEmpty());
    // The dropped result is stored under neither account: not for "u1", who has left, and not for
    // "u2", whose data it is not.
    EXPECT_FALSE(prefs.contains(PickerVisibilityService::preferenceKey("u1")));
    EXPECT_FALSE(prefs.contains(PickerVisibilityService::preferenceKey("u2")));
    EXPECT_EQ(writes, 0);
    // `prefs` is a local variable, so the global pointer has to be cleared before it goes out of
    // scope.
    PreferencesStore::setInstance(nullptr);
}

// The missing cloud is reported when the service is constructed and not at its first load.
TEST(AppServicesPickerSwitch, AServiceWithoutItsCloudIsRefused) {
    EXPECT_THROW(PickerVisibilityService(std::shared_ptr<PickerVisibilityService::Cloud>()), std::invalid_argument);
}

}  // namespace

#include "picker_visibility_test.moc"
