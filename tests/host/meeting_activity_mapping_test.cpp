// The meeting activity the host reports from the audio server's streams: which binaries are
// meeting applications, and which streams make an observation.
#include "meeting_activity_mapping.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

// The lookup is exact and case-sensitive: "ZoomLauncher" and "zoom" are both known, while "Zoom"
// gives nothing. An empty binary name also gives nothing.
TEST(HostMeetingActivity, BinariesMapToTheirMeetingApplication) {
    const std::pair<const char *, const char *> cases[] = {
        {"zoom", "zoom"},     {"ZoomLauncher", "zoom"}, {"teams-for-linux", "teams"}, {"CiscoCollabHost", "webex"},
        {"firefox", "browser"}, {"msedge", "browser"},  {"vivaldi", "browser"},       {"Zoom", nullptr},
        {"FaceTime", nullptr}, {"pacat", nullptr},       {"", nullptr},
    };
    for (const auto &[binary, app] : cases) {
        // The result is an optional: a null app in the table means that no value may come back,
        // which is a different outcome from an empty string.
        const auto got = meetingAppIdForBinary(QString::fromLatin1(binary));
        if (app)
            EXPECT_EQ(got, QString::fromLatin1(app)) << binary;
        else
            EXPECT_FALSE(got) << binary;
    }
}

// The property lists recording streams carry, as the audio server lists them.
struct StreamCase {
    // The name also becomes the test's suffix, so two rows must still differ once every character
    // that is not a letter or digit has turned into an underscore. GoogleTest refuses duplicate
    // names.
    const char *name;
    // The pairs end up in a hash, so their order carries no meaning, and a key given twice would
    // keep only its last value.
    std::vector<std::pair<const char *, const char *>> properties;
    const char *app;  // nullptr: not a meeting application
};

// Every row uses process id 4242 because the test below expects that fixed token. The rows with
// nullptr mark the limits of the match: "chrome-sandbox" and "chromecast" show that beginning like
// a browser's binary is not enough, and the row without a binary shows that "Firefox" as
// application name does not count by itself.
const StreamCase kStreamCases[] = {
    {"Debian's Firefox ESR",
     {{"application.name", "Firefox"}, {"application.process.binary", "firefox-esr"}, {"application.process.id", "4242"},
      {"application.icon_name", "firefox-esr"}, {"media.name", "AudioStream"}, {"native-protocol.peer", "UNIX socket client"}},
     "browser"},
    {"Mozilla's own Firefox build",
     {{"application.name", "Firefox"}, {"application.process.binary", "firefox-bin"}, {"application.process.id", "4242"}}, "browser"},
    {"Firefox as a snap or from Fedora",
     {{"application.name", "Firefox"}, {"application.process.binary", "firefox"}, {"application.process.id", "4242"}}, "browser"},
    {"Firefox Developer Edition",
     {{"application.name", "Firefox Developer Edition"}, {"application.process.binary", "firefox-developer-edition"},
      {"application.process.id", "4242"}},
     "browser"},
    {"Debian's Chromium",
     {{"application.name", "Chromium input"}, {"application.process.binary", "chromium"}, {"application.process.id", "4242"},
      {"application.icon_name", "chromium"}, {"media.name", "RecordStream"}},
     "browser"},
    {"Ubuntu's older Chromium",
     {{"application.name", "Chromium input"}, {"application.process.binary", "chromium-browser"}, {"application.process.id", "4242"}},
     "browser"},
    {"Google Chrome",
     {{"application.name", "Google Chrome input"}, {"application.process.binary", "chrome"}, {"application.process.id", "4242"},
      {"application.icon_name", "google-chrome"}},
     "browser"},
    {"Google Chrome named after its script",
     {{"application.name", "Google Chrome input"}, {"application.process.binary", "google-chrome-stable"}, {"application.process.id", "4242"}},
     "browser"},
    {"Vivaldi", {{"application.name", "Vivaldi input"}, {"application.process.binary", "vivaldi-bin"}, {"application.process.id", "4242"}}, "browser"},
    {"Brave", {{"application.name", "Brave input"}, {"application.process.binary", "brave"}, {"application.process.id", "4242"}}, "browser"},
    {"Brave named after its script",
     {{"application.name", "Brave input"}, {"application.process.binary", "brave-browser"}, {"application.process.id", "4242"}}, "browser"},
    {"Microsoft Edge",
     {{"application.name", "Microsoft Edge input"}, {"application.process.binary", "msedge"}, {"application.process.id", "4242"}}, "browser"},
    {"Microsoft Edge named after its script",
     {{"application.name", "Microsoft Edge input"}, {"application.process.binary", "microsoft-edge-stable"}, {"application.process.id", "4242"}},
     "browser"},
    {"Zoom", {{"application.name", "ZOOM VoiceEngine"}, {"application.process.binary", "zoom"}, {"application.process.id", "4242"}}, "zoom"},
    {"a browser's sandbox helper", {{"application.name", "Chromium"}, {"application.process.binary", "chrome-sandbox"}, {"application.process.id", "4242"}},
     nullptr},
    {"a look-alike name", {{"application.name", "Chromecast"}, {"application.process.binary", "chromecast"}, {"application.process.id", "4242"}}, nullptr},
    {"a browser's name without its program", {{"application.name", "Firefox"}, {"application.process.id", "4242"}}, nullptr},
    {"a recorder", {{"application.name", "pacat"}, {"application.process.binary", "pacat"}, {"application.process.id", "4242"}}, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

// The class adds no state. It exists to give the parameter type, and the suite name in the
// instantiation below has to match it.
class HostMeetingActivityStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HostMeetingActivityStreams, ARecordingStreamIsObservedAsItsProgramsMeetingApplication) {
    QHash<QByteArray, QByteArray> properties;
    for (const auto &[key, value] : GetParam().properties) properties.insert(key, value);
    const std::vector<AudioStreamInfo> recording{audioStreamFromProperties(properties, false)};
    // Process 1 is passed as the App's own, so the filter that drops the App's streams cannot hide
    // process 4242. With no playback streams, the recording stream alone has to produce the
    // observation.
    const QVariantList observations = meetingActivitySnapshot(recording, {}, 1, 0, true).value("observations").toList();
    // This case has to return early, because the checks below index the first observation.
    if (!GetParam().app) {
        EXPECT_TRUE(observations.isEmpty());
        return;
    }
    // A fatal check, since indexing an empty list on the next lines would be out of range.
    ASSERT_EQ(observations.size(), 1);
    EXPECT_EQ(observations[0].toMap().value("app"), QString::fromLatin1(GetParam().app));
    // The token is "pid:" followed by the text of "application.process.id", which shows that the
    // id was read from the properties.
    EXPECT_EQ(observations[0].toMap().value("processToken"), "pid:4242");
}

// GoogleTest accepts only letters, digits and underscores in these names, so "Debian's Firefox
// ESR" runs as "Debian_s_Firefox_ESR".
INSTANTIATE_TEST_SUITE_P(HostMeetingActivity, HostMeetingActivityStreams, ::testing::ValuesIn(kStreamCases), [](const auto &info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for a negative value, which a plain char
    // can hold for bytes above 127.
    for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Of the six recording streams two observations remain. Process 100 counts once for its two
// streams, 200 is corked, 300 is no meeting application, 400 is passed as the App's own id, and
// 500 stays.
TEST(HostMeetingActivity, OnlyUncorkedRecordingOfOtherMeetingProcessesIsObserved) {
    // Each row is a process id, the program and whether the stream is corked.
    const std::vector<AudioStreamInfo> recording{
        {100, "zoom", false},   // observed, and it plays too
        {100, "zoom", false},   // a second stream of the same process: one observation
        {200, "firefox", true}, // corked: not capturing
        {300, "rozi", false},   // not a meeting application
        {400, "teams", false},  // the App's own process
        {500, "teams", false},
    };
    // Playback is matched to recording by process id and only sets "outputActive". Process 100
    // plays, so it gets true; the stream of 500 is corked, so it gets false.
    const std::vector<AudioStreamInfo> playback{{100, "zoom", false}, {500, "teams", true}};
    const QVariantMap snapshot = meetingActivitySnapshot(recording, playback, 400, 1'700'000'000'000, true);
    // The time is in milliseconds and does not fit in 32 bits, hence toLongLong.
    EXPECT_EQ(snapshot.value("observedAt").toLongLong(), 1'700'000'000'000);
    EXPECT_TRUE(snapshot.value("isComplete").toBool());
    const QVariantList observations = snapshot.value("observations").toList();
    ASSERT_EQ(observations.size(), 2);
    // The whole maps are compared, so an extra or renamed key fails here as well. Indexing also
    // fixes the order: process 100 comes before 500, as in the recording list.
    EXPECT_EQ(observations[0].toMap(), (QVariantMap{{"app", "zoom"}, {"processToken", "pid:100"}, {"inputActive", true}, {"outputActive", true}}));
    EXPECT_EQ(observations[1].toMap(), (QVariantMap{{"app", "teams"}, {"processToken", "pid:500"}, {"inputActive", true}, {"outputActive", false}}));
}

}  // namespace
