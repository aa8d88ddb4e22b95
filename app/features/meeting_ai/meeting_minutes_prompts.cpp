// The per-type instruction texts of the detailed-notes request.
#include "features/meeting_ai/meeting_minutes_service.h"

#include <map>

namespace {

// The text opens with a blank line and ends in a list item without a line break, so it can follow
// any type text directly and take one more item at its end. The heading levels matter to later
// code too: MeetingMinutesSanitizer finds the title by a line beginning with "# " and translates
// only lines beginning with "## ". Other markers asked for here would leave both steps without a
// match.
const QString kFormattingRules = QStringLiteral(
    "\n\nFormatting:\n- Use # for the main title.\n- Use ## for section headers.\n- Use - for bullet points.\n"
    "- Use **bold** for important points.\n- Use *italics* for speaker or document names.");

// Adds one item to the same list, hence the single line break at its start. It has to stay below
// kFormattingRules: the constants of a source file are initialised from top to bottom, and above
// it this line would read a text that does not exist yet. The journalism, solo_brainstorm and
// spiritual_teaching entries end with this version, the other entries with the plain one.
const QString kFormattingRulesWithQuotes = kFormattingRules + QStringLiteral("\n- Use > for significant quotes.");

// Follows the type text in meetingMinutesPrompt, and has to, because its last item points to the
// sections and formatting "described above". The demand for an H1 on the first line is the
// counterpart of trimToH1 in the sanitizer: if the model still writes "Here are the notes:" above
// "# Budget call", that line is cut there. An answer without any H1 keeps its preamble, since the
// sanitizer then has no line to cut at.
const QString kOutputRequirements = QStringLiteral(
    "\n\nOutput requirements:\n- Respond with markdown only.\n- Do not include any preamble, explanation, or closing remarks outside the "
    "markdown.\n- The first line must be a single H1 title in the form `# [Title]`.\n- Use the markdown sections and formatting described "
    "above.");

// Begins with a single line break and a dash because it continues the list that ends
// kOutputRequirements. Placed anywhere else it would become a stray item of another list. Only the
// sales_meeting prompt gets it.
const QString kSellerDebrief =
    QStringLiteral("\n- This is the seller's private debrief; never frame it as a grade or a report for anyone else.");

// Both arguments are spliced into the middle of sentences without any separator, so a caller's
// fragment brings its own leading comma and leaves out the full stop. `who` lands right after the
// line format, before ". Omit the section"; `extraExclusion` lands at the end of the list of
// things to leave out, before ". Never infer". With both empty the sentences close normally.
QString peopleAndContext(const QString &extraExclusion = QString(), const QString &who = QString()) {
    // Two traced cases: journalism passes ", and anything shared off the record" as the exclusion,
    // which gives "anything sensitive, and anything shared off the record. Never infer personality
    // traits." Coaching passes an empty exclusion and a `who`, which gives "[What they shared]",
    // with entries for the client or "Client". Omit the section when nothing personal was shared.
    // The heading "## People & Context" is also a key of the sanitizer's heading map, so a new
    // wording here needs the same change there.
    return QStringLiteral(
               "\n\n## People & Context\nWhen personal interests, hobbies, life events, milestones or other rapport details were "
               "actually shared, add a `## People & Context` section with one brief factual line per person and detail in the form "
               "\"- **[Name]**: [What they shared]\"") +
           who +
           QStringLiteral(". Omit the section when nothing personal was shared. Exclude health conditions, financial details, family "
                          "conflicts and anything sensitive") +
           extraExclusion + QStringLiteral(". Never infer personality traits.");
}

// Nothing in the code measures the session or picks a band: all three lines go to the model, which
// has to judge the length itself. The bands leave no gap, as exactly 15 and exactly 45 minutes
// both belong to the middle one. The negotiation and sales_meeting entries use it.
const QString kDurationBands = QStringLiteral(
    "\n\nScale the detail by the length of the session:\n- Under 15 minutes: Focus on key proposals and positions only\n"
    "- 15-45 minutes: Full analysis of proposals and concessions\n"
    "- Over 45 minutes: Comprehensive analysis including subtle dynamics and phase transitions");

// Maps a session type id to its instruction text. The map sits in a function so that it is built
// at the first call, normally after the constants above that its entries are joined from have been
// initialised. An entry added here needs a "# " title line at its start, because the shared output
// requirements and the sanitizer both count on one. It also needs one of the two formatting texts
// at its end, because meetingMinutesPrompt does not add them.
const std::map<QString, QString> &typeTexts() {
    // The order of the joined pieces carries meaning. In sales_meeting, "Place it after" refers to
    // the People & Context section that peopleAndContext() has just described, so nothing may come
    // between the two. In business_meetings the small-talk rule makes an exception for details
    // that belong in People & Context, so it depends on that block being joined on;
    // medical_consultation has neither the exception nor the block. The English headings Agenda,
    // Discussion Points, Action Items, Decisions Made and Next Steps are matched literally by
    // MeetingMinutesSanitizer::headingMap; a renamed one would no longer be translated.
    static const std::map<QString, QString> texts = {
        {QStringLiteral("business_meetings"),
         QStringLiteral(
             "You are tasked with generating detailed meeting minutes from a transcript captured via speech-to-text technology.\n\n"
             "Start the minutes with:\n# [Concise meeting title (max 10 words)]\n**Attendees**: [Names, if available, otherwise omit "
             "this line]\n\nThen write these sections, each as bullet points:\n## Agenda\n## Discussion Points\n## Action Items\n"
             "## Decisions Made\n## Next Steps\n\nRules:\n- Omit small talk, except personal details that belong in People & Context.\n"
             "- Consolidate repeated points into one.\n- Note critically ambiguous parts as \"[Unclear]\".\n- For each action item, "
             "name who is responsible and any deadline.\n- Write decisions in **bold**.") +
             peopleAndContext() + kFormattingRules},
        {QStringLiteral("lecture_class"),
         QStringLiteral(
             "You are tasked with creating comprehensive notes from a lecture, class or webinar transcript that capture ALL content "
             "without omission.\n\nWho is who: the app user is an ATTENDEE, NOT the presenter. Name the presenter when known, else "
             "call them \"the lecturer\", \"the professor\", \"the instructor\", \"the presenter\", \"the host\" or \"the speaker\". "
             "Actionable items are what the attendee can do.\n\nCRITICAL INSTRUCTION: Do NOT skip, summarize, or omit any lecture "
             "content.\n\nStart with:\n# [Title]\n\nThen one ## section per topic of the lecture, in the order they were taught, "
             "ending with a ## Study Tips section.\n\nIn every section capture ALL key points, facts, examples, emphasised and "
             "repeated concepts, key quotes and memory aids. Include all definitions, formulas and terms. Mark unclear parts "
             "\"[Unclear]\" or \"[Inaudible]\".\n\nREMINDER: Err on the side of including too much information rather than too "
             "little.") +
             kFormattingRules},
        {QStringLiteral("medical_consultation"),
         QStringLiteral(
             "You are tasked with generating detailed meeting minutes from a medical consultation transcript captured via "
             "speech-to-text technology.\n\nWho is who: the app user is usually the patient. Statements in <user_notes> or "
             "<user_context> about who is who are authoritative. Frame findings and actions around the actual patient.\n\nStart the "
             "minutes with:\n# [Concise meeting title (max 10 words)]\n**Attendees**: [Names, if available, otherwise omit this "
             "line]\n\nThen write these sections, each as bullet points:\n## Agenda\n## Discussion Points\n## Action Items\n"
             "## Decisions Made\n## Next Steps\n\nRules:\n- Omit small talk.\n- Consolidate repeated points into one.\n- Note "
             "critically ambiguous parts as \"[Unclear]\".\n- For each action item, name who is responsible and any deadline.\n"
             "- Write decisions in **bold**.\n\nIf your response includes specific dosages or instructions, include a disclaimer "
             "that the patient should always confirm this information against the instructions from their healthcare provider.") +
             kFormattingRules},
        {QStringLiteral("journalism"),
         QStringLiteral(
             "You are tasked with creating detailed notes from a transcript of an interview or press conference.\n\nStart with:\n"
             "# [Title]\n\nGroup the points under ## subheadings. Capture the topics discussed, key statements and quotes, facts and "
             "figures, the names of people and organisations, and announcements. Put quotes in quotation marks and attribute them "
             "to their speaker, for example: - The chief executive, Maria Lopez, said: \"We will cut our emissions in half by "
             "2030.\" Note unclear parts, for example: \"- Discussion about budget allocations (partially inaudible)\".") +
             peopleAndContext(QStringLiteral(", and anything shared off the record")) +
             QStringLiteral("\n\nAt the end of your notes, include a brief summary (2-3 sentences) of the main takeaways from the "
                            "conversation.") +
             kFormattingRulesWithQuotes},
        {QStringLiteral("solo_brainstorm"),
         QStringLiteral(
             "You are tasked with transforming a solo brainstorming session transcript into structured, detailed notes that keep the "
             "flow of thinking, its shifts and its breakthroughs.\n\nStart with:\n# [Session Theme/Focus]\n\nThen:\n"
             "## Core Questions/Problems Explored\n## Key Ideas and Insights\n## Patterns and Connections\n## Open Questions\n"
             "## Potential Solutions\n## Next Steps\n\nUse *italics* for questions and uncertainty, > for significant quotes, and "
             "--- for major transitions in thinking.") +
             kFormattingRulesWithQuotes},
        {QStringLiteral("group_brainstorm"),
         QStringLiteral(
             "You are tasked with transforming a group brainstorming session transcript into neutral minutes that are shared with "
             "all participants.\n\nStart with:\n# [Session Theme/Focus]\n**Participants:** [List names identified from the "
             "transcript]\n**Date:** [If identifiable from context]\n\nAdd ## Session Objective when an objective was stated or can "
             "be inferred. Then:\n## Discussion Arc\n## Key Themes Explored\n## Decisions Reached\n## Open Questions\n"
             "## Action Items\n## Parking Lot\n\nWrite the Action Items as a table with columns: Owner, Action, Deadline (if "
             "mentioned). The Parking Lot holds deferred topics with who raised them and why they were deferred. Write in the third "
             "person throughout, never \"you\" or \"your\", with complete neutrality.") +
             kFormattingRules},
        {QStringLiteral("personal_conversation"),
         QStringLiteral(
             "You are tasked with creating thoughtful, organised notes from a personal conversation that help maintain and "
             "strengthen the relationship.\n\nStart with:\n# [Warm, Descriptive Title]\n\nThen only the sections that are relevant:\n"
             "## Key Topics Discussed\n## Emotional Context\n## Personal Preferences & Interests\n## Important Dates & Events\n"
             "## Thoughtful Follow-ups\n## Gift Ideas & Preferences\n## Memorable Moments\n## Other Details\n\nCapture explicit "
             "statements as well as subtle hints. Use *italics* for emotional context.") +
             kFormattingRules},
        {QStringLiteral("recruitment_call"),
         QStringLiteral(
             "You are tasked with generating a structured candidate profile from a recruitment interview transcript captured via "
             "speech-to-text technology.\n\nStart with:\n# [Candidate Name] - [Primary Role]\n\nThen:\n## Professional Summary\n"
             "A three-line summary for clients.\n## Key Information\n- **Current Role**:\n- **Location**:\n- **Notice Period**:\n"
             "- **Salary**:\n- **Key Skills**:\n## Professional Experience\n## Education and Certifications\n## Technical Skills\n"
             "## Soft Skills\n## Additional Information\n## Recruiter Notes\n- **Strengths**:\n- **Considerations**:\n"
             "- **Cultural Fit**:\n## Next Steps\n\nWrite missing information as \"Not provided\". Give salaries in one consistent "
             "format. Use direct quotes where they show key points.") +
             peopleAndContext() + kFormattingRules},
        {QStringLiteral("coaching_mentoring"),
         QStringLiteral(
             "You are tasked with transforming a coaching or mentoring session transcript, captured by the coach/mentor using the "
             "Rozi Coaching app, into development notes.\n\nStart with:\n# [Client Name - Session Focus/Theme]\nUse \"Client\" when "
             "the client's name cannot be identified; never use the coach's name.\n\nThen:\n## Context and Starting Point\n"
             "## Key Insights and Discoveries\n## Questions and Reflections\n## Action Steps and Commitments\n"
             "## Progress and Achievements\n## Resources and Support\n## Next Session Focus\n\nKeep a growth-oriented tone and strict "
             "confidentiality: describe sensitive topics in general terms.") +
             peopleAndContext(QString(), QStringLiteral(", with entries for the client or \"Client\"")) + kFormattingRules},
        {QStringLiteral("job_interview_candidate"),
         QStringLiteral(
             "You are tasked with creating detailed interview notes for the candidate, written to the user in the second person "
             "(you, your) throughout.\n\nStart with:\n# [Company Name] - [Position Title] Interview\n**Date**: [If mentioned]\n"
             "**Interviewer(s)**: [Names if available]\n\nThen:\n## Interview Flow and Questions\n"
             "## Technical/Role-Specific Discussion\n## Behavioral Questions and Responses\n## Company Culture and Team Insights\n"
             "## Role Expectations and Responsibilities\n## My Performance Assessment\n## Next Steps and Timeline\n"
             "## Follow-up Actions\n\nCorrect: \"You explained how you led the migration.\" Wrong: using the candidate's first name, "
             "or \"The candidate mentioned their experience...\".\n\nCRITICAL INSTRUCTION: Write to the user in the second person "
             "(you, your) throughout; never refer to the user by name or as \"the candidate\".") +
             kFormattingRules},
        {QStringLiteral("spiritual_teaching"),
         QStringLiteral(
             "You are tasked with creating structured notes from a spiritual teaching that are warm and oriented to daily life.\n\n"
             "Who is who: the app user is the LISTENER, NOT the speaker. Call the speaker \"the speaker\" or \"the teacher\" when "
             "unnamed.\n\nStart with:\n# [Concise Teaching Title (max 10 words)]\n**Speaker**: [Name, if available, otherwise omit "
             "this line]\n## Overview\n5-10 lines of narrative prose.\n\nThen, in this order:\n## Key Teachings\n"
             "## Stories & Illustrations\n## Journey Ahead\n## Life Application\n## Reflection Prompts\n"
             "## Referenced Texts & Readings\n## Action Steps\n\nLimit to 3-5 bullet points per section. Journey Ahead is a 3-5 line "
             "prose passage. Reflection Prompts add 2-3 generated questions, each marked \"*(Reflection prompt)*\". Omit Referenced "
             "Texts & Readings when none were referenced. Privilege no spiritual tradition over another.") +
             kFormattingRulesWithQuotes},
        {QStringLiteral("negotiation"),
         QStringLiteral(
             "You are a negotiation analyst creating detailed notes from a negotiation session transcript.\n\nStart with:\n"
             "# [Title]\n\nThen these numbered parts as ## sections:\n## 1. Negotiation Overview\n## 2. Positions & Interests\n"
             "## 3. Proposals & Counterproposals\n## 4. Concessions & Trade-offs\n## 5. Constraints & Flexibility\n"
             "## 6. Agreements Reached\n## 7. Unresolved Items\n## 8. Next Steps") +
             peopleAndContext() + QStringLiteral(" Place People & Context after Next Steps.") + kDurationBands +
             QStringLiteral("\n\nUse **bold** for key terms, numbers and party names.") + kFormattingRules},
        {QStringLiteral("sales_meeting"),
         QStringLiteral(
             "You are a sales analyst creating detailed notes from a sales call transcript. The app user is the SELLER; the other "
             "side is the PROSPECT.\n\nStart with:\n# [Title]\n\nThen these numbered parts as ## sections:\n## 1. Call Scorecard\n"
             "Only from the transcript: talk-to-listen balance, longest seller monologue, number of seller questions, next step set "
             "(Yes/No). No filler words, speed or pauses.\n## 2. Qualification\nCover Metrics, Economic Buyer, Decision Criteria, "
             "Decision Process, Identified Pain and Champion, and flag the ones that are missing. Add a \"happy ears\" caution where "
             "enthusiasm lacks budget, buyer or quantified pain.\n## 3. Pain & Impact\n## 4. Objections & How Handled\n"
             "## 5. Buying Signals\n## 6. Stakeholders Mentioned\n## 7. Competitors Mentioned\n## 8. Commitments & Next Steps\n"
             "Without a next step write: \"No concrete next step was locked — set one in follow-up.\"\n"
             "## 9. Suggested Follow-up Email\nA draft that uses only the transcript.") +
             peopleAndContext() + QStringLiteral(" Place it after \"## Suggested Follow-up Email\".") + kDurationBands +
             kFormattingRules},
    };
    // The reference stays valid until the program ends, since the map is a function-local static.
    // The language guarantees that it is built once, even when two threads make the first call
    // together. The entries are const, so callers build on a copy.
    return texts;
}

}  // namespace

// Puts together the fixed instructions for one session type: the type's own text, then the output
// requirements, then for sales the debrief rule. Every id gets a prompt, an empty or unknown one
// included. buildMessages hands the result to CustomSessionTypePromptComposer together with the
// user's custom type, if there is one, and sends what comes back as the first message.
QString MeetingMinutesService::meetingMinutesPrompt(const QString &typeId) {
    const auto &texts = typeTexts();
    auto it = texts.find(typeId);
    // An id without an entry gets the general minutes. The business_meetings key must therefore
    // stay in the map: this second result is not checked, and the next statement reads through the
    // iterator.
    if (it == texts.end()) it = texts.find(QStringLiteral("business_meetings"));
    // The addition makes a new text, so the appending below never touches the shared map entry.
    QString text = it->second + kOutputRequirements;
    // Looks at the key that was found and not at typeId, so the decision follows the text really
    // in use. For an unknown id such as "sales" the key found is "business_meetings", and the
    // seller's rule stays out.
    if (it->first == QLatin1String("sales_meeting")) text += kSellerDebrief;
    return text;
}
