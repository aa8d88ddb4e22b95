#pragma once

// The finished meetings of the demo screens, "Weekly sync" and after it "Follow-up call": what is
// said, what the model answers for their recaps and notes (Weekly sync's are the answers the
// end-to-end case streams), and a meeting as it is in a loopback cloud once finished
// (weekly_sync_recording.h).
#include "fake_cloud.h"

#include <QString>

#include <chrono>
#include <functional>

namespace rozi::test {

// The model's recap answer (streamed in three chunks in the end-to-end case) and its notes answer.
inline const char *const kWeeklySyncRecapAnswer =
    R"({"title":"Weekly sync","recap_markdown":"## Overview\nBudget review.","user_todos":[{"text":"Send the budget","dueDate":"tomorrow"}],"suggested_topic":null})";
inline const char *const kWeeklySyncMinutesAnswer = "```markdown\n# Weekly sync\n\n## Agenda\n- - Budget\n```";
inline const char *const kWeeklySyncTranscript = "Speaker 1: Let's go through the budget.\nSpeaker 2: I will send the budget tomorrow.";
// The speaker turns the finalize would store for it (the speaker separation is not built, so the
// recording writes them): Speaker 1 from 0 to 2 s, Speaker 2 from 2 to 5 s. "Follow-up call"
// keeps a flat transcript.
inline const char *const kWeeklySyncSegments =
    R"([{"speakerId":0,"speakerName":"Speaker 1","text":"Let's go through the budget.","startTime":0.0,"endTime":2.0},)"
    R"({"speakerId":1,"speakerName":"Speaker 2","text":"I will send the budget tomorrow.","startTime":2.0,"endTime":5.0}])";
// The recording the demo screens play for it: its first 5 s, the span of those turns (the
// meeting records longer while its highlights are analysed).
inline constexpr int kWeeklySyncPlayedSeconds = 5;
// The model's notes on the meeting's two highlight presses, in the order of the presses.
inline const char *const kWeeklySyncHighlightAnswers[] = {
    R"({"title":"Budget review kicks off","cleaned_quote":"Let's go through the budget.","main_idea":"The team opened the weekly sync with a line-by-line review of the budget.","insight":"Starting with the numbers keeps the rest of the meeting grounded in what the team can afford."})",
    R"({"title":"Budget goes out tomorrow","cleaned_quote":"I will send the budget tomorrow.","main_idea":"Speaker 2 committed to sending the reviewed budget by tomorrow.","insight":"A named owner and a date turn the review into a deliverable; check it arrived before the next sync."})",
};

// The second meeting, recorded for 3.5 s after the first: its recap, no to-do, and its notes.
inline const char *const kFollowUpCallRecapAnswer =
    R"({"title":"Follow-up call","recap_markdown":"## Overview\nNext steps.","user_todos":[],"suggested_topic":null})";
inline const char *const kFollowUpCallMinutesAnswer = "```markdown\n# Follow-up call\n\n## Next steps\n- Share the notes\n```";
inline const char *const kFollowUpCallTranscript = "Speaker 1: Let's agree on the next steps.\nSpeaker 2: I will share the notes.";
inline constexpr std::chrono::milliseconds kFollowUpCallRecorded{3'500};

struct SeededMeeting {
    QString sessionId;        // its cloud id
    firebase::Map document;   // users/{uid}/sessions/{sessionId}
    firebase::Map listEntry;  // users/{uid}/sessionList/{sessionId}
    QString audioFilePath;    // the recording its local row holds once processed (empty: none)
};

// Called once the meeting is in the cloud, for what a later step adds to it.
using SeededMeetingHook = std::function<void(firebase::fake::FakeCloud &cloud, const QString &database, const QString &uid,
                                             const SeededMeeting &meeting)>;

}  // namespace rozi::test
