/*
 * Parses session-type JSON from the outside in: map, entry, goal, prompt. Each level drops a child
 * that yields nothing, so an entry whose prompts are all unusable disappears with its goals, and
 * an empty result is replaced by the default business meeting. A list of the wrong kind is treated
 * more harshly than a missing one, because it throws and ends the parse of the level that catches
 * it. The default meeting is assembled separately from the built-in maps, and getMeetingTypes
 * serves copies of a map it keeps after the first call.
 */
#include "features/meeting_types/meeting_types_service.h"

#include "core/prompts/prompt_library.h"
#include "core/prompts/prompt_library_defaults_quick_prompts.h"
#include "runtime/logger.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("[MeetingTypesService] ");

// Throws when the value is not a string, so callers check the kind first or read built-in data.
QString textOf(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// A prompt value as text: a text as it is, null as "", anything else in its JSON form.
QString promptText(const Json &value) {
    // For example, the number 5 becomes "5" and passes as a prompt text, while null becomes "" and
    // makes parsePrompt drop the prompt.
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump());
}

// Makes the later entry["..."] reads and textOf calls valid: operator[] on a const JSON object
// must not be given a missing key, and textOf needs a string. A text of blanks alone still counts
// as filled.
bool hasRequiredFields(const Json &entry) {
    for (const char *key : {"meetingType", "meetingTypeName", "meetingTypeDescription", "meetingTypeIcon"}) {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return false;
    }
    return true;
}

// Checks presence only, which the const operator[] in parsePrompt depends on. Null or empty values
// get through here and are rejected there.
bool hasPromptFields(const Json &prompt) {
    return prompt.contains("shortPrompt") && prompt.contains("friendlyPrompt") && prompt.contains("longPrompt");
}

// The value of `key`, or null when absent.
const Json &valueOf(const Json &map, const char *key) {
    // Static, so that the reference returned for an absent key stays valid. For a key that is
    // found the reference points into `map`, which must therefore outlive it.
    static const Json null;
    if (!map.is_object()) return null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

std::optional<Prompt> parsePrompt(const Json &map) {
    Prompt prompt{promptText(map["shortPrompt"]), promptText(map["friendlyPrompt"]), promptText(map["longPrompt"])};
    // All three texts are needed: {"shortPrompt": "A", "friendlyPrompt": null, "longPrompt": "B"}
    // gives an empty friendly text, so the whole prompt is dropped.
    if (prompt.shortPrompt.isEmpty() || prompt.friendlyPrompt.isEmpty() || prompt.longPrompt.isEmpty()) {
        logger().w(kTag + QStringLiteral("Skipping prompt with empty fields"));
        return std::nullopt;
    }
    return prompt;
}

}  // namespace

QList<MeetingType> MeetingTypesService::createMeetingTypesFromJSON(const nlohmann::ordered_json &map) const {
    logger().i(kTag + QStringLiteral("Creating meeting types from JSON"));
    const Json &types = valueOf(map, "meetingTypes");
    // valueOf turns a missing key and a map that is not an object into null, so both end here
    // together with an explicit null and []. An empty object {} does not: it reaches the throw
    // below.
    if (types.is_null() || (types.is_array() && types.empty())) {
        logger().e(kTag + QStringLiteral("Invalid meeting types JSON structure"));
        return {defaultBusinessMeeting()};
    }
    if (!types.is_array()) throw std::invalid_argument("meetingTypes is not a list");
    QList<MeetingType> out;
    for (const Json &entry : types) {
        if (!entry.is_object() || !hasRequiredFields(entry)) continue;
        if (auto type = parseMeetingType(entry)) out.push_back(std::move(*type));
    }
    if (out.isEmpty()) return {defaultBusinessMeeting()};
    return out;
}

std::optional<MeetingType> MeetingTypesService::parseMeetingType(const nlohmann::ordered_json &entry) const {
    // Read before the try so that both the warning and the error log can name the entry;
    // hasRequiredFields has already ensured a non-empty string.
    const QString id = textOf(entry["meetingType"]);
    try {
        const Json &resolved = valueOf(entry, "resolvedPrompts");
        // resolvedPrompts wins whenever it is not null, even if it is unusable: with
        // "resolvedPrompts": "x" the entry is dropped, and meetingTypeJSONDefault is not tried.
        const Json &library = resolved.is_null() ? valueOf(entry, "meetingTypeJSONDefault") : resolved;
        if (!library.is_object()) {
            logger().w(kTag + QStringLiteral("Invalid or missing prompts data for: ") + id);
            return std::nullopt;
        }
        QList<Goal> goals = createPromptsFromJSON(library);
        if (goals.isEmpty()) return std::nullopt;
        return MeetingType{id, textOf(entry["meetingTypeName"]), textOf(entry["meetingTypeDescription"]),
                           textOf(entry["meetingTypeIcon"]), std::move(goals)};
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Error parsing meeting type: ") + id, e);
        return std::nullopt;
    }
}

QList<Goal> MeetingTypesService::createPromptsFromJSON(const nlohmann::ordered_json &library) const {
    const Json &goals = valueOf(library, "goals");
    if (goals.is_null()) return {};
    // The try surrounds the whole loop, so an exception from one goal also discards the goals
    // already collected. With three goals where the second has "prompts": {}, the result is empty
    // and the entry is dropped; with "prompts": null only that second goal is lost.
    try {
        if (!goals.is_array()) throw std::invalid_argument("goals is not a list");
        QList<Goal> out;
        for (const Json &goal : goals) {
            // A null or missing title is skipped here, which lets parseGoal read goal["goal"]
            // without looking for the key.
            if (!goal.is_object() || valueOf(goal, "goal").is_null()) continue;
            if (auto parsed = parseGoal(goal)) out.push_back(std::move(*parsed));
        }
        return out;
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Error parsing prompts JSON"), e);
        return {};
    }
}

std::optional<Goal> MeetingTypesService::parseGoal(const nlohmann::ordered_json &goal) const {
    const Json &prompts = valueOf(goal, "prompts");
    if (prompts.is_null()) return std::nullopt;
    if (!prompts.is_array()) throw std::invalid_argument("prompts is not a list");
    QList<Prompt> out;
    for (const Json &prompt : prompts) {
        if (!prompt.is_object() || !hasPromptFields(prompt)) continue;
        if (auto parsed = parsePrompt(prompt)) out.push_back(std::move(*parsed));
    }
    // Comes before the title check, so a goal titled 7 without usable prompts is just dropped,
    // while the same title with a usable prompt throws.
    if (out.isEmpty()) return std::nullopt;
    const Json &title = goal["goal"];
    if (!title.is_string()) throw std::invalid_argument("goal is not a text");
    return Goal{textOf(title), std::move(out)};
}

QCoro::Task<nlohmann::ordered_json> MeetingTypesService::getMeetingTypes() {
    if (!cached_) cached_ = meetingTypesDefault();
    // A JSON value copies deeply: the caller's changes never reach the cache or the built-in map. The
    // copy is a local because co_return of an lvalue would move the cache out.
    nlohmann::ordered_json copy = *cached_;
    co_return copy;
}

const MeetingType &MeetingTypesService::defaultBusinessMeeting() {
    // Built once on the first call; later calls return a reference to the same object.
    static const MeetingType type = [] {
        // Id, name, description and icon come from the first entry of the built-in list, so the
        // order of that list matters here.
        const Json &entry = meetingTypesDefault()["meetingTypes"][0];
        const Json &library = businessMeetingDefault()["goals"];
        // The prompt of `label` in the built-in business library.
        const auto prompt = [&library](const char *label) {
            for (const Json &goal : library)
                for (const Json &p : goal["prompts"])
                    if (p["shortPrompt"] == label)
                        return Prompt{textOf(p["shortPrompt"]), textOf(p["friendlyPrompt"]), textOf(p["longPrompt"])};
            // Labels must equal a shortPrompt exactly, and the first match wins. An unknown label
            // raises no error but gives a default Prompt, so a label reworded in the library must
            // be changed below too.
            return Prompt{};
        };
        Prompt answer = prompt("Answer the last question");
        // Changes this copy only; the library keeps its own text. If the phrase is not found,
        // replace leaves the text as it is.
        answer.longPrompt.replace(QStringLiteral("Focus specicially on"), QStringLiteral("Focus specifically on"));
        return MeetingType{textOf(entry["meetingType"]),
                           textOf(entry["meetingTypeName"]),
                           textOf(entry["meetingTypeDescription"]),
                           textOf(entry["meetingTypeIcon"]),
                           {
                               {QStringLiteral("Help understand"),
                                {prompt("Summarize last 5 minutes"), prompt("Explain it like I'm 5")}},
                               {QStringLiteral("Lead the meeting"),
                                {prompt("Outline next steps"), prompt("Recap decisions and actions")}},
                               {QStringLiteral("Contribute ideas"), {prompt("Say something smart"), answer}},
                           }};
    }();
    return type;
}
