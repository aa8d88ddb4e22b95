// The device self-test's fixed workload: the fictional meeting, the recap request, the prompt
// sizing and the check of the answer. The beats must not change while the test revision stays
// the same: stored results are compared by fingerprint only.
#include "features/local_ai/local_ai_device_test_service.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/json_variant.h"

namespace {

// Beats are taken in order and wrap around, so the tenth beat of the transcript carries the first
// text again under the heading "### Beat 10". Editing, adding or reordering an entry changes the
// token count and the recap that is asked for.
constexpr std::array<const char *, 9> kBeats = {
    "Northwind Labs, product planning sync. Tuesday 09:30 to 10:45, room Juniper on the third floor, with two people "
    "joining remotely. Attendees: Maya Okafor (head of product, chairing), Daniel Reyes (engineering lead), Priya Nair "
    "(design lead), Tom Becker (finance partner), Lena Novak (customer support manager) and Sam Whitfield (growth analyst). "
    "Maya opened by stating the single goal of the meeting: decide whether the Harbor release keeps its October 14 launch "
    "date or moves to early November. She asked everyone to bring facts rather than opinions, to keep side discussions "
    "for the parking lot, and to leave with named owners for every open question. Daniel noted that the release branch "
    "was cut last Friday and that the freeze only allows fixes for blocking defects. Priya reminded the group that the "
    "marketing site copy is tied to the launch date and would need a week of notice for any change.",

    "Sam walked through the growth dashboard. Trial sign-ups rose 12 percent month over month, mostly from the partner "
    "webinar series. Trial-to-paid conversion sits at 4.8 percent against a target of 5.5 percent; the drop happens in "
    "the first three days, where 41 percent of new trials never finish the setup checklist. Users who finish setup "
    "convert at 9.1 percent. Mobile web sessions now make up 27 percent of trial traffic but convert at half the desktop "
    "rate. Sam said the October date matters because the autumn budget cycle of mid-sized customers closes in November, "
    "and a late launch would push the pricing experiment into the holiday slowdown. Tom asked whether the conversion "
    "gap could be closed without the release; Sam answered that two of the three setup fixes ship with Harbor.",

    "Priya presented the design changes in the release. The onboarding checklist shrinks from seven steps to four, with "
    "calendar connection moved later. The empty state of the dashboard now shows a sample meeting instead of a blank "
    "page. Button copy changes from \"Get started\" to \"Connect your first meeting\" after user tests showed people "
    "did not know what would happen next. The settings page gains a clear explanation of where recordings are stored. "
    "Priya flagged that the German and Japanese translations of the new copy are still in review and that the "
    "translation vendor needs the final strings by Thursday to meet an October date. Maya asked for the strings to be "
    "frozen today; Priya agreed if engineering stops changing labels in the checklist.",

    "Tom reviewed the budget. Cloud inference costs grew 18 percent last quarter, faster than revenue. The finance plan "
    "assumes they stay flat through the end of the year, which will not hold if usage keeps growing. Tom proposed to "
    "test local inference on customer machines for the recap feature: if a laptop can produce a recap of a long "
    "meeting on its own, the company saves the cloud cost and customers keep their transcripts on their device. He "
    "suggested a benchmark of a ten-thousand-token recap, roughly a one-hour meeting, as the bar for calling a machine "
    "capable. Daniel agreed the experiment is cheap, but said it must not delay Harbor, and that the results would only "
    "be useful if measured on the machines customers actually own, not on developer workstations.",

    "Lena summarised support tickets from the beta. Fourteen tickets in two weeks mention laptops getting warm or fans "
    "running loudly during long recordings; most come from older machines with eight gigabytes of memory. Six tickets "
    "ask for a way to stop a long-running analysis, because today the only option is to quit the application. Support "
    "promised those customers a visible cancel control in the next release. Lena also reported three tickets about "
    "recaps missing the action items at the end of long meetings, which she believes happens when the meeting runs "
    "longer than ninety minutes. She asked that any local inference test include a cancel button from day one and "
    "report clearly when a machine is not suitable, instead of failing silently.",

    "Daniel went through the engineering risks platform by platform. On the desktop the release is stable; the open "
    "defect is a memory spike when two long recordings are processed back to back, fixed on the branch but not yet "
    "verified on eight-gigabyte machines. On mobile web the new checklist has a layout bug on small screens that would "
    "take two days. The local inference experiment needs a separate helper process so that a crash cannot take the "
    "application down, plus a watchdog that stops generation when the device runs out of memory. Daniel estimated "
    "three weeks for a safe prototype and said it should ship behind a setting, off by default, and measure load time, "
    "prompt processing and generation speed separately so the numbers mean something.",

    "The group took three decisions. First, Harbor keeps the October 14 date, provided the memory spike fix is verified "
    "on an eight-gigabyte machine by October 7; Daniel owns the verification and will call a go or no-go that day. "
    "Second, the mobile web layout bug is deferred to the first patch release, and the mobile onboarding keeps the old "
    "checklist until then; Priya owns the communication to the web team. Third, the local inference experiment starts "
    "after the launch as a prototype behind a setting, with a device self-test that recaps a fictional ten-thousand-token "
    "meeting and reports whether the machine can handle it; Tom owns the budget case and Daniel the technical plan.",

    "Follow-ups with owners. Priya freezes the onboarding strings today and sends them to the translation vendor by "
    "Thursday. Daniel schedules the verification run on the eight-gigabyte test machines and shares the memory profile "
    "in the release channel. Sam sets up a dashboard that splits trial conversion by setup completion and by device "
    "type, ready before launch day. Lena drafts the reply to the beta customers who asked for a cancel control, saying "
    "it is planned but not promising a date. Tom prepares a one-page cost model comparing cloud and local recaps for "
    "the next budget review. Maya sends the decision summary to the leadership group this afternoon.",

    "Parking lot. Lena raised whether recaps produced on the device should be marked differently in the interface, so "
    "customers understand why quality might vary between machines. Priya thought a small label would be enough; Tom "
    "worried it could make customers distrust the feature. The group agreed not to decide now and to revisit the "
    "question once the prototype produces real recaps. Maya closed the meeting at 10:45, thanked everyone for keeping "
    "to facts, and reminded the owners that the go or no-go call on October 7 is the next checkpoint for the launch.",
};

// A lower bound, not an exact length: whole beats are appended until it is reached, so the text
// usually ends somewhat above it. It counts QString units, not bytes or tokens.
constexpr int kMinTranscriptChars = 40'000;

// Built in one place so that the checks before and after a count report the same code,
// "local_generation_cancelled".
LLMException cancelledPreparation() {
    return LLMException(QStringLiteral("Local AI device test was cancelled"), false, QStringLiteral("local_generation_cancelled"));
}

// Shared by the two ways sizing can fail: the count budget is spent, or no tried length lands in
// the window.
LocalAiStateError unsizable() { return LocalAiStateError("Could not size the device-test prompt into the 10k envelope"); }

// Both ends belong to the window: 8750 and 9250 pass, 8749 and 9251 do not.
bool inWindow(int64_t tokens) {
    return tokens >= LocalAiDeviceTestWorkload::kWindowLow && tokens <= LocalAiDeviceTestWorkload::kWindowHigh;
}

// Counts through the gateway's counter within the per-run budget of counts.
struct Counter {
    // Must hold a callable, because countText invokes it without a check.
    LocalAiTokenCounter count;
    // May be empty; the preparation then counts as current throughout.
    std::function<bool()> stillCurrent;
    // Runs across the whole preparation, so growing the text, searching and trying neighbours all
    // draw on the same budget.
    int used = 0;
};

// Takes the shared pointer and the text by value because a coroutine can be suspended while it
// counts; references could outlive what they point to. Its exceptions surface at the caller's
// co_await and end prepare.
QCoro::Task<int64_t> countText(std::shared_ptr<Counter> counter, QString text) {
    if (counter->stillCurrent && !counter->stillCurrent()) throw cancelledPreparation();
    // The increment comes before the comparison, so counts 1 to 24 run and the 25th attempt throws
    // without reaching the model's counter.
    if (++counter->used > LocalAiDeviceTestWorkload::kMaxCounts) throw unsizable();
    QCoro::Task<int64_t> counting = counter->count(LocalAiDeviceTestWorkload::messagesFor(text));
    const int64_t tokens = co_await std::move(counting);
    // The run may have been superseded while the count was suspended, so its result is dropped
    // here rather than used for another step.
    if (counter->stillCurrent && !counter->stillCurrent()) throw cancelledPreparation();
    co_return tokens;
}

// Rebuilds the messages from the very text that was counted, which keeps the stored token number
// true for the prompt that is handed over. Pass only a text and its own count.
LocalAiDeviceTestPreparedPrompt prepared(const QString &text, int64_t tokens) {
    return LocalAiDeviceTestPreparedPrompt{LocalAiDeviceTestWorkload::messagesFor(text), tokens};
}

}  // namespace

QString LocalAiDeviceTestWorkload::fictionalMeetingTranscript() {
    QString text;
    // The length is tested before each beat, so the text always ends on a complete one. The modulo
    // maps beat 9 to index 8 and beat 10 back to index 0.
    for (int n = 1; text.size() < kMinTranscriptChars; ++n)
        text += QStringLiteral("### Beat ") + QString::number(n) + u'\n' + QString::fromUtf8(kBeats[size_t(n - 1) % kBeats.size()]) +
                QStringLiteral("\n\n");
    return text;
}

// The three keys named here are the ones validateDeviceTestSummaryJson insists on, so the two have
// to change together. The instruction is also part of every counted prompt, and making it longer
// leaves less room for the transcript.
QString LocalAiDeviceTestWorkload::systemInstruction() {
    return QStringLiteral(
        "Summarize this fictional planning meeting in English. Return the required JSON with title, recap_markdown, and user_todos. "
        "Write about 600 words in recap_markdown covering decisions, owners, risks, and next steps. Consolidate repeated discussion; "
        "do not summarize each repeated passage separately. Include at most three distinct to-dos. Keep the complete JSON under "
        "750 words and close every string, array, and object. Use only facts from the transcript.");
}

// Used for counting as well as for the final prompt, so the token window covers the system
// instruction and not just the transcript.
std::vector<Message> LocalAiDeviceTestWorkload::messagesFor(const QString &transcript) {
    return {Message{QStringLiteral("system"), systemInstruction()}, Message{QStringLiteral("user"), transcript}};
}

// Counts the full transcript first, lengthens it if it is short, then cuts it back by binary
// search if it is long. For example, a count of 6000 leads to a second copy and roughly 12000
// tokens, and the search then looks for a prefix between 8750 and 9250.
QCoro::Task<LocalAiDeviceTestPreparedPrompt> LocalAiDeviceTestWorkload::prepare(LocalAiTokenCounter countTokens,
                                                                                std::function<bool()> stillCurrent) {
    auto counter = std::make_shared<Counter>(Counter{std::move(countTokens), std::move(stillCurrent)});
    const QString transcript = fictionalMeetingTranscript();
    QString text = transcript;
    int64_t tokens = co_await countText(counter, text);
    if (inWindow(tokens)) co_return prepared(text, tokens);
    // Adds one whole transcript per round. A counter that keeps returning small numbers, even 0,
    // cannot loop forever, because countText throws once the budget is used up.
    while (tokens < kWindowLow) {
        text += QStringLiteral("\n\n") + transcript;
        tokens = co_await countText(counter, text);
    }
    // After the loop the count is at least 8750, so failing this test means it is above 9250 and
    // the text only needs shortening.
    if (inWindow(tokens)) co_return prepared(text, tokens);

    // Too long: search the prefix length that lands in the window.
    const qsizetype full = text.size();
    // The bounds are prefix lengths in characters, both inclusive. The search relies on longer
    // prefixes generally costing more tokens; 40,000 characters need at most 16 halvings, which
    // fits the budget.
    qsizetype low = 1;
    qsizetype high = full;
    while (low <= high) {
        // With low 1 and high 40,000 this gives 20,000. Writing it as an offset from low avoids
        // overflowing the sum of the two.
        const qsizetype middle = low + (high - low) / 2;
        const int64_t count = co_await countText(counter, text.left(middle));
        if (inWindow(count)) co_return prepared(text.left(middle), count);
        // Counts inside the window have already returned, so only 8748, 8749, 9251 and 9252 get
        // here. One character more or less can merge or split tokens, so a close neighbour may fit
        // where this length did not.
        if (count >= kWindowLow - 2 && count <= kWindowHigh + 2) {
            for (const qsizetype delta : {1, -1, 2, -2}) {
                const qsizetype length = middle + delta;
                // Skips empty and overlong prefixes before they cost a count.
                if (length < 1 || length > full) continue;
                const int64_t near = co_await countText(counter, text.left(length));
                if (inWindow(near)) co_return prepared(text.left(length), near);
            }
        }
        // In-window counts are gone by now, so anything above 8749 is really above 9250 and the
        // prefix must shrink. With 12000 tokens at length 20,000, high becomes 19,999 and the next
        // middle is 10,000.
        if (count > kWindowLow - 1) high = middle - 1;
        else low = middle + 1;
    }
    // The search ends with low one past high, so this retries at most the two lengths where the
    // bounds crossed. The clamps matter at the edges: high 0 and low 1 leave only length 1.
    for (qsizetype length = std::max<qsizetype>(1, high); length <= std::min(low, full); ++length) {
        const int64_t count = co_await countText(counter, text.left(length));
        if (inWindow(count)) co_return prepared(text.left(length), count);
    }
    throw unsizable();
}

// Checks shape from the outside in, each test making the next access valid. The ordered JSON type
// keeps keys as written, which the position test for the topic needs; sorted keys would put
// "user_todos" fourth.
bool validateDeviceTestSummaryJson(const QString &text) {
    using Json = nlohmann::ordered_json;
    const QByteArray bytes = text.toUtf8();
    // Text that does not parse becomes a null value and is turned away by the object test below.
    const Json object = JsonVariant::parseText<Json>(bytes).value_or(Json());
    if (!object.is_object()) return false;
    // The type test must come first, since reading a non-string as a string throws. A text of
    // spaces or line breaks counts as blank.
    const auto nonBlankText = [](const Json &value) {
        return value.is_string() && !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    };
    // The size test guards the step to the fourth member, which would otherwise run past the end
    // of a smaller object. A topic in any other position is refused.
    const bool withTopic = object.size() == 4 && std::next(object.begin(), 3).key() == "suggested_topic";
    if (object.size() != 3 && !withTopic) return false;
    // Together with the size this rules out unknown keys. It also has to precede the lookups
    // below, because indexing a const object with a missing key is undefined.
    if (!object.contains("title") || !object.contains("recap_markdown") || !object.contains("user_todos")) return false;
    if (!nonBlankText(object["title"]) || !nonBlankText(object["recap_markdown"])) return false;
    // The topic may be null or any string, even a blank one, unlike the title and the recap.
    if (withTopic && !object["suggested_topic"].is_null() && !object["suggested_topic"].is_string()) return false;
    const Json &todos = object["user_todos"];
    if (!todos.is_array()) return false;
    // An empty list passes, as a meeting may leave the user nothing to do.
    for (const Json &todo : todos) {
        // Two members plus both names means exactly these keys, so an extra field fails the whole
        // answer.
        if (!todo.is_object() || todo.size() != 2 || !todo.contains("text") || !todo.contains("dueDate")) return false;
        if (!nonBlankText(todo["text"])) return false;
        // A date has to be present but may be null; a string is accepted whatever its format.
        if (!todo["dueDate"].is_null() && !todo["dueDate"].is_string()) return false;
    }
    return true;
}
