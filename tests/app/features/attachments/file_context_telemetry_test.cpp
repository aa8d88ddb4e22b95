// The file-context events: allow-listed and bucketed fields in their order, failure events capped
// per operation and error while the log line is written every time, and the repeat rules of uses
// and live searches.
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/file_context_telemetry.h"
#include "runtime/method_channel.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

// An error type of exactly 75 characters (outside any namespace, so that is its whole name).
struct AnErrorTypeWhoseNameIsLongEnoughToBeCutInTheEventButNotInTheLogLine12345678 : std::runtime_error {
    AnErrorTypeWhoseNameIsLongEnoughToBeCutInTheEventButNotInTheLogLine12345678() : std::runtime_error("x") {}
};

namespace {

// The telemetry is called through static functions and keeps its state between tests, so each test
// builds this fixture before sending anything.
struct TelemetryFixture {
    std::shared_ptr<CapturedLogs> events = std::make_shared<CapturedLogs>();
    ScopedLogCapture lines;
    TelemetryFixture() {
        FileContextTelemetry::resetForTesting();
        FileContextTelemetry::setSinkForTesting(events);
    }
    // The sink set in the constructor outlives the fixture unless it is taken out here; a later
    // event would otherwise still land in this test's capture.
    ~TelemetryFixture() { FileContextTelemetry::setSinkForTesting(nullptr); }
    // A field that was left out reads as a marker text, so absence is asserted like a value.
    // std::get throws if the field holds no QString, which is why numbers and booleans are read
    // from the attributes directly.
    QString text(std::size_t event, const QString &field) const {
        const auto &attributes = events->structured.at(event).attributes;
        const auto it = attributes.find("file_context." + field);
        return it == attributes.end() ? QStringLiteral("<absent>") : std::get<QString>(it->second);
    }
};

}  // namespace

TEST(FileContextTelemetry, FailuresAreCutCappedAndAlwaysLogged) {
    TelemetryFixture f;
    const AnErrorTypeWhoseNameIsLongEnoughToBeCutInTheEventButNotInTheLogLine12345678 error;
    const QString whole = attachmentErrorTypeOf(error);
    ASSERT_EQ(whole.size(), 75);
    for (int i = 0; i < 6; ++i) logAttachmentFailure("addFile", error);
    ASSERT_EQ(f.events->structured.size(), 5u);  // the sixth sends only its line
    EXPECT_EQ(f.events->structured[0].message, "File context failure");
    EXPECT_EQ(f.events->structured[0].level, CrashLogLevel::Warn);
    EXPECT_EQ(f.text(0, "event"), "file_context.failure");
    EXPECT_EQ(f.text(0, "operation"), "addFile");
    EXPECT_EQ(f.text(0, "error_type"), whole.left(60));
    // A plain std::runtime_error brings no code, and the field is then left out instead of being
    // filled with "other".
    EXPECT_EQ(f.text(0, "error_code"), "<absent>");
    EXPECT_EQ(f.lines->lines.filter("[Attachments] addFile failed (" + whole + ")").size(), 6);

    // Other operations and errors have counts of their own, so these two are sent although addFile
    // has used up its five; they land at indexes 5 and 6.
    logAttachmentFailure("attachmentCardPrepare", PlatformException("ocr_busy"));
    logAttachmentFailure("OCR", PlatformException("weird_code"));
    EXPECT_EQ(f.text(5, "operation"), "other");
    EXPECT_EQ(f.text(5, "error_code"), "ocr_busy");
    EXPECT_EQ(f.text(6, "error_code"), "other");
}

TEST(FileContextTelemetry, AddedAndExtractedEventsCarryBucketsAndLabels) {
    TelemetryFixture f;
    // 1 MiB (1'048'576) already opens its bucket, but 10 MiB and 50 MiB still close theirs: one
    // byte past 52'428'800 gives gt_50mb. A missing and a negative size are both unknown.
    const std::vector<std::pair<std::optional<qint64>, QString>> sizes{
        {std::nullopt, "unknown"}, {-1, "unknown"}, {1'048'575, "lt_1mb"}, {1'048'576, "1_10mb"},
        {10'485'760, "1_10mb"}, {52'428'800, "10_50mb"}, {52'428'801, "gt_50mb"}};
    for (const auto &[bytes, bucket] : sizes) EXPECT_EQ(FileContextTelemetry::sizeBucket(bytes), bucket);
    const std::vector<std::pair<qint64, QString>> passages{{0, "0"}, {10, "1_10"}, {100, "11_100"}, {1000, "101_1000"}, {1001, "gt_1000"}};
    for (const auto &[count, bucket] : passages) EXPECT_EQ(FileContextTelemetry::passageCountBucket(count), bucket);
    // Without a MIME type the file's extension decides, in either case of letters; a MIME type is
    // enough when the path is empty.
    EXPECT_EQ(FileContextTelemetry::typeLabel(std::nullopt, "/x/Plan.PAGES"), "other");
    EXPECT_EQ(FileContextTelemetry::typeLabel("text/markdown", ""), "text");
    EXPECT_EQ(FileContextTelemetry::typeLabel(std::nullopt, "/x/a.heic"), "image");

    // A stopped add sends nothing at all, unlike the unlisted outcome mystery below, which is sent
    // as other. The next event therefore has index 0.
    FileContextTelemetry::added("file", "stopped", "/x/a.pdf", "context");
    EXPECT_TRUE(f.events->structured.empty());
    FileContextTelemetry::added("file", "mystery", "/x/a.pdf", "session_notes", QString("application/pdf"), 2'000'000);
    ASSERT_EQ(f.events->structured.size(), 1u);
    EXPECT_EQ(f.events->structured[0].message, "File context added");
    EXPECT_EQ(f.text(0, "outcome"), "other");
    EXPECT_EQ(f.text(0, "type"), "pdf");
    EXPECT_EQ(f.text(0, "size_bucket"), "1_10mb");

    // A negative elapsed time is raised to 0, and a ready result still fills failure_reason, with
    // none.
    FileContextTelemetry::extracted(-5, std::nullopt, "image/png", true, 0, "ready");
    const auto &attributes = f.events->structured[1].attributes;
    EXPECT_EQ(std::get<qint64>(attributes.at("file_context.elapsed_ms")), 0);
    EXPECT_EQ(std::get<bool>(attributes.at("file_context.ocr_used")), true);
    EXPECT_EQ(f.text(1, "failure_reason"), "none");
    EXPECT_EQ(f.text(1, "passage_count_bucket"), "0");
}

TEST(FileContextTelemetry, RepeatedUsesAndLiveSearchesOfASessionAreReportedWithinTheirLimits) {
    TelemetryFixture f;
    // Four calls leave three events, so one repeat within session s1 is held back; the two loops
    // differ only in their purpose.
    for (int i = 0; i < 2; ++i) FileContextTelemetry::used(10, 3, "retrieved", 0, "suggestions", true, QString("s1"), "documents");
    for (int i = 0; i < 2; ++i) FileContextTelemetry::used(10, 3, "retrieved", 0, "chat", true, QString("s1"), "documents");
    EXPECT_EQ(f.events->structured.size(), 3u);
    // Each number lies above its ceiling: 48 hours come out as 24 (86'400'000 ms), 99 passages as
    // 50 and 30 photos as 20.
    FileContextTelemetry::used(172'800'000, 99, "whole", 30, "reference answer", false, QString("s1"), "photos");
    const auto &last = f.events->structured.back().attributes;
    EXPECT_EQ(std::get<QString>(last.at("file_context.purpose")), "reference_answer");
    EXPECT_EQ(std::get<qint64>(last.at("file_context.elapsed_ms")), 86'400'000);
    EXPECT_EQ(std::get<qint64>(last.at("file_context.passages")), 50);
    EXPECT_EQ(std::get<qint64>(last.at("file_context.photos")), 20);

    // This empties just the capture; last refers into it and must not be read from here on.
    f.events->structured.clear();
    for (int i = 0; i < 4; ++i) FileContextTelemetry::liveSearch(100, "none", QString("s2"), true);
    EXPECT_EQ(f.events->structured.size(), 3u);  // the fourth within its limit sends nothing
    // Searches over the limit do not share the count of the three sent before: five more still go
    // out, 3 + 5 = 8.
    for (int i = 0; i < 6; ++i) FileContextTelemetry::liveSearch(6000, "nothing_attached", QString("s2"), false);
    EXPECT_EQ(f.events->structured.size(), 8u);  // five over-limit ones, not the sixth
}
