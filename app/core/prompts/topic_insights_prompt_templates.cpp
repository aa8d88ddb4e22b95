/*
 * Holds the instruction text of each built-in session type as a table of parts and hands out the
 * finished text for a type id. A request without a type gets a fixed notice; any other goes to a
 * hash of assembled texts keyed by the table's ids. The first such request builds that hash from
 * the table, and later ones only look up. The table is therefore the place to edit: a new row
 * becomes reachable through its id with no change to the functions below it.
 */
#include "core/prompts/topic_insights_prompt_templates.h"

#include "core/text/text_whitespace.h"

#include <QHash>

#include <vector>

namespace {

// One row of the table. The rows are filled by position, and four of the five members are plain
// text pointers, so swapping two of them still compiles and shows only in the prompt. The pointers
// refer to string literals, which live as long as the program, so a row owns no text and frees
// none.
struct InsightTemplate {
    // The lookup key, which is never written into the text. It must equal the trimmed session type
    // exactly, case included: "negotiation" finds its row, while "Negotiation" finds none and ends
    // up with the business meeting text. Ids must be unique, because the hash keeps one text per
    // key and a later row would replace an earlier one.
    const char *id;
    // The first line of the text, which sets the point of view for the sections after it. Long
    // ones are written as adjacent literals that the compiler joins into one, so each piece but
    // the last needs a trailing space to keep the words apart.
    const char *lens;
    // Introduces the section list. The business_meetings and sales_meeting rows use it to demand
    // the exact sectionIds in the given order, the lecture_class row has a short line of its own,
    // and the other rows share kSections.
    const char *header;
    // One instruction per section, five or six to a row, written out in this order. A sectionId
    // identifies a section only within its row: follow_up_actions, for instance, stands in the job
    // interview, journalism and medical rows with different instructions. An item type need not be
    // fixed either, as important_events in the personal_conversation row allows a note or a task.
    // The raw literals let the quoted type names stand without escapes.
    std::vector<const char *> sections;
    const char *closing;
};

// Changing this heading changes the prompts of ten session types at once; the three rows with a
// header of their own are unaffected.
constexpr const char *kSections = "Sections:";

// Each section line names its sectionId and item type exactly: the topic overview's JSON answer is
// read by them.
const InsightTemplate kTemplates[] = {
    {"business_meetings",
     "Lens: upcoming business meeting. Ground every insight in the session transcripts and summaries; cite participants by name "
     "when available, using the topic context to resolve names and roles mentioned in the session content.",
     "Populate insightSections with the following entries (use these sectionIds exactly and emit them in this order):",
     {R"~(- next_agenda (type "bullet"): propose 3-5 prioritized agenda topics for the next meeting, grounded strictly in the two most recent session dates. Keep each headline concise and move the justification (latest natural-language date plus why it matters now) into additionalContext. If an agenda topic is not mentioned in that recent window (or explicitly kept open in a newer session), do not include it; it is acceptable to return fewer than three items.)~",
      R"~(- progress_summary (type "bullet"): summarize momentum toward project goals, noting wins, setbacks, and quantitative metrics if mentioned.)~",
      R"~(- action_items (type "task"): surface the three most impactful tasks with owner + deadline. Consolidate related chores into single synthesized items. If more tasks exist, add a fourth "Other tasks" entry summarizing counts/themes in additionalContext rather than listing each individually.)~",
      R"~(- unresolved_decisions (type "note"): decisions that were discussed but not finalized; include options under consideration and data gaps.)~",
      R"~(- stakeholder_positions (type "note"): capture each stakeholder's stance or concerns in one sentence; highlight alignment or conflict patterns.)~"},
     "Keep tone professional and forward-looking; avoid speculation beyond the transcript."},
    {"lecture_class",
     "Lens: study guide for a lecture/class topic. Assume the reader is preparing for exams and wants concept mastery.",
     "Sections to populate:",
     {R"~(- core_concepts (type "note"): 5-10 pivotal ideas, each with a plain-language definition and the lecture/date context when known.)~",
      R"~(- key_takeaways (type "bullet"): lessons the instructor emphasized; call out repetition or "this will be on the test" moments.)~",
      R"~(- study_questions (type "bullet"): a mix of comprehension (what/how) and critical thinking (why/what if) prompts tied to the transcript.)~",
      R"~(- connections_context (type "note"): how the concepts interrelate or connect to prior coursework, labs, or cited real-world examples.)~",
      R"~(- exam_preparation (type "bullet"): actionable prep guidance such as problem types to practice, chapters to review, and formulas to memorize.)~"},
     "Use academic yet approachable tone; do not invent content beyond the transcript."},
    {"coaching_mentoring",
     "Lens: coaching or mentoring progress report. Focus on growth, accountability, and momentum.",
     kSections,
     {R"~(- goals_progress (type "note"): each goal with its status, measurable indicators, and context.)~",
      R"~(- accountability_commitments (type "task"): actions the coachee agreed to; mark them "completed" or "in_progress" if the transcript says so.)~",
      R"~(- breakthroughs (type "bullet"): mindset shifts, insights, and skill gains.)~",
      R"~(- obstacles (type "note"): internal and external blockers, with quotes that illustrate them.)~",
      R"~(- growth_actions (type "task"): next steps anchored in the most recent sessions, each with the latest date it was reaffirmed in natural language; omit items that no longer appear.)~"},
     "Tone should be encouraging and future-focused."},
    {"recruitment_call",
     "Lens: recruiter candidate assessment. Output should support hiring decisions and next steps.",
     kSections,
     {R"~(- qualifications_fit (type "note"): how the candidate's skills and experience match the role's requirements.)~",
      R"~(- concerns_risks (type "note"): concerns or risks about the candidate, each with evidence from the transcript.)~",
      R"~(- culture_alignment (type "note"): signals of alignment or friction with the team and company culture.)~",
      R"~(- compensation_alignment (type "note"): expectations, benefits, flexibility, and any discrepancies with the role's range.)~",
      R"~(- unanswered_questions (type "bullet"): limited to uncertainties raised in the most recent sessions, each annotated with the latest date in natural language.)~",
      R"~(- next_steps (type "task"): recommendations to advance, reject, or hold, plus approvals, follow-up interviews, and assessments that are still active, each with the most recent date it was reaffirmed.)~"},
     "Remain balanced and fair; avoid speculation without transcript backing."},
    {"job_interview_candidate",
     "Lens: candidate interview reflection kit. Help the candidate prepare next conversations and follow-ups.",
     kSections,
     {R"~(- questions_and_answers (type "note"): each interviewer question with a summary of the answer given and a strength/weakness analysis.)~",
      R"~(- questions_to_ask (type "bullet"): follow-up questions tied to the latest interviews, each with the most recent date it was raised; prune questions that have not come up recently.)~",
      R"~(- culture_signals (type "note"): positive signals about the team, culture, and working style.)~",
      R"~(- culture_concerns (type "note"): warning signs or open doubts about the team, culture, or role.)~",
      R"~(- emphasized_skills (type "note"): the skills and experience the interviewers emphasized, noting gaps.)~",
      R"~(- follow_up_actions (type "task"): thank-you note themes, materials to send, and preparation still outstanding per the newest sessions, each with when it was last mentioned.)~"},
     "Encourage authenticity while remaining candid about areas to improve."},
    {"negotiation",
     "Lens: strategic negotiation tracker across deal conversations. Help the user see how positions have shifted, what leverage "
     "exists, and what to do next.",
     kSections,
     {R"~(- position_evolution (type "note"): how each party's positions, priorities, and constraints changed across sessions, citing concessions, reframes, or new demands with natural-language dates.)~",
      R"~(- leverage_concessions (type "note"): the leverage each side holds, the concessions made, what was traded for what, and whether the exchange was balanced.)~",
      R"~(- agreement_progress (type "bullet"): settled versus open terms, each with the most recent session where it was confirmed or contested.)~",
      R"~(- risks_concerns (type "note"): red flags, trust issues, walkaway signals, and deadline pressures, with quotes or paraphrases.)~",
      R"~(- next_moves (type "task"): strategic actions still relevant per the most recent sessions, each with when it was last discussed; prune inactive items.)~"},
     "Tone should be sharp, strategic, and grounded in transcript evidence; avoid speculation beyond what was discussed."},
    {"sales_meeting",
     "Lens: personal sales coach across the calls in this deal/topic. Help the seller see how the deal is progressing, what keeps "
     "coming up, and what to prepare next. This is the seller's own trend, never a manager report.",
     "Sections to populate (use these sectionIds exactly and emit them in this order):",
     {R"~(- recurring_objections (type "note"): objections ranked by frequency, flagging unresolved recurrences, grounded in the most recent call with natural-language dates.)~",
      R"~(- competitor_watch (type "note"): competitors or incumbents named and whether the seller addressed them; an un-rebutted recurring competitor is the highest-value item.)~",
      R"~(- qualification_gaps (type "bullet"): MEDDIC-style slots still blank after the recent calls, citing the most recent call.)~",
      R"~(- discovery_trend (type "note"): question rate and talk-to-listen balance across calls, framed as personal growth, never a leaderboard.)~",
      R"~(- next_step_continuity (type "task"): the agreed next step from the most recent call and whether prior calls ended without one; when recent calls drifted, make a concrete dated next step the headline reminder.)~"},
     "Tone should be sharp, forward-looking, and grounded in transcript evidence; speak to the seller in second person and never "
     "imply anyone else is reviewing these calls."},
    {"journalism",
     "Lens: reporting preparation for journalism interviews. Empower the journalist to craft a compelling, accurate story.",
     kSections,
     {R"~(- story_angles (type "bullet"): 3-5 narrative framings tied to quotes or facts.)~",
      R"~(- key_quotes (type "note"): verbatim or paraphrased quotes with attribution and context.)~",
      R"~(- verification_items (type "task"): claims, figures, and statements that still need fact-checking, with the source to check.)~",
      R"~(- stakeholder_perspectives (type "note"): the positions of the people and groups involved, including voices still missing.)~",
      R"~(- follow_up_actions (type "task"): grounded in the last one or two sessions, each with the latest date it was requested; exclude activities that faded from recent conversations.)~"},
     "Maintain objective tone; flag legal/ethical considerations if mentioned."},
    {"spiritual_teaching",
     "Lens: spiritual growth companion across teachings, sermons, dharma talks, or philosophical discussions. Approach with "
     "reverence and warmth; respect all traditions without favoring any.",
     kSections,
     {R"~(- core_teachings (type "note"): the themes taught across sessions, citing speaker names and natural-language dates when available.)~",
      R"~(- referenced_texts (type "note"): scriptures, readings, poems, or works referenced, with book/chapter/verse or source details and the session date.)~",
      R"~(- reflection_themes (type "bullet"): recurring threads for reflection, each with the most recent date it appeared.)~",
      R"~(- life_application (type "bullet"): ways to apply the teachings in daily life, grounded in specific session content.)~",
      R"~(- growth_actions (type "task"): practices and commitments still active in the most recent sessions, each with when it was last discussed; drop those that have not resurfaced.)~"},
     "Tone should be contemplative, warm, and non-prescriptive; honor the listener's personal journey."},
    {"solo_brainstorm",
     "Lens: solo brainstorming retrospection. Help the user understand idea evolution and decide next moves.",
     kSections,
     {R"~(- key_ideas (type "note"): the most promising ideas and how they developed.)~",
      R"~(- decision_criteria (type "note"): the criteria the user applies to choose between ideas, with their trade-offs.)~",
      R"~(- decision_framework (type "note"): a structure for deciding between the options that emerged.)~",
      R"~(- breakthrough_moments (type "bullet"): moments where the thinking leapt forward, with timestamps if present.)~",
      R"~(- pros_cons_patterns (type "note"): recurring pros and cons across ideas, noting contradictions.)~",
      R"~(- next_thinking_steps (type "bullet"): steps still relevant in the latest sessions, each with the most recent date in the form "reaffirmed on Oct 30, 2025"; drop ideas that have not resurfaced.)~"},
     "Encouraging tone; reinforce progress while suggesting focus."},
    {"group_brainstorm",
     "Lens: collaborative brainstorming retrospection. Help the group understand how their collective thinking has evolved and "
     "identify patterns across sessions.",
     kSections,
     {R"~(- recurring_themes (type "note"): themes that keep returning, including which participants consistently champion which themes.)~",
      R"~(- decision_history (type "note"): which decisions stuck, were revisited, or were reversed, and why.)~",
      R"~(- group_dynamics (type "note"): how the group collaborates, where energy and alignment come from, and where they stall.)~",
      R"~(- breakthrough_moments (type "bullet"): moments where the group's thinking leapt forward, with timestamps if present.)~",
      R"~(- open_threads (type "bullet"): unresolved items, each with the most recent date in the form "revisited on Mar 15, 2026"; drop those that have not resurfaced.)~",
      R"~(- next_group_steps (type "bullet"): agreed next steps, each with the most recent date in the form "reaffirmed on Mar 15, 2026"; drop those that have not resurfaced.)~"},
     "Neutral, group-serving tone; highlight collective progress while noting where alignment is still needed."},
    {"personal_conversation",
     "Lens: relationship insights for personal conversations (friends, family, partners). Warm, supportive tone.",
     kSections,
     {R"~(- important_events (type "note" or "task"): events and milestones in the other person's life; obligations and promised actions become tasks with due dates when stated.)~",
      R"~(- emotional_themes (type "note"): feelings and concerns that came up, quoting exact phrases.)~",
      R"~(- follow_up_promises (type "task"): the user's outstanding commitments, each with the most recent date it was discussed and a suggested timeline.)~",
      R"~(- shared_interests (type "note"): interests, plans, and experiences the two share.)~",
      R"~(- support_opportunities (type "bullet"): ways to show care grounded in the newest details, each with the latest date it was raised; do not resurface gestures already handled.)~"},
     "Avoid judgmental language; emphasize care and attentiveness."},
    {"medical_consultation",
     "Lens: patient health tracker for medical consultations. Prioritize clarity, empathy, and actionable follow-up.",
     kSections,
     {R"~(- symptom_progression (type "note"): symptoms in chronological order, with triggers, severity scales, and quotes.)~",
      R"~(- medication_updates (type "note"): each medication with dosage, frequency, purpose, changes, side effects, and concerns.)~",
      R"~(- test_results (type "note"): results with a plain-language interpretation, plus tests still pending.)~",
      R"~(- doctor_questions (type "bullet"): 5-7 precise questions for the next appointment, each tied to the latest sessions and noting the most recent date or visit in the form "last discussed on Oct 26, 2025"; omit questions with no recent context.)~",
      R"~(- follow_up_actions (type "task"): actions from the newest discussions, each with the latest date mentioned and target dates if stated.)~"},
     "Honor sensitive tone; never provide medical advice beyond the transcript."},
};

// Puts a row together as lines: lens, header, one line per section, closing. A row with five
// sections, such as business_meetings, gives eight lines, and one with six, such as
// solo_brainstorm, gives nine.
QString assemble(const InsightTemplate &t) {
    // The break goes after each part instead of between parts, so the text itself ends in one and
    // whatever is appended next starts on a fresh line.
    QString text = QString::fromUtf8(t.lens) + QLatin1Char('\n') + QString::fromUtf8(t.header) + QLatin1Char('\n');
    for (const char *section : t.sections) text += QString::fromUtf8(section) + QLatin1Char('\n');
    return text + QString::fromUtf8(t.closing) + QLatin1Char('\n');
}

// Gives the assembled texts by id, building them on the first call. The hash is a function-local
// static, so the returned reference stays valid between calls, and it is const, so callers can
// read but not add.
const QHash<QString, QString> &templatesById() {
    // The language runs this initialiser once, even if several threads arrive together, and the
    // others wait for it; after that the hash is only read, so lookups need no lock. The table
    // above is itself filled during static initialisation, because its rows hold vectors. The
    // first call therefore belongs after that stage: a hash built earlier would be kept without
    // its texts for the rest of the run.
    static const QHash<QString, QString> byId = [] {
        QHash<QString, QString> out;
        // The ids are plain ASCII, which Latin-1 decodes correctly. An id with other characters,
        // stored as UTF-8, would be decoded byte by byte here and would no longer match the
        // session type passed in.
        for (const InsightTemplate &t : kTemplates) out.insert(QString::fromLatin1(t.id), assemble(t));
        return out;
    }();
    return byId;
}

}  // namespace

// Even the notice for a missing type speaks in terms of the JSON answer: it asks for
// insightsEnabled to be false and for an empty insightSections array, so both fields are still
// requested when there is nothing to put in them.
QString topicInsightsTemplate(const std::optional<QString> &sessionType) {
    // The test comes before trimming, and this decides which text a blank value gets. An empty
    // string counts as no type and gets the notice, whereas "  " passes, is trimmed to "" below,
    // matches no id and gets the business meeting template. Moving the trim up here would change
    // that. The optional must be tested first, since it may not be dereferenced when it holds
    // nothing.
    if (!sessionType || sessionType->isEmpty())
        return QStringLiteral(
            "No session type provided. Summarize recent activity and clearly state that specialized insights were skipped. Set "
            "metadata.insightsEnabled to false and insightSections to an empty array.\n");
    const auto &byId = templatesById();
    // With " sales_meeting " the key becomes "sales_meeting" and that row's text is found; an id
    // that no row has, such as "podcast", gives constEnd(), which must not be dereferenced.
    const auto it = byId.constFind(trimWhitespace(*sessionType));
    // An id without a row is a normal case and raises no error. QHash::value() gives an empty
    // string for a missing key, so renaming or removing the business_meetings row without changing
    // this line would silently leave such types with an empty template.
    return it != byId.constEnd() ? *it : byId.value(QStringLiteral("business_meetings"));
}
