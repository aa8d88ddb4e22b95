// The data residency choice: the detected region comes first with its badge and is never chosen by
// itself; the rest of the world is offered as the US; one submission at a time.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fake_cloud.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/cloud/data_residency_selection_model.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "core/config/deployment_config.h"

namespace {

class DataResidencySelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        ASSERT_NE(geo_.start(), 0);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.countryLookupPlainUrl = geo_.origin().toString() + QStringLiteral("/country");
        config.countryLookupJsonUrl = geo_.origin().toString() + QStringLiteral("/json");
        DeploymentConfig::setCurrent(config);
    }
    void TearDown() override {
        DeploymentConfig::resetToBuiltIn();
        PreferencesStore::setInstance(nullptr);
    }
    void answerCountry(int status, QByteArray body) {
        geo_.setHttpRoute(QStringLiteral("/country"), [status, body](const firebase::fake::RecordedRequest &) {
            return firebase::fake::HttpReply{status, body, "text/plain", {}};
        });
        geo_.setHttpRoute(QStringLiteral("/json"), [](const firebase::fake::RecordedRequest &) {
            return firebase::fake::HttpReply{500, {}, "text/plain", {}};
        });
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    firebase::fake::FakeCloud geo_;
};

TEST_F(DataResidencySelectionTest, TheDetectedRegionComesFirstAndIsNotSelected) {
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QStringList order;
        QString detected;
    };
    const Case cases[] = {
        {"canada_shows_us_first", 200, "CA", {"us", "eu"}, "us"},
        {"germany", 200, "DE", {"eu", "us"}, "eu"},
        {"detection_failing", 500, "", {"eu", "us"}, "eu"},
    };
    for (const auto &c : cases) {
        prefs_->clear();
        answerCountry(c.status, c.body);
        DataResidencySelectionModel model;
        EXPECT_TRUE(model.detecting()) << c.name;
        rozi::test::runTask(model.detect());
        EXPECT_FALSE(model.detecting()) << c.name;
        EXPECT_EQ(model.regionOrder(), c.order) << c.name;
        EXPECT_EQ(model.detectedRegion(), c.detected) << c.name;
        EXPECT_TRUE(model.selectedRegion().isEmpty()) << c.name;
    }
}

TEST_F(DataResidencySelectionTest, ContinueHandsTheTappedRegionOnOnce) {
    DataResidencySelectionModel model;
    std::vector<DataProtectionRegion> received;
    auto release = std::make_shared<AsyncEvent>();
    model.setOnRegionSelected([&received, release](DataProtectionRegion region) -> QCoro::Task<void> {
        received.push_back(region);
        co_await *release;
    });
    model.continueSelection();  // nothing selected yet
    model.select(QStringLiteral("row"));  // not offered
    EXPECT_TRUE(model.selectedRegion().isEmpty());
    model.select(QStringLiteral("us"));
    model.continueSelection();
    EXPECT_TRUE(model.submitting());
    model.continueSelection();  // a second press while the first runs
    release->set();
    QCoreApplication::processEvents();
    EXPECT_EQ(received, std::vector<DataProtectionRegion>{DataProtectionRegion::Us});
    EXPECT_FALSE(model.submitting());
}

// The screen itself: its texts as the user reads them, the detected card first with its badge.
TEST_F(DataResidencySelectionTest, TheScreenReadsItsTextsAndListsTheDetectedCardFirst) {
    answerCountry(200, "CA");
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("DataResidencySelectionScreen {}"), {480, 800});
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto text = [&](QObject *within, const char *name) {
        QObject *item = within ? within->findChild<QObject *>(QString::fromUtf8(name)) : nullptr;
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text(loaded.root.get(), "data-residency-title"), "Where should we store your data?");
    EXPECT_EQ(text(loaded.root.get(), "data-residency-subtitle"), "This choice is permanent and cannot be changed later.");
    EXPECT_EQ(text(loaded.root.get(), "data-residency-learn-more"), "Learn more about data storage");

    auto *model = loaded.root->property("model").value<DataResidencySelectionModel *>();
    ASSERT_TRUE(model);
    rozi::test::runTask(model->detect());
    EXPECT_FALSE(model->detecting());
    rozi::test::settleLayout(loaded.window.get());
    QQuickItem *us = rozi::test::findItem(loaded.window.get(), QStringLiteral("data-residency-us-card"));
    QQuickItem *eu = rozi::test::findItem(loaded.window.get(), QStringLiteral("data-residency-eu-card"));
    ASSERT_TRUE(us && eu);
    EXPECT_EQ(text(us, "data-residency-card-title"), "United States");
    EXPECT_EQ(text(us, "data-residency-card-description"), "Conversations stored in the US");
    EXPECT_EQ(text(eu, "data-residency-card-title"), "European Union");
    EXPECT_EQ(text(eu, "data-residency-card-description"), "Conversations stored in the EU");
    EXPECT_LT(us->property("y").toReal(), eu->property("y").toReal()) << "the detected region's card comes first";
    EXPECT_EQ(text(us, "data-residency-detected-badge"), "Detected");
    EXPECT_TRUE(us->findChild<QObject *>(QStringLiteral("data-residency-detected-badge"))->property("visible").toBool());
    EXPECT_FALSE(eu->findChild<QObject *>(QStringLiteral("data-residency-detected-badge"))->property("visible").toBool());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
