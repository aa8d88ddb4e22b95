#include "features/capture/capture_route.h"

#include <gtest/gtest.h>

namespace {

using capture::CaptureRoute;
using Kind = CaptureRoute::Kind;

struct RouteCase {
    const char *name;
    CaptureRoute route;
    Kind kind;
    bool feedsLocalBuffer;
    bool broadcastsPcm;
    bool writesWavOnly;
    // The choices the getters and the recovery record report.
    bool cloud;
    bool streaming;
    bool recordingOnly;
};

const RouteCase kCases[] = {
    {"at rest", CaptureRoute(), Kind::localBuffer, true, true, false, false, false, false},
    {"on-device chosen", CaptureRoute::chosen(false, false), Kind::localBuffer, true, true, false, false, false, false},
    {"streaming engine", CaptureRoute::chosen(false, true), Kind::streamingEngine, false, true, false, false, true, false},
    {"cloud provider", CaptureRoute::chosen(true, false), Kind::cloudProvider, false, false, true, true, false, false},
    {"cloud wins over streaming", CaptureRoute::chosen(true, true), Kind::cloudProvider, false, false, true, true, true, false},
    {"recording only at rest", CaptureRoute().withRecordingOnly(true), Kind::recordingOnly, false, false, true, false, false, true},
    {"recording only over cloud", CaptureRoute::chosen(true, false).withRecordingOnly(true), Kind::recordingOnly, false, false, true, true,
     false, true},
    {"recording only over streaming", CaptureRoute::chosen(false, true).withRecordingOnly(true), Kind::recordingOnly, false, false, true,
     false, true, true},
    {"recording only ended returns to cloud", CaptureRoute::chosen(true, false).withRecordingOnly(true).withRecordingOnly(false),
     Kind::cloudProvider, false, false, true, true, false, false},
    {"a resume's choice keeps recording only", CaptureRoute().withRecordingOnly(true).withTranscription(false, true), Kind::recordingOnly,
     false, false, true, false, true, true},
    {"cloud fall-back under streaming", CaptureRoute::chosen(true, true).withCloudProvider(false), Kind::streamingEngine, false, true,
     false, false, true, false},
    {"cloud fall-back", CaptureRoute::chosen(true, false).withCloudProvider(false), Kind::localBuffer, true, true, false, false, false,
     false},
    {"streaming switched to Whisper in place", CaptureRoute::chosen(false, true).withStreamingEngine(false), Kind::localBuffer, true, true,
     false, false, false, false},
    {"transcription released keeps recording only", CaptureRoute::chosen(true, true).withRecordingOnly(true).withTranscription(false, false),
     Kind::recordingOnly, false, false, true, false, false, true},
};

TEST(CaptureRoute, EachRouteAnswersItsQuestionsAndKeepsTheChoicesAsMade) {
    for (const RouteCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.route.kind(), c.kind);
        EXPECT_EQ(c.route.feedsLocalBuffer(), c.feedsLocalBuffer);
        EXPECT_EQ(c.route.broadcastsPcm(), c.broadcastsPcm);
        EXPECT_EQ(c.route.writesWavOnly(), c.writesWavOnly);
        EXPECT_EQ(c.route.usesCloudProvider(), c.cloud);
        EXPECT_EQ(c.route.usesStreamingEngine(), c.streaming);
        EXPECT_EQ(c.route.isRecordingOnly(), c.recordingOnly);
    }
}

}  // namespace
