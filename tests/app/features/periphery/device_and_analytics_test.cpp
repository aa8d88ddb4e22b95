// The device identity and the product analytics vocabulary and close-down.
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/product_analytics_service.h"

#include "support/device_info_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/next_emission.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------------------------ device identity

const QRegularExpression kDeviceIdPattern(QStringLiteral("^\\d+_10\\d{3}$"));

// The fixture's directory lasts for the whole test, so several stores opened on `prefsPath()`
// share one file, which is how a restart is played out. The clock is held still and moves only
// when a test advances it. `asked_` collects the texts of each reset question, so a test can check
// both that the user was asked and what was shown.
class AppPeripheryDeviceId : public ::testing::Test {
protected:
    QString prefsPath() const { return dir_.filePath("prefs.json"); }
    // Builds a service whose reset question is answered by `confirm`, fixed for that service. A
    // test that needs both answers makes two services over the same store. Callers declare the
    // store before the service, so the service is destroyed first.
    std::unique_ptr<DeviceInfoService> service(PreferencesStore *store, bool confirm = true) {
        DeviceInfoTwin::Script d;
        // This lambda is a coroutine, so its captures live in the closure and not in the coroutine
        // frame. The body never suspends, so they are read only while the call itself is running.
        // Adding a `co_await` before the last use of `this` or `confirm` would require the closure
        // to outlive the wait.
        d.confirmReset = [this, confirm](DeviceIdResetTexts texts) -> QCoro::Task<bool> {
            asked_.push_back(texts);
            co_return confirm;
        };
        return std::make_unique<DeviceInfoService>(*store, std::move(d));
    }
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::vector<DeviceIdResetTexts> asked_;
};

TEST_F(AppPeripheryDeviceId, IsCreatedOnceAndSurvivesARestart) {
    QString first;
    {
        // The inner scope destroys the first service and its store before the file is opened
        // again. The second half therefore has nothing but the file to get the id from.
        PreferencesStore store(prefsPath());
        auto s = service(&store);
        rozi::test::runTask(s->init());
        first = s->deviceId();
        EXPECT_TRUE(kDeviceIdPattern.match(first).hasMatch()) << first.toStdString();
        // The stored text and the cached id must be the same string, since the next start knows
        // only the stored one.
        EXPECT_EQ(store.getString("device_installation_id"), first);
    }
    // The part before the underscore is a millisecond time, so an id composed after this step
    // would start with a different number. Equality with `first` then proves that the id was read
    // back and not made again.
    clock_->advance(5s);
    PreferencesStore reopened(prefsPath());
    auto s = service(&reopened);
    EXPECT_EQ(rozi::test::runTask(s->getDeviceId()), first);
    // Every later reading gives it again; none empties the cached value.
    EXPECT_EQ(rozi::test::runTask(s->getDeviceId()), first);
    EXPECT_EQ(s->deviceId(), first);
}

TEST_F(AppPeripheryDeviceId, AConfirmedResetReplacesItAndCancelChangesNothing) {
    PreferencesStore store(prefsPath());
    auto cancelling = service(&store, false);
    // Asking for the id creates and stores it, which gives the cancelled reset something to leave
    // alone.
    const QString original = rozi::test::runTask(cancelling->getDeviceId());
    // Moves the time part of any new id, so the later `EXPECT_NE` cannot fail by chance. Without
    // this step two ids would differ only in their last three digits and could coincide.
    clock_->advance(1s);
    // False means that nothing was reset. Both copies are checked afterwards, the cached one and
    // the stored one, because a reset has to change them together.
    EXPECT_FALSE(rozi::test::runTask(cancelling->confirmAndResetDeviceId()));
    EXPECT_EQ(cancelling->deviceId(), original);
    EXPECT_EQ(store.getString("device_installation_id"), original);
    // Asserted and not merely expected, because the next lines index `asked_[0]`.
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].title, QStringLiteral("Device ID Reset"));
    EXPECT_EQ(asked_[0].cancel, QStringLiteral("Cancel"));

    auto confirming = service(&store, true);
    // Loads the original id into the second service before the reset. The reset then has to
    // replace an id that is already cached, not just fill an empty cache.
    EXPECT_EQ(rozi::test::runTask(confirming->getDeviceId()), original);
    EXPECT_TRUE(rozi::test::runTask(confirming->confirmAndResetDeviceId()));
    const QString replaced = confirming->deviceId();
    EXPECT_NE(replaced, original);
    EXPECT_TRUE(kDeviceIdPattern.match(replaced).hasMatch());
    EXPECT_EQ(store.getString("device_installation_id"), replaced);
    // Answered from the cache, not the store.
    store.setString("device_installation_id", QStringLiteral("changed_elsewhere"));
    EXPECT_EQ(rozi::test::runTask(confirming->getDeviceId()), replaced);
}

TEST_F(AppPeripheryDeviceId, AnUnreadableStoredValueIsReplacedAndAnUnwritableStoreFailsLoudly) {
    PreferencesStore store(prefsPath());
    // Puts a number under the key where a string is expected. The service has to treat this like a
    // missing id: it makes a new one and overwrites the number, so that the next `getString`
    // succeeds.
    store.setInt("device_installation_id", 42);
    rozi::test::ScopedLogCapture logs;
    auto s = service(&store);
    const QString id = rozi::test::runTask(s->getDeviceId());
    EXPECT_TRUE(kDeviceIdPattern.match(id).hasMatch());
    EXPECT_EQ(store.getString("device_installation_id"), id);

    // Directories cannot be created under `/proc`, not even by root, so writing fails whatever
    // rights the test runs with. A merely read-only directory would not stop a root user.
    PreferencesStore unwritable(QStringLiteral("/proc/rozi-no-such-dir/prefs.json"));
    auto broken = service(&unwritable);
    // The same failure shows up in three ways: `init` logs it and returns normally, leaving the
    // cached id empty, `getDeviceId` throws, and the reset returns false. A failing store must
    // therefore not stop the start of the app, yet a caller that needs the id still learns of it.
    EXPECT_NO_THROW(rozi::test::runTask(broken->init()));
    EXPECT_TRUE(logs->contains(QStringLiteral("Failed to eagerly initialize device ID")));
    EXPECT_TRUE(broken->deviceId().isEmpty());
    try {
        rozi::test::runTask(broken->getDeviceId());
        FAIL() << "expected a failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to get device ID");
    }
    // The scripted answer is yes here, since `confirm` defaults to true. The false result
    // therefore comes from the store that cannot be written, not from a cancelled question.
    EXPECT_FALSE(rozi::test::runTask(broken->confirmAndResetDeviceId()));
}

// The second argument is added to 10000, so 0 gives 10000 and 999 gives 10999. Over that range the
// suffix has five digits starting with 10, which is what `kDeviceIdPattern` requires.
TEST(AppPeripheryDeviceIdForm, TheSecondReadingLandsBetween10000And10999) {
    EXPECT_EQ(DeviceInfoService::composeDeviceId(1700000000123, 0), QStringLiteral("1700000000123_10000"));
    EXPECT_EQ(DeviceInfoService::composeDeviceId(1700000000123, 999), QStringLiteral("1700000000123_10999"));
}

struct LabelCase {
    const char *name;
    // An empty string and null are different cases: an empty string is a name that was read and
    // turned out empty, while null makes the scripted reader throw.
    std::optional<const char *> computerName;  // null: cannot be read
    const char *want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `LabelCase`. Without it, a failure would print the raw bytes of the struct, pointers included.
void PrintTo(const LabelCase &c, std::ostream *os) { *os << c.name; }

// A name made only of spaces counts as empty and gives "Mac". Only a reader that throws gives
// "Unknown Device".
const LabelCase kLabelCases[] = {
    {"named", "Ana's Workstation", "Ana's Workstation"},
    {"empty_name", "", "Mac"},
    {"blank_name", "   ", "Mac"},
    {"unreadable", std::nullopt, "Unknown Device"},
};

class AppPeripheryDeviceLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AppPeripheryDeviceLabel, NamesTheDevice) {
    const LabelCase &c = GetParam();
    DeviceInfoTwin::Script d;
    // Copies the case into the closure, so the closure does not depend on the reference `c`.
    d.computerName = [c]() -> QString {
        if (!c.computerName) throw std::runtime_error("hostname unavailable");
        return QString::fromUtf8(*c.computerName);
    };
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath("prefs.json"));
    DeviceInfoService s(store, std::move(d));
    EXPECT_EQ(s.getDeviceType().toStdString(), std::string(c.want));
}

// The prefix makes the full suite name `AppPeriphery/AppPeripheryDeviceLabel`. That keeps these
// cases apart from the plain `TEST` below, which uses the unprefixed name without a fixture class.
INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryDeviceLabel, ::testing::ValuesIn(kLabelCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A device service made without its surroundings is refused.
TEST(AppPeripheryDeviceLabel, IsRefusedWithoutItsSurroundings) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath("prefs.json"));
    EXPECT_THROW(DeviceInfoService(store, nullptr), std::invalid_argument);
}

// The system's name is looked up once, in the background: labels asked for meanwhile never wait
// and show the host name; after the answer they show the looked-up name, without asking again.
TEST(AppPeripheryDeviceLabelLookup, IsAskedOnceAndNeverWaitedFor) {
    // Serves only as a trigger: the scripted lookup sleeps until this object's name changes. It
    // and the other captured locals are declared before the service, so they are still alive when
    // the service is destroyed.
    QObject answer;
    int lookups = 0;
    QString answered;
    DeviceInfoTwin::Script d;
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath("prefs.json"));
    // The captures are used again after the wait, so the closure must still exist when the
    // coroutine resumes. `lookups` is counted before the wait, so a lookup that is still pending
    // is counted too.
    d.lookUpComputerName = [&]() -> QCoro::Task<QString> {
        ++lookups;
        co_await rozi::test::nextEmission(&answer, &QObject::objectNameChanged);
        co_return answered;
    };
    DeviceInfoService s(store, std::move(d));
    // Both calls return although the lookup cannot finish yet, which shows that `init` does not
    // wait for it. The second call must not start another lookup; the count at the end checks
    // that.
    rozi::test::runTask(s.init());
    rozi::test::runTask(s.init());
    // While the lookup is pending the label falls back to the host name, or to "Mac" on a machine
    // that has none. The expected value is computed the same way, so the test passes on either
    // kind of machine.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.getDeviceType(), QSysInfo::machineHostName().isEmpty() ? "Mac" : QSysInfo::machineHostName());
    // Has to be set before the object name changes, because the coroutine reads `answered` when it
    // resumes.
    answered = "Ada's Laptop";
    answer.setObjectName("answered");
    // The label is polled while events are processed, since the answer may reach the service only
    // after the event loop has run. The polling calls `getDeviceType` repeatedly, so the count
    // below also covers readings made after the answer.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return s.getDeviceType() == "Ada's Laptop"; }));
    EXPECT_EQ(s.getDeviceType(), "Ada's Laptop");
    EXPECT_EQ(lookups, 1);
}

// ------------------------------------------------------------------------------ product analytics

// Records every call; each call either fails at once or never ends.
class RecordingBackend final : public ProductAnalyticsBackend {
public:
    explicit RecordingBackend(bool hang) : hang_(hang) { }
    // The call is recorded before `finish` is awaited, so it is visible even though `finish` then
    // throws or stays suspended. The parameters are taken by value because a coroutine keeps its
    // own copies across a suspension, where references could dangle.
    QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override {
        calls.push_back("logEvent:" + name);
        events.push_back({name, parameters});
        co_await finish();
    }
    QCoro::Task<void> setUserId(std::optional<QString> uid) override {
        calls.push_back(uid ? "setUserId:" + *uid : QStringLiteral("setUserId:none"));
        co_await finish();
    }
    QCoro::Task<void> setCollectionEnabled(bool enabled) override {
        calls.push_back(enabled ? QStringLiteral("setCollectionEnabled:true") : QStringLiteral("setCollectionEnabled:false"));
        co_await finish();
    }
    QStringList calls;
    std::vector<ProductAnalyticsService::Event> events;
    // Lets a test end the calls that are hanging in `finish`.
    AsyncEvent release;

private:
    // With `hang_` false the exception is thrown inside the coroutine and reaches whoever awaits
    // the task. With `hang_` true the task stays suspended until `release` is set.
    QCoro::Task<void> finish() {
        if (!hang_) throw std::runtime_error("unavailable");
        co_await release;
    }
    bool hang_;
};

struct EventCase {
    const char *name;
    // A function and not a finished event, so the service's code runs inside the test and not
    // while the table is being initialised.
    std::function<std::optional<ProductAnalyticsService::Event>()> make;
    // True when the builder must return an event; false when it must return an empty optional
    // because a value is outside the vocabulary.
    bool sent;
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

// The first digit of the third group is the UUID version, here 4. The version 7 case in the table
// changes only that digit, so its refusal can have no other cause.
const QString kUuid4 = QStringLiteral("3f2b8c1e-9a7d-4e2f-8b1c-0d9e8f7a6b5c");

const EventCase kEventCases[] = {
    {"sign_up_email", [] { return ProductAnalyticsService::signUpEvent("email"); }, true},
    {"sign_up_unknown_method", [] { return ProductAnalyticsService::signUpEvent("facebook"); }, false},
    {"chip_index_3", [] { return ProductAnalyticsService::followUpChipEvent(3, "chat"); }, false},
    {"chip_surface_menu", [] { return ProductAnalyticsService::followUpChipEvent(0, "menu"); }, false},
    {"chip_index_2_suggestion", [] { return ProductAnalyticsService::followUpChipEvent(2, "suggestion"); }, true},
    {"session_upper_case_id",
     [] { return ProductAnalyticsService::sessionStartedEvent(kUuid4.toUpper(), "negotiation", "microphone", true, false); },
     false},
    {"session_uuid_version_7",
     [] {
         return ProductAnalyticsService::sessionStartedEvent(QStringLiteral("3f2b8c1e-9a7d-7e2f-8b1c-0d9e8f7a6b5c"),
                                                            "negotiation", "microphone", true, false);
     },
     false},
    {"session_valid", [] { return ProductAnalyticsService::sessionStartedEvent(kUuid4, "custom", "omi", true, false); },
     true},
    {"funnel_without_method",
     [] { return ProductAnalyticsService::funnelFailureEvent("timeout", "org", std::nullopt, "signup"); }, true},
    {"funnel_unknown_method",
     [] { return ProductAnalyticsService::funnelFailureEvent("timeout", "org", QStringLiteral("facebook"), "signup"); },
     false},
};

class AppPeripheryAnalyticsVocabulary : public ::testing::TestWithParam<EventCase> {};

TEST_P(AppPeripheryAnalyticsVocabulary, SendsOnlyKnownValues) {
    // Only the presence of an event is checked here; its contents are covered by the next test.
    EXPECT_EQ(GetParam().make().has_value(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(AppPeriphery, AppPeripheryAnalyticsVocabulary, ::testing::ValuesIn(kEventCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppPeripheryAnalytics, EventsCarryTheirParameters) {
    const auto funnel = ProductAnalyticsService::funnelFailureEvent("sync", "combined", std::nullopt, "cloud_sync");
    ASSERT_TRUE(funnel);
    // A missing method leaves the key out altogether instead of sending an empty value.
    EXPECT_FALSE(funnel->parameters.contains("method"));
    EXPECT_EQ(funnel->parameters.value("onboarding_version"), QStringLiteral("2.0"));
    const auto started = ProductAnalyticsService::sessionStartedEvent(kUuid4, "custom", "omi", true, false);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->parameters.value("has_topic"), QVariant(true));
}

TEST(AppPeripheryAnalytics, OnTheDesktopAValidEventCompletesAtOnceAndSendsNothing) {
    // The backend is set to hang, so if an event reached it and were awaited, `runTask` could not
    // finish. The empty call list shows that nothing was sent, not even by `initialize`.
    auto backend = std::make_shared<RecordingBackend>(true);
    ProductAnalyticsService service({backend, false});
    rozi::test::runTask(service.initialize());
    EXPECT_TRUE(service.isInitialized());
    EXPECT_FALSE(service.isSupported());
    rozi::test::runTask(service.logSignUp("email"));
    rozi::test::runTask(service.logHighlightSaved(true, false));
    EXPECT_TRUE(backend->calls.isEmpty());
}

TEST(AppPeripheryAnalytics, WhereSupportedBooleansReachTheBackend) {
    // This backend throws on each call. That `runTask` returns normally therefore also shows that
    // a failed event does not reach the code that logged it.
    auto backend = std::make_shared<RecordingBackend>(false);
    ProductAnalyticsService service({backend, true});
    rozi::test::runTask(service.initialize());
    rozi::test::runTask(service.logHighlightSaved(true, false));
    ASSERT_EQ(backend->events.size(), 1u);
    EXPECT_EQ(backend->events[0].name, QStringLiteral("highlight_saved"));
    EXPECT_EQ(backend->events[0].parameters.value("has_topic"), QVariant(true));
}

TEST(AppPeripheryAnalytics, RemovalClearsTheUserIdAndSwitchesCollectionOffGivingEachUpAfterTwoSeconds) {
    ScopedVirtualClock clock;
    rozi::test::ScopedLogCapture logs;
    auto backend = std::make_shared<RecordingBackend>(true);
    {
        // Collection is unsupported here, as in the desktop test, yet closing still makes its two
        // backend calls. The rule that nothing is sent applies to events, not to the close-down.
        auto service = std::make_unique<ProductAnalyticsService>(ProductAnalyticsService::Dependencies{backend, false});
        rozi::test::runTask(service->initialize());
        service->onClose();
    }  // the service is gone; the two calls run on
    QCoreApplication::processEvents();
    // Both calls are there before the clock has moved, so the second does not wait for the first
    // to time out.
    EXPECT_EQ(backend->calls, (QStringList{"setUserId:none", "setCollectionEnabled:false"}));
    // 1999 ms is still inside the limit, and the 1 ms below completes the 2000 ms at which the
    // failure is logged. Checking both sides pins the limit exactly.
    clock->advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(logs->contains(QStringLiteral("Product analytics close-down did not reach the backend")));
    clock->advance(1ms);
    ASSERT_TRUE(rozi::test::spinUntil(
        [&] { return logs->contains(QStringLiteral("Product analytics close-down did not reach the backend")); }));
    // Wakes the suspended backend calls so that their coroutines can run to their end.
    backend->release.set();
}

TEST(AppPeripheryAnalytics, TheCloudBackendOfThisBuildAnswersUnavailableAndTheCloseDownEnds) {
    // Declared outside the block, so it is still capturing when the close-down reports after the
    // service has been destroyed.
    rozi::test::ScopedLogCapture logs;
    {
        ProductAnalyticsService service;
        rozi::test::runTask(service.initialize());
        rozi::test::runTask(service.logSignUp("email"));
        service.onClose();
    }
    ASSERT_TRUE(rozi::test::spinUntil(
        [&] { return logs->contains(QStringLiteral("Product analytics close-down did not reach the backend")); }));
}

}  // namespace
