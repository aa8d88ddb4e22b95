// The session cloud upload section's state over a scripted upload: when it shows, which
// eligibility answers it takes, and the upload's progress, failure and success.
#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "features/cloud/session_cloud_upload_section_model.h"
#include "runtime/async_event.h"
#include "support/run_task.h"
#include "support/session_cloud_upload_sources_twin.h"

namespace {

class ScriptedSwitch : public QObject {
    Q_OBJECT
public:
    bool on = false;
    void set(bool value) {
        on = value;
        emit changed();
    }
signals:
    void changed();
};

// Eligibility and upload answers under the test's control; a gate holds an answer back.
class ScriptedUploader final : public SessionCloudUploadSectionModel::Uploader {
public:
    std::vector<std::pair<qint64, QString>> asked;
    std::vector<std::pair<qint64, QString>> uploads;
    bool answer = true;
    bool failUpload = false;
    std::shared_ptr<AsyncEvent> eligibilityGate;
    std::shared_ptr<AsyncEvent> uploadGate;

    QCoro::Task<bool> isEligible(qint64 localId, QString firestoreId) override {
        asked.emplace_back(localId, firestoreId);
        std::shared_ptr<AsyncEvent> gate = eligibilityGate;
        if (gate) co_await *gate;
        co_return answer;
    }
    QCoro::Task<void> upload(qint64 localId, QString firestoreId) override {
        uploads.emplace_back(localId, firestoreId);
        std::shared_ptr<AsyncEvent> gate = uploadGate;
        if (gate) co_await *gate;
        if (failUpload) throw std::logic_error("Session was removed or changed");
    }
};

class UploadSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SessionCloudUploadSourcesTwin::Script env;
        env.switchKnown = [] { return true; };
        env.isCloudSyncEnabled = [this] { return switch_.on; };
        env.watchCloudSync = [this](QObject *context, std::function<void()> changed) {
            return QObject::connect(&switch_, &ScriptedSwitch::changed, context, std::move(changed));
        };
        env.makeUploader = [this] { return uploader_; };
        env.successToast = [this](QString title) { toasts_ << title; };
        model_ = std::make_unique<SessionCloudUploadSectionModel>(env);
    }
    void showSession(qint64 localId, const QString &firestoreId) {
        model_->setLocalId(QVariant(localId));
        model_->setFirestoreId(firestoreId);
    }
    // Lets queued continuations run (the scripted answers need no time).
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    ScriptedSwitch switch_;
    std::shared_ptr<ScriptedUploader> uploader_ = std::make_shared<ScriptedUploader>();
    QStringList toasts_;
    std::unique_ptr<SessionCloudUploadSectionModel> model_;
};

}  // namespace

TEST_F(UploadSectionTest, ShowsOnlyWhileSyncIsOnForAnEligibleSessionNotYetAllowed) {
    showSession(7, "s7");
    settle();
    EXPECT_FALSE(model_->shown());
    EXPECT_TRUE(uploader_->asked.empty()) << "nothing is asked while sync is off";

    switch_.set(true);
    settle();
    EXPECT_TRUE(model_->shown());
    ASSERT_FALSE(uploader_->asked.empty());
    EXPECT_EQ(uploader_->asked.back(), (std::pair<qint64, QString>{7, "s7"}));

    switch_.set(false);
    EXPECT_FALSE(model_->shown()) << "switching sync off hides it at once";
    switch_.set(true);
    settle();
    EXPECT_TRUE(model_->shown());

    model_->setUploadAllowed(true);
    EXPECT_FALSE(model_->shown()) << "a session that may already go up";
    model_->setUploadAllowed(false);

    uploader_->answer = false;
    showSession(8, "s8");
    settle();
    EXPECT_FALSE(model_->shown()) << "an ineligible session";

    const std::size_t before = uploader_->asked.size();
    model_->setFirestoreId(QString());
    settle();
    EXPECT_FALSE(model_->shown());
    EXPECT_EQ(uploader_->asked.size(), before) << "a session without a cloud id asks nothing";
}

TEST_F(UploadSectionTest, AnAnswerForAnEarlierRequestIsDropped) {
    switch_.set(true);
    uploader_->eligibilityGate = std::make_shared<AsyncEvent>();
    auto firstGate = uploader_->eligibilityGate;
    showSession(1, "a");
    settle();
    // The section moves on before the answer about the first session arrives.
    uploader_->answer = true;
    uploader_->eligibilityGate = std::make_shared<AsyncEvent>();
    auto secondGate = uploader_->eligibilityGate;
    showSession(2, "b");
    uploader_->answer = false;
    secondGate->set();
    settle();
    EXPECT_FALSE(model_->shown());
    uploader_->answer = true;
    firstGate->set();
    settle();
    EXPECT_FALSE(model_->shown()) << "the first session's late yes does not show the second";
}

TEST_F(UploadSectionTest, UploadRunsOnceShowsItsFailureAndDisappearsAfterSuccess) {
    switch_.set(true);
    showSession(3, "s3");
    settle();
    ASSERT_TRUE(model_->shown());

    uploader_->uploadGate = std::make_shared<AsyncEvent>();
    uploader_->failUpload = true;
    model_->upload();
    EXPECT_TRUE(model_->uploading());
    model_->upload();
    EXPECT_EQ(uploader_->uploads.size(), 1u) << "the button cannot be pressed while uploading";
    uploader_->uploadGate->set();
    settle();
    EXPECT_FALSE(model_->uploading());
    EXPECT_TRUE(model_->failed());
    EXPECT_TRUE(model_->shown()) << "the action is offered again";
    EXPECT_TRUE(toasts_.isEmpty());

    uploader_->uploadGate.reset();
    uploader_->failUpload = false;
    model_->upload();
    settle();
    EXPECT_FALSE(model_->failed());
    EXPECT_FALSE(model_->uploading());
    EXPECT_FALSE(model_->shown());
    EXPECT_EQ(toasts_, QStringList{"Session uploaded to cloud."});
    EXPECT_EQ(uploader_->uploads.size(), 2u);
}

TEST_F(UploadSectionTest, AnEligibilityAnswerArrivingDuringTheUploadIsDropped) {
    switch_.set(true);
    showSession(4, "s4");
    settle();
    ASSERT_TRUE(model_->shown());
    // The switch reports again while on: a new eligibility request waits; then the upload starts.
    uploader_->eligibilityGate = std::make_shared<AsyncEvent>();
    auto gate = uploader_->eligibilityGate;
    switch_.set(true);
    uploader_->uploadGate = std::make_shared<AsyncEvent>();
    uploader_->failUpload = true;
    model_->upload();
    uploader_->answer = false;
    gate->set();
    settle();
    uploader_->uploadGate->set();
    settle();
    EXPECT_TRUE(model_->failed());
    EXPECT_TRUE(model_->shown()) << "the no asked before the upload did not hide the retry";
}

TEST(UploadSectionSources, ASectionWithoutSourcesIsRefused) {
    EXPECT_THROW(SessionCloudUploadSectionModel(std::shared_ptr<SessionCloudUploadSectionModel::Sources>()), std::invalid_argument);
}

#include "session_cloud_upload_section_test.moc"
