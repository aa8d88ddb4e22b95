// The stored self-test outcome: what a read accepts, the workload rules of a completed record,
// the fingerprint, the interrupted form of a run cut short, and the writer's key order.
#include "features/local_ai/local_ai_device_test.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

Json completed() {
    return Json{{"schemaRevision", 3}, {"status", "completed"}, {"startedAt", "2026-01-02T10:00:00.000Z"},
                {"finishedAt", "2026-01-02T10:05:00.000Z"}, {"workMs", 200000}, {"totalMs", 300000},
                {"promptTokens", 8750}, {"generatedTokens", 300}, {"totalTokens", 9050}, {"effectiveMaxTokens", 1250},
                {"modelSha256", "ab"}, {"modelName", "Gemma"}, {"appVersion", "1.0"}, {"buildNumber", "7"},
                {"osVersion", "15.1"}, {"testRevision", 3}};
}

struct RecordCase {
    const char *name;
    std::function<void(Json &)> change;
    bool accepted;
};

class DeviceTestRecordRead : public testing::TestWithParam<RecordCase> {};

TEST_P(DeviceTestRecordRead, AcceptsOnlyWellFormedRecords) {
    Json record = completed();
    GetParam().change(record);
    EXPECT_EQ(LocalAiDeviceTestRecord::tryParse(QByteArray::fromStdString(record.dump())).has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTestRecordRead,
    testing::Values(
        RecordCase{"Completed", [](Json &) {}, true},
        RecordCase{"OlderSchema", [](Json &r) { r["schemaRevision"] = 2; }, false},
        RecordCase{"RevisionAsText", [](Json &r) { r["testRevision"] = "3"; }, false},
        RecordCase{"StatusInOtherCase", [](Json &r) { r["status"] = "Completed"; }, false},
        RecordCase{"TokensDoNotAddUp", [](Json &r) { r["promptTokens"] = 9000; r["totalTokens"] = 9301; }, false},
        RecordCase{"TokensAddUp", [](Json &r) { r["promptTokens"] = 9000; r["totalTokens"] = 9300; }, true},
        RecordCase{"CapacityBelowTheBudget", [](Json &r) { r["effectiveMaxTokens"] = 1249; }, false},
        RecordCase{"PromptOutsideTheWorkload", [](Json &r) { r["promptTokens"] = 9251; r.erase("totalTokens"); }, false},
        RecordCase{"NoGeneratedTokens", [](Json &r) { r.erase("generatedTokens"); }, false},
        RecordCase{"NoFinish", [](Json &r) { r.erase("finishedAt"); }, false},
        RecordCase{"FinishedBeforeStart", [](Json &r) { r["finishedAt"] = "2026-01-02T09:00:00Z"; }, false},
        RecordCase{"TotalBelowWork", [](Json &r) { r["totalMs"] = 1; }, false},
        RecordCase{"RunningNeedsNoUsage",
                   [](Json &r) {
                       r["status"] = "running";
                       r.erase("finishedAt");
                       r.erase("effectiveMaxTokens");
                   },
                   true},
        RecordCase{"NotAnObject", [](Json &r) { r = Json::array(); }, false}));

TEST(DeviceTestRecord, DropsImplausibleMeasurementsAndRestoresARunAsInterrupted) {
    Json record = completed();
    record["decodeMs"] = 0;
    record["measuredDecodeTokens"] = 301;
    auto parsed = LocalAiDeviceTestRecord::tryParse(QByteArray::fromStdString(record.dump()));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->decodeMs);
    EXPECT_FALSE(parsed->measuredDecodeTokens);

    record = completed();
    record["status"] = "running";
    record.erase("finishedAt");
    parsed = LocalAiDeviceTestRecord::tryParse(QByteArray::fromStdString(record.dump()));
    ASSERT_TRUE(parsed);
    const QDateTime now = QDateTime::fromString("2026-01-02T11:00:00Z", Qt::ISODate);
    const LocalAiDeviceTestRecord interrupted = parsed->asInterrupted(now);
    EXPECT_EQ(interrupted.status, LocalAiDeviceTestStatus::interrupted);
    EXPECT_EQ(interrupted.finishedAt, now);
    EXPECT_FALSE(interrupted.promptTokens);
    EXPECT_TRUE(interrupted.fingerprint.matches(parsed->fingerprint));

    const Json written = Json::parse(interrupted.toJson());
    std::vector<std::string> keys;
    for (const auto &item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaRevision", "status", "startedAt", "finishedAt", "modelSha256",
                                              "modelName", "appVersion", "buildNumber", "osVersion", "testRevision"}));
    const auto reread = LocalAiDeviceTestRecord::tryParse(QByteArray::fromStdString(interrupted.toJson()));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->status, LocalAiDeviceTestStatus::interrupted);
    LocalAiDeviceTestFingerprint other = parsed->fingerprint;
    other.osVersion = "15.2";
    EXPECT_FALSE(other.matches(parsed->fingerprint));
}

}  // namespace
