/*
 * Holds the table of built-in session types as one JSON object and answers questions about it. The
 * table is built on first use and then shared read-only; the title lookups walk it entry by entry,
 * skipping entries that lack the wanted text. Two separate hashes, keyed by icon key and by type
 * id, supply glyphs and the wording for running text, so they must be kept in step with the table
 * by hand. The last function fills a prompt template with type names that its caller passes in; it
 * doesn't read the table itself.
 */
#include "core/prompts/prompt_library.h"

#include "core/prompts/prompt_library_defaults_quick_prompts.h"

namespace {

using Json = nlohmann::ordered_json;

// Every inner brace is a pair that starts with a string, which is what makes the JSON library
// build an object here and not an array. The ordered type keeps the keys in the order written, so
// the description comes third although it is the last parameter. The library value is copied into
// the entry.
Json entry(const char *id, const char *name, const char *icon, const char *resource, const Json &library,
           const char *description) {
    return Json{{"meetingType", id},
                {"meetingTypeName", name},
                {"meetingTypeDescription", description},
                {"meetingTypeIcon", icon},
                {"meetingTypeJSON", resource},
                {"meetingTypeJSONDefault", library}};
}

// get_ref throws when the value isn't a string, so callers test is_string() first. The bytes are
// decoded as UTF-8.
QString fromJson(const Json &text) { return QString::fromStdString(text.get_ref<const std::string &>()); }

}  // namespace

// Callers share one object that stays valid until static destruction, so holding the reference is
// fine. The first call also runs all the default-library functions named below; none of them may
// call back into this function, because re-entering the initialisation of a static is undefined
// behaviour.
const nlohmann::ordered_json &meetingTypesDefault() {
    // The array order is the order in which builtInSessionTypeNames() lists the titles: "Business
    // Meetings" first, "Medical Consultation" last. An entry added here also needs a row in
    // meetingTypeIcons() if its icon key is new, and one in getSessionTypeDisplayName().
    static const Json map = Json{
        {"meetingTypes",
         Json::array({
             entry("business_meetings", "Business Meetings", "work_outline", "business_meeting_JSON",
                   businessMeetingDefault(),
                   "Use Rozi for team meetings, project discussions, client presentations, and other professional "
                   "meetings."),
             entry("lecture_class", "Lectures and Webinars", "auto_stories_outlined", "lecture_class_JSON",
                   lectureDefault(),
                   "Enhance your learning experience in lectures, classes, seminars, workshops, webinars, and online "
                   "talks."),
             entry("coaching_mentoring", "Coaching & Mentoring", "psychology", "coaching_mentoring_JSON",
                   coachingMentoringDefault(),
                   "For when you're the coach or mentor: powerful questions, goal clarification, action planning, and "
                   "progress tracking for your client."),
             entry("recruitment_call", "Recruitment", "person_search", "recruitment_JSON", recruitmentDefault(),
                   "Conduct effective candidate interviews, from initial screening to in-depth discussions. We "
                   "recommend adding the job description as the session context."),
             entry("job_interview_candidate", "Job Interview (Candidate)", "stars", "job_interview_candidate_JSON",
                   jobInterviewCandidateDefault(),
                   "Ace your job interviews with real-time AI coaching. For best results, add your resume and the job "
                   "description as session context before starting."),
             entry("negotiation", "Negotiation", "handshake_outlined", "negotiation_JSON", negotiationDefault(),
                   "Get real-time tactical coaching during negotiations \u2014 from salary and contract talks to "
                   "corporate deals. For best results, add your goals, priorities, best alternative, and any key terms "
                   "or counterparty details as session context before starting."),
             entry("sales_meeting", "Sales Meeting", "trending_up", "sales_meeting_JSON", salesMeetingDefault(),
                   "Get real-time coaching during sales calls and discovery meetings. Rozi helps you ask sharper "
                   "questions, handle objections, and lock a clear next step, then writes up the call afterward. For "
                   "best results, add what you sell, who you are meeting, and your goal for the call in the session AI "
                   "context before you start."),
             entry("journalism", "Journalism", "assignment", "journalism_JSON", journalismDefault(),
                   "Enhance your journalistic skills during interviews, press conferences, and investigative "
                   "reporting."),
             entry("spiritual_teaching", "Spiritual Teaching", "self_improvement", "spiritual_teaching_JSON",
                   spiritualTeachingDefault(),
                   "Use Rozi for spiritual teachings, sermons, dharma talks, guided reflections, and philosophical "
                   "discussions. Get structured recaps with key teachings, life applications, personal reflection "
                   "prompts, and a dedicated list of referenced texts and readings."),
             entry("solo_brainstorm", "Solo Brainstorm", "lightbulb_outline", "solo_brainstorm_JSON",
                   soloBrainstormDefault(),
                   "Record your thoughts for personal brainstorming, decision-making, or problem-solving sessions."),
             entry("group_brainstorm", "Group Brainstorm", "groups_outlined", "group_brainstorm_JSON",
                   groupBrainstormDefault(),
                   "Collaborative thinking sessions where Rozi serves the whole group as a neutral facilitator and "
                   "thinking partner."),
             entry("personal_conversation", "Personal Conversation", "favorite_outline", "personal_conversation_JSON",
                   personalConversationsDefault(),
                   "Be more present in personal conversations, remember important details, and strengthen "
                   "relationships with friends and loved ones."),
             entry("medical_consultation", "Medical Consultation", "medical_services", "medical_consultation_JSON",
                   medicalConsutationDefault(),
                   "Get support during medical consultations, doctor's visits, and health-related discussions."),
         })},
    };
    return map;
}

// Collects one text field from the entries in table order. An entry without that field, or with a
// value that isn't a string, is skipped and leaves no gap, so a position in the result matches a
// position in the table only if every entry has the field. A key that no entry has gives an empty
// list.
QStringList builtInEntryTexts(const char *key) {
    QStringList out;
    // On a const object, operator[] can't insert and requires the key to exist; the table above
    // always has it.
    const Json &types = meetingTypesDefault()["meetingTypes"];
    if (!types.is_array()) return out;
    for (const Json &type : types) {
        if (!type.is_object()) continue;
        const auto it = type.find(key);
        if (it != type.end() && it->is_string()) out << fromJson(*it);
    }
    return out;
}

QStringList builtInSessionTypeNames() { return builtInEntryTexts("meetingTypeName"); }

// The keys are the "meetingTypeIcon" values of the table, not session type ids. The glyphs are
// private-use code points, so they show as intended only when drawn with the icon font. A plain
// value() lookup of a key that isn't listed gives an empty string.
const QHash<QString, QString> &meetingTypeIcons() {
    // Glyphs of the Lucide font picked by the key's meaning (briefcase, open book, stethoscope, …).
    static const QHash<QString, QString> icons = {
        {QStringLiteral("work_outline"), QStringLiteral("\uE062")},           // briefcase
        {QStringLiteral("auto_stories_outlined"), QStringLiteral("\uE05F")},  // book-open
        {QStringLiteral("medical_services"), QStringLiteral("\uE2F1")},       // stethoscope
        {QStringLiteral("assignment"), QStringLiteral("\uE118")},             // mic
        {QStringLiteral("lightbulb_outline"), QStringLiteral("\uE1C2")},      // lightbulb
        {QStringLiteral("favorite_outline"), QStringLiteral("\uE0F2")},       // heart
        {QStringLiteral("person_search"), QStringLiteral("\uE579")},          // user-search
        {QStringLiteral("psychology"), QStringLiteral("\uE2D3")},             // flower
        {QStringLiteral("stars"), QStringLiteral("\uE412")},                  // sparkles
        {QStringLiteral("self_improvement"), QStringLiteral("\uE09B")},       // compass
        {QStringLiteral("handshake_outlined"), QStringLiteral("\uE5C0")},     // handshake
        {QStringLiteral("trending_up"), QStringLiteral("\uE191")},            // trending-up
        {QStringLiteral("groups_outlined"), QStringLiteral("\uE1A4")},        // users
    };
    return icons;
}

// Gives the title as the table has it, so "recruitment_call" yields "Recruitment", whereas
// getSessionTypeDisplayName() yields "recruitment interview". The id must match exactly; no match
// gives nullopt, which a caller can tell apart from an empty title.
std::optional<QString> builtInSessionTypeName(const QString &id) {
    const Json &types = meetingTypesDefault()["meetingTypes"];
    if (!types.is_array()) return std::nullopt;
    const std::string wanted = id.toStdString();
    for (const Json &type : types) {
        if (!type.is_object()) continue;
        const auto idIt = type.find("meetingType");
        const auto nameIt = type.find("meetingTypeName");
        // The end test has to come before the dereference. An id that isn't a string simply
        // compares unequal and doesn't throw.
        if (idIt == type.end() || *idIt != wanted) continue;
        // A matching entry without a usable title doesn't stop the scan; it goes on and ends in
        // nullopt unless a later entry has the same id.
        if (nameIt != type.end() && nameIt->is_string()) return fromJson(*nameIt);
    }
    return std::nullopt;
}

// These are lower-case nouns for use inside a sentence: "lecture_class" gives "lecture", not the
// title "Lectures and Webinars". Unknown and empty ids give "session", so a built-in type without
// a row here would go unnoticed under that general word.
QString getSessionTypeDisplayName(const QString &id) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("business_meetings"), QStringLiteral("business meeting")},
        {QStringLiteral("lecture_class"), QStringLiteral("lecture")},
        {QStringLiteral("medical_consultation"), QStringLiteral("medical consultation")},
        {QStringLiteral("journalism"), QStringLiteral("interview")},
        {QStringLiteral("solo_brainstorm"), QStringLiteral("brainstorming session")},
        {QStringLiteral("group_brainstorm"), QStringLiteral("group brainstorming session")},
        {QStringLiteral("personal_conversation"), QStringLiteral("personal conversation")},
        {QStringLiteral("recruitment_call"), QStringLiteral("recruitment interview")},
        {QStringLiteral("coaching_mentoring"), QStringLiteral("coaching session")},
        {QStringLiteral("job_interview_candidate"), QStringLiteral("job interview")},
        {QStringLiteral("spiritual_teaching"), QStringLiteral("spiritual teaching")},
        {QStringLiteral("negotiation"), QStringLiteral("negotiation")},
        {QStringLiteral("sales_meeting"), QStringLiteral("sales meeting")},
    };
    return names.value(id, QStringLiteral("session"));
}

// Fills both placeholders in a single pass from left to right. Inserted text is never scanned
// again, so a type name that itself contains "{AVAILABLE_TYPES}" comes out literally; two
// replace() calls in a row could expand it.
QString buildSessionTypeFlexibilityBlock(const QStringList &availableTypeNames, const QString &selectedTypeName) {
    static const QString templ = QStringLiteral(
        "\nThe role above describes your specialty for this session, based on the session type the user selected: "
        "\"{SELECTED_TYPE}\". Treat it as a lens, not a boundary. Users sometimes select a session type that doesn't "
        "match the actual conversation, and that is never a reason to refuse: always answer the user's actual request "
        "as a capable assistant, applying your specialty's framing only where it fits.\n\n"
        "If the conversation as a whole is clearly a different kind of session than the selected type (not just a "
        "brief digression), you may add one short sentence at the end of a response, at most once per conversation, "
        "suggesting the session type that fits better. Before adding it, check your earlier responses in the "
        "conversation history; if you already suggested switching, do not suggest it again. The available session "
        "types are: {AVAILABLE_TYPES}.\n\n"
        "Never decline a request because the conversation doesn't match your specialty.");
    static const QString selected = QStringLiteral("{SELECTED_TYPE}");
    static const QString available = QStringLiteral("{AVAILABLE_TYPES}");
    // Order and duplicates are kept as passed in. An empty list gives an empty text, and the
    // sentence then reads "types are: .".
    const QString joined = availableTypeNames.join(QStringLiteral(", "));
    QString out;
    // Enough for the whole result, since each placeholder occurs once in the template and
    // disappears: the final length is 32 less than this sum, 15 for one placeholder and 17 for the
    // other.
    out.reserve(templ.size() + selectedTypeName.size() + joined.size());
    qsizetype at = 0;
    while (at < templ.size()) {
        const QStringView rest = QStringView(templ).mid(at);
        if (rest.startsWith(selected)) {
            out += selectedTypeName;
            // The position moves by the placeholder's length, not by that of the inserted name,
            // because it counts in the template and not in the output.
            at += selected.size();
        } else if (rest.startsWith(available)) {
            out += joined;
            at += available.size();
        } else {
            // Copies one UTF-16 unit, including a brace that opens neither placeholder, so each
            // turn of the loop advances and it ends at the template's length.
            out += templ[at++];
        }
    }
    return out;
}
