/*
 * Builds the instruction texts that tell a model how to judge live feedback suggestions, one text
 * per session type. A text asks for five true/false criteria per suggestion and for no overall
 * verdict. Eleven types are rows of wording that assemble() pours into one frame, while
 * negotiations and sales calls have functions of their own because they judge repetition by intent
 * and carry extra rejection patterns. judgeTexts() builds the texts together on first use and
 * keeps them in a hash by id; getJudgePrompt() maps the caller's id and reads that hash. The
 * builders share small helpers that agree on who writes the line breaks, so a change to one
 * helper's spacing shows in every text.
 */
#include "core/prompts/live_judge_prompts.h"

#include "core/prompts/live_prompt_selection.h"

#include <QHash>

#include <vector>

namespace {

// Follows the opening sentence after one space. Ten of the table rows, the negotiation text and
// the sales text use it; the group brainstorm row supplies a milder sentence, since there the
// assistant is meant to speak up more often.
constexpr const char *kSelective = "BE VERY SELECTIVE - most suggestions should be rejected.";

// The answer contract every text ends with, before its "Remember:" line.
constexpr const char *kResponseFormat = R"~(RESPONSE FORMAT:
{
  "evaluations": [
    {
      "suggestion_index": 0,
      "criteria": {
        "actionable": true/false,
        "valuable": true/false,
        "timely": true/false,
        "non_repetitive": true/false,
        "contextual": true/false
      }
    }
  ]
})~";

// The fourth criterion, the same in every text but the sales call's.
constexpr const char *kNonRepetitive = R"~(NON_REPETITIVE: Is this distinct in SUBJECT MATTER from all prior feedback in the conversation history?
   - TRUE: A genuinely new subject not raised in any prior feedback
   - TRUE: A familiar move (asking, clarifying, capturing) applied to a new subject that entered the conversation after the prior feedback
   - FALSE: Repeats the topic-thread of earlier feedback (the same subject), even with new wording or a new angle
   - FALSE: Re-raises an already-surfaced open question or unresolved item, even with escalating urgency ("you've asked twice", "you keep circling"))~";

// Carries its own "1. " and no line break at the end, so it has to come first in a numbered list
// and the caller has to start rule 2 with a line break. The sales text words its first rule
// itself, so an edit here does not reach it.
constexpr const char *kIdenticalPhrasing =
    "1. IDENTICAL PHRASING: If the suggestion contains the exact same question or very similar wording, REJECT immediately";

// Stands directly under the "ADDITIONAL RESTRICTIONS:" heading as the first bullet. It has no line
// break at either end; the bullets after it bring their own leading one.
constexpr const char *kVagueRule = R"~(- If suggestion uses vague phrases like "you might want to consider", mark ACTIONABLE as false)~";

// The wording is held as plain char literals and decoded here as UTF-8. This matters for the long
// dashes in the negotiation and sales texts, which take several bytes each and would turn into
// stray characters if read as Latin-1.
QString utf8(const char *text) { return QString::fromUtf8(text); }

// Puts a line break before each line and none after the last, so the result can be appended
// straight to a heading or question. With lines "a" and "b" and the prefix "- " it gives "\n- a\n-
// b"; an empty vector gives an empty string, so the text before it stays unchanged.
QString list(const std::vector<const char *> &lines, const char *prefix) {
    QString out;
    for (const char *line : lines) out += QLatin1Char('\n') + utf8(prefix) + utf8(line);
    return out;
}

// One judged question with its sample verdicts. The number of examples is free: the group
// brainstorm's VALUABLE has two and its TIMELY has five.
struct Criterion {
    // Holds no number, because criteriaBlock adds it from the final position. A number written
    // here would appear twice.
    const char *question;               // after "N. "
    // The TRUE or FALSE mark is part of each string. Nothing checks it, so a line without it would
    // reach the model as an example with no verdict.
    std::vector<const char *> examples;  // "TRUE: …" / "FALSE: …"
};

// The five criteria, numbered, examples indented by three spaces, a blank line between criteria.
// The fourth is always the shared NON_REPETITIVE unless `nonRepetitive` is given.
QString criteriaBlock(const char *heading, const std::vector<Criterion> &four, const char *nonRepetitive = nullptr) {
    // Collects the finished criteria before numbering them, so the fourth can be slipped in
    // between the caller's third and last.
    QStringList parts;
    // The result of list() begins with a line break, so the question and its first example need no
    // separator here.
    for (const Criterion &c : four) parts << utf8(c.question) + list(c.examples, "   - ");
    // Index 3 makes this the fourth entry and pushes the caller's last criterion to fifth place.
    // The insert needs at least three entries in the list already; the callers pass four, in the
    // order ACTIONABLE, VALUABLE, TIMELY, then CONTEXTUAL or NEUTRAL.
    parts.insert(3, utf8(nonRepetitive ? nonRepetitive : kNonRepetitive));
    // Numbering has to come after the insert. At i = 3 the inserted text becomes "4.
    // NON_REPETITIVE: ..." and at i = 4 the caller's last one becomes "5. CONTEXTUAL: ...".
    // Numbering first would give the caller's last criterion a 4 and leave the inserted one
    // without a number.
    for (qsizetype i = 0; i < parts.size(); ++i) parts[i].prepend(QString::number(i + 1) + QStringLiteral(". "));
    // One line break ties the heading to the first criterion, while the criteria themselves are a
    // blank line apart. There is no trailing break, as the callers join whole blocks with their
    // own blank line.
    return utf8(heading) + QLatin1Char('\n') + parts.join(QStringLiteral("\n\n"));
}

// One of the eleven texts that judge repetition by subject matter.
struct SubjectJudgeText {
    // Becomes the key in judgeTexts(), so it has to match exactly, including case, what
    // getJudgePrompt() looks up. Two rows with the same id would not be reported: the later one
    // would replace the earlier in the hash.
    const char *id;
    // Ends with its own full stop and no space, as assemble() adds the single space before the
    // next sentence.
    const char *opening;  // the first sentence
    // kSelective in every row but the group brainstorm's, which sets its own tone here.
    const char *selective;
    // A bare list without an article or "the same", because the sentence already has them. The
    // lecture row gives "(the same concept, definition, example, or open question)".
    const char *subjects;  // "the same …" of rule 2
    // Names kinds of advice that may be used again on a new subject. The brackets and the full
    // stop come from the sentence around it.
    const char *moves;     // the parenthesis of rule 4
    // An optional full sentence added after rule 4, telling the model that questions are normal
    // for this type, so being another question is no ground for rejection. Null leaves it out
    // without a stray space.
    const char *questionsSentence;
    // Fills the first gap of the closing sentence, with its article where one is needed. The
    // lecture row reads "If the suggestion targets a concept or point that entered the lecture
    // AFTER the prior feedback".
    const char *newThings;
    const char *setting;   // "entered the …"
    const char *examples;  // journalism only
    // The group brainstorm has a heading without "STRICT", in line with its milder opening; the
    // other rows use kStrictHeading.
    const char *criteriaHeading;
    // Order matters here, since criteriaBlock() numbers by position and puts NON_REPETITIVE before
    // the last entry.
    std::vector<Criterion> criteria;  // ACTIONABLE, VALUABLE, TIMELY, CONTEXTUAL (or NEUTRAL)
    // Phrases the model should turn down as they stand. The quotation marks are added by
    // rejectionExamples(), so they must not be part of the strings.
    std::vector<const char *> rejections;  // quoted
    // Descriptions of a kind of advice rather than sample phrases, which is why they are printed
    // without quotation marks after the quoted ones.
    std::vector<const char *> rejectionTail;  // unquoted closing lines
    // Used without an article, as in "could apply to any medical consultation". Null drops the
    // whole restrictions block, including the rules on vague phrases and on addressing the user as
    // "you", not just the line with the noun.
    const char *restrictionNoun;  // null: no additional restrictions
    // Completes "Only truly exceptional insights ... should pass all criteria", so it is a
    // fragment with no capital or full stop. Null selects the fixed group sentence instead. It is
    // tested apart from restrictionNoun, so a row may set one without the other.
    const char *remember;
};

// Shared by ten table rows, the negotiation text and the sales text. It ends in a colon without a
// line break, which criteriaBlock() adds.
constexpr const char *kStrictHeading = "STRICT EVALUATION CRITERIA (evaluate each as true/false):";

// The criteria of the types other than business meetings and group brainstorms share one shape.
struct CriteriaWords {
    // Also carries the demand that the advice address the user directly as "you". The last line of
    // the restrictions block in assemble() refers back to this criterion, so the two should stay
    // in step.
    const char *actionable;  // the full ACTIONABLE question line
    // One accepted example and two refused ones: the first refusal needs action after the session,
    // the second is too general to act on within the 60 seconds the question allows.
    const char *actTrue, *actLater, *actGeneral;
    // Names the person the advice has to beat, such as an experienced recruiter or a prepared
    // patient. That choice sets how high the bar is for the type.
    const char *valuable;
    // The accepted example points to something specific that was said and easily missed. The two
    // refused ones are what the person named in the question would do anyway.
    const char *valTrue, *valObvious, *valBasic;
    // Asks about the current moment only; whether the subject was already covered by feedback is
    // left to NON_REPETITIVE.
    const char *timely;
    // The first two are TRUE cases: something that just happened, and a link from the current
    // moment to an earlier session. The last two are FALSE cases: advice that fits any time, and a
    // point from much earlier. So an old subject passes only when something current brings it
    // back.
    const char *timelyNow, *timelyLink, *timelyAny, *timelyOld;
    // Sets details from the session against stock advice for the same field, and is printed as the
    // fifth criterion.
    const char *contextual;
    // The TRUE line asks for details just mentioned. The first FALSE line uses the same test as
    // the restrictions bullet built from restrictionNoun, so the model meets that rule in two
    // places.
    const char *ctxTrue, *ctxAny, *ctxGeneral;
};

// Regroups the flat list of words into the four criteria criteriaBlock() expects. Only pointers
// are copied, and they point to string literals, so the result stays valid after the temporary
// CriteriaWords is gone. Nine rows use it; business meetings and group brainstorms write their
// criteria out because their example counts or questions differ.
std::vector<Criterion> shapedCriteria(const CriteriaWords &w) {
    // The question comes first and the examples follow in the order they are printed, with the
    // TRUE cases before the FALSE ones.
    return {{w.actionable, {w.actTrue, w.actLater, w.actGeneral}},
            {w.valuable, {w.valTrue, w.valObvious, w.valBasic}},
            {w.timely, {w.timelyNow, w.timelyLink, w.timelyAny, w.timelyOld}},
            {w.contextual, {w.ctxTrue, w.ctxAny, w.ctxGeneral}}};
}

// The wording table. Rows are filled by position and nearly all fields are const char pointers, so
// two swapped strings compile without complaint and only show in the finished text. An unused
// optional field in the middle needs an explicit nullptr to keep the later ones in place. Fields
// left off at the end become null, which for the last two means the group brainstorm's treatment.
const std::vector<SubjectJudgeText> &subjectTexts() {
    // Built on the first call and kept for the life of the program. Its one caller is the set-up
    // of judgeTexts(), so an edit to a row takes effect only through the texts assembled there.
    static const std::vector<SubjectJudgeText> texts = {
        {"business_meetings",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a user be more effective in "
         "their business meeting.",
         kSelective,
         "figure, claim, assumption, decision, or open item",
         "both are questions, both are clarifications, both ask for specifics",
         "Most good suggestions are questions.",
         "a person, statement, or topic",
         "conversation",
         nullptr,
         kStrictHeading,
         {{R"~(ACTIONABLE: Can the user act on this advice in the NEXT 60 SECONDS of conversation? AND does it address the user directly as "you"?)~",
           {R"~(TRUE: "Ask about their timeline for this decision")~",
            R"~(FALSE: "Consider aligning events with product launches" (requires future planning))~",
            R"~(FALSE: "You should take better notes" (not immediate conversation action))~"}},
          {"VALUABLE: Would this provide insight that an EXPERIENCED PROFESSIONAL would likely miss?",
           {R"~(TRUE: "They seem frustrated about X - might be worth acknowledging that first")~",
            R"~(FALSE: "You should ask follow-up questions" (obvious to any professional))~",
            R"~(FALSE: "Consider the budget implications" (most professionals think of this))~"}},
          {"TIMELY: The card is about the last exchange in <happening_now> and still unanswered there.",
           {"TRUE: That exchange is an open decision and the card adds one specific angle nobody has said",
            "FALSE: That exchange is small talk, a goodbye, logistics, or has left this subject",
            "FALSE: That exchange already answered or said this",
            "FALSE: It returns to an earlier topic or a past meeting item this exchange is not about"}},
          {"CONTEXTUAL: Does this leverage specific conversation details rather than generic advice?",
           {"TRUE: References specific names, problems, or details just mentioned",
            "TRUE: References specific details from previous sessions that relate to the current discussion",
            "FALSE: Could apply to any business meeting", "FALSE: General communication advice"}}},
         {"You should ask follow-up questions", "Consider taking notes", "Think about the budget", "Clarify the timeline",
          "Ask about next steps", "Consider the stakeholders", "You might want to summarize"},
         {"Generic advice that any professional would know"},
         "meeting",
         "that require AI assistance"},
        {"lecture_class",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help an attendee be more "
         "effective in their lecture, class, or webinar.",
         kSelective,
         "concept, definition, example, or open question",
         "both are clarifications, both are questions, both are note prompts",
         nullptr,
         "a concept or point",
         "lecture",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the attendee act on this advice in the NEXT 60 SECONDS of the session? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask how this formula differs from the one on the previous slide")~",
              R"~(FALSE: "Review this chapter before the exam" (requires action after the session))~",
              R"~(FALSE: "Participate more in class" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that a GOOD, ENGAGED ATTENDEE would likely miss?",
              R"~(TRUE: "The professor just contradicted the definition from the start of the lecture - ask which one applies")~",
              R"~(FALSE: "Write down the key points" (obvious to any attendee))~",
              R"~(FALSE: "Pay attention to the examples" (basic attendee behavior))~",
              "TIMELY: Does this fit the current session context?",
              "TRUE: The presenter just introduced a concept that needs clarifying now",
              "TRUE: The current material connects to a concept from a previous session",
              "FALSE: General study advice that could apply at any time",
              "FALSE: A concept discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific lecture content rather than generic study advice?",
              "TRUE: References specific concepts, examples, or formulas just presented", "FALSE: Could apply to any lecture",
              "FALSE: General study strategies"}),
         {"You should take notes", "Pay attention to the professor", "Ask questions if confused", "Review the material later",
          "Focus on key concepts", "Listen carefully"},
         {"Generic study advice that any student would know"},
         "lecture",
         "about the specific lecture content"},
        {"medical_consultation",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a patient be more effective "
         "in their medical consultation.",
         kSelective,
         "symptom, medication, test, diagnosis, or instruction",
         "both are clarifications, both are questions about a medication",
         "Most good suggestions are questions.",
         "a symptom, treatment, or detail",
         "consultation",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the patient act on this advice in the NEXT 60 SECONDS of the consultation? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask whether the new dose should be taken with food")~",
              R"~(FALSE: "Research this condition at home" (requires action after the consultation))~",
              R"~(FALSE: "Be more involved in your care" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that a PREPARED PATIENT would likely miss?",
              R"~(TRUE: "The doctor mentioned two tests but only explained one - ask what the second is for")~",
              R"~(FALSE: "Ask about side effects" (obvious to any patient))~",
              R"~(FALSE: "Tell the doctor how you feel" (basic patient behavior))~",
              "TIMELY: Does this fit the current consultation context?",
              "TRUE: The doctor just described a treatment step that needs a question now",
              "TRUE: The current symptom connects to something raised in a previous consultation",
              "FALSE: General health advice that could apply at any time",
              "FALSE: A topic discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific medical information discussed rather than generic health advice?",
              "TRUE: References specific symptoms, medications, or results just mentioned",
              "FALSE: Could apply to any medical consultation", "FALSE: General health and wellness strategies"}),
         {"You should ask questions", "Take notes during the appointment", "Ask about side effects", "Get a second opinion",
          "Follow up with your doctor", "Bring a list of questions"},
         {"Generic medical advice that any patient would know"},
         "medical consultation",
         "about the specific medical discussion"},
        {"journalism",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a journalist be more "
         "effective in their interview or reporting.",
         kSelective,
         "figure, claim, assumption, decision, or open item",
         "both are questions, both are clarifications, both ask for specifics",
         "Most good suggestions are questions.",
         "a person, statement, or topic",
         "conversation",
         R"~(Examples:
- Previous: "Ask Mark what he meant by 'a temporary adjustment'"
- REJECT: "Press Mark again on what 'a temporary adjustment' really means" (same subject, new wording)
- ACCEPT: "Clarify the disclosure policy details" (also a clarification, but a new subject)
- ACCEPT: "Point out that Mark called the cut temporary but earlier said it was permanent" (new subject and angle))~",
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the journalist act on this advice in the NEXT 60 SECONDS of the interview? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask who approved the budget change she just mentioned")~",
              R"~(FALSE: "Check the public records after the interview" (requires action after the interview))~",
              R"~(FALSE: "Be more probing" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that an EXPERIENCED JOURNALIST would likely miss?",
              R"~(TRUE: "He gave two different start dates for the program - ask which is right")~",
              R"~(FALSE: "Ask for sources" (obvious to any journalist))~",
              R"~(FALSE: "Record the interview" (basic journalist behavior))~",
              "TIMELY: Does this fit the current interview context?",
              "TRUE: The interviewee just made a claim that needs a follow-up now",
              "TRUE: The current answer connects to a statement from a previous interview",
              "FALSE: General interviewing advice that could apply at any time",
              "FALSE: A point discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific interview content rather than generic journalism advice?",
              "TRUE: References specific claims, names, or quotes just mentioned", "FALSE: Could apply to any interview",
              "FALSE: General journalism strategies"}),
         {"You should ask follow-up questions", "Verify the facts", "Ask for specific examples", "Press for more details",
          "Ask about sources", "Get the other side of the story"},
         {"Generic journalism advice that any reporter would know"},
         "interview",
         "about the specific interview content"},
        {"solo_brainstorm",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help someone be more effective in "
         "their solo brainstorming session.",
         kSelective,
         "idea, theme, assumption, or open thread",
         "both are organizing moves, both are expansion prompts",
         nullptr,
         "an idea or theme",
         "session",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the person act on this advice in the NEXT 60 SECONDS of their thinking process? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Group the three pricing ideas you just listed and pick the one to test first")~",
              R"~(FALSE: "Sleep on it and revisit tomorrow" (requires action outside the session))~",
              R"~(FALSE: "Be more creative" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that a CREATIVE THINKER would likely miss?",
              R"~(TRUE: "Your onboarding idea and your churn idea solve the same problem - combine them")~",
              R"~(FALSE: "Write down your ideas" (obvious to any brainstormer))~",
              R"~(FALSE: "Keep generating ideas" (basic brainstorming behavior))~",
              "TIMELY: Does this fit the current thinking context?",
              "TRUE: The user just voiced an idea that can be developed now",
              "TRUE: The current idea connects to one from a previous session",
              "FALSE: General creativity advice that could apply at any time",
              "FALSE: An idea explored much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific ideas or thoughts just expressed rather than generic creativity advice?",
              "TRUE: References specific ideas or themes just mentioned", "FALSE: Could apply to any brainstorming session",
              "FALSE: General creativity strategies"}),
         {"You should write down your ideas", "Think more creatively", "Consider different perspectives", "Organize your thoughts",
          "Take a break if stuck", "Build on your ideas"},
         {"Generic creativity advice that any brainstormer would know"},
         "brainstorming session",
         "about the specific thinking patterns"},
        {"group_brainstorm",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a group be more effective in "
         "their collaborative brainstorming session.",
         "Be selective but not overly restrictive - in a group setting, Rozi is a participant and speaking up with useful observations "
         "is expected.",
         "idea, assumption, tension, or connection",
         "both surface an assumption, both point out a connection",
         nullptr,
         "ideas, tensions, or connections",
         "discussion",
         nullptr,
         "EVALUATION CRITERIA (evaluate each as true/false):",
         {{"ACTIONABLE: Can the group act on this observation in their CURRENT discussion? Does it address the group collectively?",
           {R"~(TRUE: "Before voting, the group could check whether both options assume the same launch date")~",
            R"~(FALSE: "Schedule a follow-up meeting to revisit this" (for later, not the current discussion))~",
            "FALSE: Advice directed at a single participant"}},
          {"VALUABLE: Would this provide insight that the GROUP would likely miss without an outside perspective?",
           {R"~(TRUE: "Ana's point on timing and Ben's point on cost may be more connected than they appear")~",
            R"~(FALSE: "The group should consider all options" (obvious to any group))~"}},
          {"TIMELY: Does this fit the current moment in the discussion?",
           {"TRUE: Two speakers just made related but unconnected points",
            "TRUE: The discussion has been circling the same issue for several exchanges",
            "TRUE: The current idea connects to a decision from a previous session",
            "FALSE: General facilitation advice that could apply at any time",
            "FALSE: An idea discussed much earlier with no current relevance"}},
          {"NEUTRAL: Is the suggestion impartial and group-serving?",
           {"TRUE: Connects ideas from multiple speakers without favoring anyone", "TRUE: Surfaces a tension without taking sides",
            "FALSE: Suggests one person's idea is better than another's", "FALSE: Singles out a participant negatively"}}},
         {"The group should brainstorm more ideas", "Consider all perspectives", "Make sure everyone has a chance to speak",
          "Think about this more carefully"},
         {"Generic facilitation advice that any experienced facilitator would know",
          "Any suggestion that favors one participant over others"},
         nullptr,
         nullptr},
        {"personal_conversation",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help someone be more effective in "
         "their personal relationship conversation.",
         kSelective,
         "feeling, event, or concern",
         "both are acknowledgments, both are emotion-focused questions",
         nullptr,
         "a feeling, event, or topic",
         "conversation",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the person act on this advice in the NEXT 60 SECONDS of their conversation? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask how her first week at the new job actually felt")~",
              R"~(FALSE: "Plan a surprise for next weekend" (requires action after the conversation))~",
              R"~(FALSE: "Be a better listener" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that a CARING PERSON would likely miss?",
              R"~(TRUE: "He mentioned his father twice and changed the subject both times - gently ask about him")~",
              R"~(FALSE: "Show that you care" (obvious to any caring person))~",
              R"~(FALSE: "Make eye contact" (basic caring behavior))~",
              "TIMELY: Does this fit the current conversation context?",
              "TRUE: They just shared something that calls for acknowledgment now",
              "TRUE: What they are saying connects to something from a previous conversation",
              "FALSE: General relationship advice that could apply at any time",
              "FALSE: A topic discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific conversation details rather than generic relationship advice?",
              "TRUE: References specific feelings, events, or details just mentioned",
              "FALSE: Could apply to any personal conversation", "FALSE: General relationship strategies"}),
         {"You should listen more", "Ask how they're feeling", "Be supportive", "Show empathy", "Ask follow-up questions",
          "Validate their feelings"},
         {"Generic relationship advice that any caring person would know"},
         "personal conversation",
         "about the specific relationship dynamic"},
        {"recruitment_call",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a recruiter/hiring manager "
         "be more effective in their interview.",
         kSelective,
         "skill, experience, gap, or answer",
         "both probe for details, both are behavioral questions",
         "Most good suggestions are questions.",
         "a skill, experience, or answer",
         "interview",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the interviewer act on this advice in the NEXT 60 SECONDS of the interview? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask what her own part in the migration she just described was")~",
              R"~(FALSE: "Check his references after the call" (requires action after the interview))~",
              R"~(FALSE: "Evaluate the candidate more thoroughly" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that an EXPERIENCED RECRUITER would likely miss?",
              R"~(TRUE: "He said 'we' for every achievement - ask what he did himself")~",
              R"~(FALSE: "Ask about their experience" (obvious to any recruiter))~",
              R"~(FALSE: "Take notes on the answers" (basic recruiter behavior))~",
              "TIMELY: Does this fit the current interview context?",
              "TRUE: The candidate just gave an answer that needs probing now",
              "TRUE: The current answer connects to a concern from a previous interview round",
              "FALSE: General interviewing advice that could apply at any time",
              "FALSE: An answer discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific candidate responses rather than generic interview advice?",
              "TRUE: References specific answers, skills, or experiences just mentioned", "FALSE: Could apply to any interview",
              "FALSE: General recruitment strategies"}),
         {"You should ask behavioral questions", "Assess their cultural fit", "Ask for specific examples", "Probe deeper",
          "Check their references", "Evaluate their skills"},
         {"Generic recruitment advice that any hiring manager would know"},
         "interview",
         "about the specific candidate interaction"},
        {"coaching_mentoring",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a coach be more effective "
         "in their coaching session.",
         kSelective,
         "pattern, belief, goal, or commitment",
         "both explore deeper, both are powerful questions",
         "Most good coaching suggestions are questions.",
         "a pattern, belief, or topic",
         "session",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the coach act on this advice in the NEXT 60 SECONDS of the session? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Ask what 'not ready yet' would look like if she were ready")~",
              R"~(FALSE: "Send the client a reflection worksheet afterwards" (requires action after the session))~",
              R"~(FALSE: "Be more present" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that an EXPERIENCED COACH would likely miss?",
              R"~(TRUE: "He called the promotion 'their idea' three times - explore whose goal it is")~",
              R"~(FALSE: "Ask open questions" (obvious to any coach))~",
              R"~(FALSE: "Listen to the client" (basic coaching behavior))~",
              "TIMELY: Does this fit the current coaching context?",
              "TRUE: The client just said something that invites a deeper question now",
              "TRUE: The current topic connects to a commitment from a previous session",
              "FALSE: General coaching advice that could apply at any time",
              "FALSE: A topic discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific client responses rather than generic coaching advice?",
              "TRUE: References specific words, beliefs, or goals the client just expressed", "FALSE: Could apply to any coaching session",
              "FALSE: General coaching strategies"}),
         {"You should ask powerful questions", "Listen more actively", "Reflect back what you heard", "Help them set goals",
          "Create accountability", "Be more present"},
         {"Generic coaching advice that any coach would know"},
         "coaching session",
         "about the specific coaching dynamic"},
        {"job_interview_candidate",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a job candidate be more "
         "effective in their interview.",
         kSelective,
         "question, story, skill, or concern",
         "both give examples, both showcase a skill",
         nullptr,
         "a question, requirement, or topic",
         "interview",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the candidate act on this advice in the NEXT 60 SECONDS of the interview? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Mention the vendor migration you led when they ask about tight deadlines")~",
              R"~(FALSE: "Send a thank-you note tomorrow" (requires action after the interview))~",
              R"~(FALSE: "Be more confident" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that a PREPARED CANDIDATE would likely miss?",
              R"~(TRUE: "She mentioned the team lost two people - ask how the role would cover that gap")~",
              R"~(FALSE: "Research the company" (obvious to any candidate))~",
              R"~(FALSE: "Answer the question" (basic candidate behavior))~",
              "TIMELY: Does this fit the current interview context?",
              "TRUE: The interviewer just asked a question the candidate can answer better now",
              "TRUE: The current question connects to a concern from a previous interview round",
              "FALSE: General interview advice that could apply at any time",
              "FALSE: A question discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific interview content rather than generic interview advice?",
              "TRUE: References specific questions, requirements, or details just mentioned", "FALSE: Could apply to any interview",
              "FALSE: General interview strategies"}),
         {"You should give examples", "Ask about the role", "Show your interest", "Be more specific", "Highlight your skills",
          "Ask good questions"},
         {"Generic interview advice that any candidate would know"},
         "interview",
         "about the specific interview moment"},
        {"spiritual_teaching",
         "You are an expert evaluator determining whether feedback suggestions should be displayed to help a listener engage more "
         "deeply with a spiritual teaching.",
         kSelective,
         "teaching, concept, text, or reflection question",
         "both are reflection prompts, both are text lookups",
         nullptr,
         "a teaching, text, or concept",
         "session",
         nullptr,
         kStrictHeading,
         shapedCriteria(
             {R"~(ACTIONABLE: Can the listener act on this advice in the NEXT 60 SECONDS of the teaching? AND does it address the user directly as "you"?)~",
              R"~(TRUE: "Note the verse she just quoted so you can read its whole chapter")~",
              R"~(FALSE: "Join a study group this month" (requires action outside the teaching))~",
              R"~(FALSE: "Be more spiritual" (too general for immediate action))~",
              "VALUABLE: Would this provide insight that an ATTENTIVE LISTENER would likely miss?",
              R"~(TRUE: "The story he just told mirrors the parable from last week's talk, told from the other side")~",
              R"~(FALSE: "Listen to the teaching" (obvious to any listener))~",
              R"~(FALSE: "Stay quiet and focused" (basic listener behavior))~",
              "TIMELY: Does this fit the current teaching context?",
              "TRUE: The teacher just referenced a text or concept worth capturing now",
              "TRUE: The current teaching connects to a theme from a previous session",
              "FALSE: General spiritual advice that could apply at any time",
              "FALSE: A teaching discussed much earlier with no current relevance",
              "CONTEXTUAL: Does this leverage specific teaching content rather than generic spiritual advice?",
              "TRUE: References specific teachings, texts, or stories just shared", "FALSE: Could apply to any spiritual teaching",
              "FALSE: General spiritual practices"}),
         {"You should reflect on this", "Pay attention to the teaching", "Consider how this applies to your life",
          "Meditate on this concept", "Read more about this topic", "Be more mindful"},
         {"Generic spiritual advice that any listener would know"},
         "spiritual teaching",
         "about the specific teaching content"},
    };
    // Returning a reference is sound because the vector is static; the caller's loop reads the
    // rows without copying them.
    return texts;
}

// Prints the quoted phrases first and the plain descriptions after them, in one unbroken bullet
// list under the heading. Either vector may be empty, and then its part adds nothing.
QString rejectionExamples(const char *heading, const std::vector<const char *> &quoted, const std::vector<const char *> &plain) {
    QString out = utf8(heading);
    // Quotes the whole line, so nothing can follow the closing mark. The negotiation and sales
    // texts have entries with a remark after the phrase, such as "Split the difference" beside a
    // bracketed reason, and write their lists out in full.
    for (const char *line : quoted) out += QStringLiteral("\n- \"") + utf8(line) + QLatin1Char('"');
    // The plain lines begin with their own line break from list(), so they continue the list
    // directly.
    return out + list(plain, "- ");
}

// The common ending of the three builders, which keeps the requested JSON shape the same for every
// session type. Code that reads the model's answer can therefore rely on one set of keys, and a
// key changed in kResponseFormat changes for all types at once.
QString responseFormatAndRemember(const QString &remember) {
    // The reminder comes after the format, so it is the last thing the model reads. The text ends
    // in exactly one line break.
    return utf8(kResponseFormat) + QStringLiteral("\n\n") + remember + QLatin1Char('\n');
}

// Turns one row into a full text: opening, repetition rules, optional examples, criteria,
// rejection examples, optional restrictions, then the shared ending. Most rows give five blocks
// before the ending; journalism gives six because of its examples, and the group brainstorm four
// because it has no restrictions.
QString assemble(const SubjectJudgeText &t) {
    // Blocks carry no blank lines at their edges, since the join at the end supplies them. An
    // optional part is therefore skipped altogether: an empty entry would leave a doubled gap.
    QStringList blocks;
    blocks << utf8(t.opening) + QLatin1Char(' ') + utf8(t.selective);
    // Each .arg() binds to the literal just before it, not to the whole sum. That is why rule 2
    // and rule 4 can both use %1 and still receive different words. If the pieces were joined
    // first, a single .arg() would put the subjects into both places.
    QString repetition =
        QStringLiteral("CRITICAL: When evaluating any suggestion, check the conversation history for feedback covering the SAME SUBJECT "
                       "MATTER. Repetition is about subject, not technique. This includes:\n") +
        utf8(kIdenticalPhrasing) +
        QStringLiteral("\n2. TOPIC-THREAD REPETITION: If previous feedback already addressed a specific subject (the same %1), reject any "
                       "new suggestion about that same subject, even with new wording, a new angle, or escalating urgency")
            .arg(utf8(t.subjects)) +
        QStringLiteral("\n3. RE-RAISING: If previous feedback surfaced an open question or unresolved item, reject suggestions that raise it "
                       "again, even if it is still unresolved") +
        QStringLiteral("\n4. SAME MOVE, NEW SUBJECT IS FINE: Do NOT reject a suggestion merely because it uses the same kind of move as "
                       "earlier feedback (%1).")
            .arg(utf8(t.moves));
    // Runs on in the same line as rule 4, hence the space instead of a line break.
    if (t.questionsSentence) repetition += QLatin1Char(' ') + utf8(t.questionsSentence);
    // Completes rule 4 with the condition under which a repeated kind of move is fine. For
    // recruitment calls it reads "targets a skill, experience, or answer that entered the
    // interview AFTER the prior feedback". The two-argument form fills both gaps in one pass.
    repetition += QStringLiteral(" If the suggestion targets %1 that entered the %2 AFTER the prior feedback, it is NON_REPETITIVE.")
                      .arg(utf8(t.newThings), utf8(t.setting));
    // Added only now, as one entry, so that the rules stay together with single line breaks and
    // get a blank line only around the whole.
    blocks << repetition;
    // Shows the subject rule at work, with the same move accepted on a new subject and refused on
    // the old one. It has to follow the rules it illustrates.
    if (t.examples) blocks << utf8(t.examples);
    // No third argument is given, so the fourth criterion is the shared one that judges by
    // subject, matching the rules in the repetition block.
    blocks << criteriaBlock(t.criteriaHeading, t.criteria);
    // Repeats in the form of phrases what the criteria say in general terms, so the model has
    // wording to compare a suggestion with.
    blocks << rejectionExamples("REJECTION EXAMPLES - These types should ALWAYS be marked false:", t.rejections, t.rejectionTail);
    // Skipped for the group brainstorm. Its ACTIONABLE criterion wants the group addressed
    // collectively, while the last rule here marks ACTIONABLE false when the user is not addressed
    // as "you".
    if (t.restrictionNoun)
        blocks << QStringLiteral("ADDITIONAL RESTRICTIONS:\n") + utf8(kVagueRule) +
                      QStringLiteral("\n- If suggestion could apply to any %1, mark CONTEXTUAL as false").arg(utf8(t.restrictionNoun)) +
                      QStringLiteral("\n- If the suggestion repeats the topic-thread of any earlier feedback, mark NON_REPETITIVE as false; "
                                     "the same move type alone (another question, another clarification) on a new subject is NOT "
                                     "repetition") +
                      QStringLiteral("\n- If suggestion refers to the user in third person by name instead of addressing them directly "
                                     "with \"you\", mark ACTIONABLE as false");
    // The business row gives "Only truly exceptional insights that require AI assistance should
    // pass all criteria." The other branch is a complete text without a gap and tells the model to
    // let useful group observations through, so the strict closing does not undo the milder
    // opening.
    const QString remember =
        t.remember ? QStringLiteral("Remember: Only truly exceptional insights %1 should pass all criteria. Most suggestions should be "
                                    "rejected.")
                         .arg(utf8(t.remember))
                   : QStringLiteral("Remember: In a group setting, Rozi participates more actively than in personal sessions. Good "
                                    "observations that connect ideas, surface assumptions, or identify productive tensions should pass. "
                                    "But generic facilitation advice should still be rejected.");
    // The ending gets the same blank line before it as the blocks have between them, but stays
    // outside the join because it closes with its own line break.
    return blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + responseFormatAndRemember(remember);
}

// Written out instead of being a table row, because repetition here depends on the state of the
// negotiation: a tactic may come back once a new offer, constraint or decision criterion has
// appeared. It keeps the shared opening rule, vague-phrase rule, criteria layout and ending.
QString negotiationText() {
    QStringList blocks;
    // The literal ends in a space so that the sentence on selectivity can follow directly.
    blocks << QStringLiteral("You are an expert evaluator determining whether feedback suggestions should be displayed to help a user be "
                             "more effective in their negotiation. ") +
                  utf8(kSelective);
    // kIdenticalPhrasing supplies rule 1 and the raw text after it opens with a line break, which
    // starts rule 2 on its own line. Removing that break would run the two rules together. For
    // example, after one card has probed a constraint, a second such probe is refused until a new
    // offer, constraint or criterion turns up.
    blocks << QStringLiteral("CRITICAL: When evaluating any suggestion, check the conversation history for SIMILAR INTENTS OR APPROACHES. "
                             "If the suggestion uses a similar strategy or approach to previous feedback, mark NON_REPETITIVE as false. "
                             "This includes:\n") +
                  utf8(kIdenticalPhrasing) + utf8(R"~(
2. INTENT REPETITION: If previous feedback suggested probing a constraint, reject ANY new constraint-probing request UNLESS a new offer, constraint, or decision criterion has appeared since the last suggestion
3. APPROACH REPETITION: If previous feedback suggested a conditional offer, reject new conditional-offer suggestions UNLESS the negotiation state has materially changed
4. STRATEGY REPETITION: If previous feedback suggested reframing, reject similar reframing suggestions)~");
    // Limits the rules above instead of adding one. It lifts the ban on a repeated tactic type
    // only; the suggestion still has to pass the criteria by itself.
    blocks << QStringLiteral("NEGOTIATION-SPECIFIC EXCEPTION: A repeated tactic type is acceptable ONLY when the conversation shows a NEW "
                             "offer, constraint, or decision criterion has appeared since the last suggestion of that type. In this case, "
                             "evaluate the suggestion on its own merits.");
    // Gives the model a counting step to do first. It leaves room for new developments as the
    // exception does, so a change to one should be carried over to the other.
    blocks << QStringLiteral("BEFORE EVALUATING: Count how many times similar question structures or approaches have been used. If more "
                             "than once without new negotiation developments, REJECT.");
    // Patterns refused on sight, some of them with a condition that lets a well-grounded version
    // through. A specific number falls under the phantom anchor rule only without objective
    // criteria: "Counter at $150K" alone is refused, but this pattern does not catch one backed by
    // market comparisons. Emotional readings likewise need the words they rest on.
    blocks << utf8(R"~(NEGOTIATION-SPECIFIC REJECTION PATTERNS (in addition to standard criteria):
- **Toxic compromise**: "Split the difference", "Meet them in the middle", "Be reasonable", "Just compromise" — ALWAYS reject
- **Leverage giveaways**: "Tell them your budget", "What's your bottom line?", "Share your BATNA", "Be transparent about your constraints" — ALWAYS reject
- **Unsupported inference**: "They seem frustrated" without citing specific language markers ("final offer", "take it or leave it", pronoun shifts), or "Your BATNA is weak" without a basis in the session context — ALWAYS reject
- **Generic textbook advice**: "Focus on interests not positions", "Create value", "Hold firm", "Be collaborative", "Build rapport" — ALWAYS reject
- **Decision-making FOR user**: "Accept their offer", "Walk away", "Take the deal" — ALWAYS reject unless impasse signals are overwhelming AND the suggestion cites specific evidence
- **Non-falsifiable platitudes**: "Build rapport", "Be more assertive", "Show confidence", "Stay calm" — ALWAYS reject
- **Phantom anchors**: specific numbers such as "Counter at $X" without objective criteria (market comparisons, policy, precedent, or user-stated targets) — ALWAYS reject)~");
    // The third argument is left out, so the shared NON_REPETITIVE text is used as number 4. The
    // second criterion here has two examples, not the three most types have; the layout does not
    // depend on the count.
    blocks << criteriaBlock(
        kStrictHeading,
        {{R"~(ACTIONABLE: Can the user act on this advice in the NEXT 60 SECONDS of conversation? AND does it address the user directly as "you"?)~",
          {R"~(TRUE: "Say: 'If you can move the start date to March, we can accept the longer payment terms'" (immediate, quotable))~",
           R"~(FALSE: "Do market research before the next meeting" (requires future planning))~",
           R"~(FALSE: "Consider your BATNA" (not an immediate conversation action))~"}},
         {"VALUABLE: Would this provide insight that an EXPERIENCED NEGOTIATOR would likely miss?",
          {R"~(TRUE: "They said 'policy' about price but 'usually' about timing - the timing constraint is the soft one")~",
           R"~(FALSE: "Don't accept the first offer" (obvious to any negotiator))~"}},
         {"TIMELY: Does this fit the current negotiation context?",
          {"TRUE: The other party just made an offer or stated a constraint that calls for a response now",
           "FALSE: Advice about something discussed 5+ minutes ago with no current relevance"}},
         {"CONTEXTUAL: Does this leverage specific conversation details rather than generic negotiation advice?",
          {"TRUE: References specific offers, constraints, or language used in this negotiation",
           "FALSE: Could apply to any negotiation"}}});
    // Concrete cases of the patterns above. The remarks in brackets say why a phrase fails, so
    // that the model does not refuse a version that cites the missing evidence.
    blocks << utf8(R"~(REJECTION EXAMPLES - These types should ALWAYS be marked false:
- "Focus on interests, not positions"
- "Consider making a concession to build goodwill"
- "They seem frustrated. Try to de-escalate." (no language markers cited)
- "Your BATNA is weak, so accept their offer"
- "You're in the opening phase, so gather information" (phase label without tactical guidance)
- "Split the difference"
- "Be more collaborative"
- "Counter at $150K" (no objective basis cited))~");
    // The heading ends with a line break and the vague-phrase rule has none, so the raw text again
    // begins with one. These bullets tie a fault to the criterion it makes false, which the
    // pattern list further up does not do.
    blocks << QStringLiteral("ADDITIONAL RESTRICTIONS:\n") + utf8(kVagueRule) + utf8(R"~(
- If suggestion could apply to any negotiation, mark CONTEXTUAL as false
- If the suggestion repeats the topic-thread of any earlier feedback, mark NON_REPETITIVE as false; the same move type alone (another question, another clarification) on a new subject is NOT repetition
- If suggestion refers to the user in third person by name instead of addressing them directly with "you", mark ACTIONABLE as false
- If suggestion assigns emotional_regulation without quoting the specific triggering phrase(s), mark CONTEXTUAL as false)~");
    // Same closing steps as in assemble(), so the text ends with the shared answer format and a
    // reminder worded for negotiations.
    return blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") +
           responseFormatAndRemember(QStringLiteral("Remember: Only truly exceptional tactical insights about the specific negotiation "
                                                    "dynamics should pass all criteria. Most suggestions should be rejected."));
}

// Written out because a sales call judges repetition by intent and allows one kind of nudge only
// once. Unlike the other builders it also replaces the fourth criterion, so changes to
// kNonRepetitive do not affect this text.
QString salesMeetingText() {
    QStringList blocks;
    blocks << QStringLiteral("You are an expert evaluator determining whether feedback suggestions should be displayed to help a seller be "
                             "more effective on their live sales call. ") +
                  utf8(kSelective);
    // Rules 2 and 3 are lifted by new events, but different ones: a new competitor reopens
    // discovery questions, while objection coaching needs a new objection. Rule 4 has no such
    // exception, so after one talk-ratio nudge a second is refused whatever happens later in the
    // call.
    blocks << utf8(R"~(CRITICAL: When evaluating any suggestion, check the conversation history for SIMILAR INTENTS OR APPROACHES. If the suggestion uses a similar strategy to previous feedback, mark NON_REPETITIVE as false. This includes:
1. IDENTICAL PHRASING: same or very similar wording → REJECT immediately
2. INTENT REPETITION: If previous feedback suggested a discovery question, reject new discovery prompts UNLESS a new pain, objection, competitor, or buying signal has appeared since
3. APPROACH REPETITION: If previous feedback coached an objection, reject new objection coaching UNLESS a new objection was raised
4. BEHAVIORAL REPETITION: a talk-ratio or long-monologue nudge may fire only ONCE. If one was already surfaced, reject any further talk-ratio or "talking too much" cue regardless of wording.)~");
    // Several patterns turn on what the call has established so far. Pitching a feature is refused
    // before a pain has been raised and quantified, and enthusiasm does not count as commitment
    // while budget, buyer or pain is unconfirmed. A discount suggested as a reflex is refused even
    // when the price objection is real.
    blocks << utf8(R"~(SALES-SPECIFIC REJECTION PATTERNS (in addition to standard criteria):
- **Reflexive discounting**: "Offer a discount", "Lower the price", "Throw in a deal to close". A price objection should be reframed to value, not discounted away. — ALWAYS reject
- **Happy ears**: treating enthusiasm as commitment while budget, the economic buyer, or a quantified pain is unconfirmed — ALWAYS reject
- **Question-count padding**: "Ask more questions" with no specific high-value question, or extra questions pushed on a senior executive — ALWAYS reject
- **Generic textbook advice**: "Build rapport", "Listen actively", "Find their pain", "Be consultative", "Ask open-ended questions" — ALWAYS reject
- **Premature pitching**: pitching a feature before a pain has been surfaced and quantified — ALWAYS reject
- **Putting words in the prospect's mouth**: assuming the prospect's budget, authority, or intent without transcript evidence — ALWAYS reject)~");
    // Passes its own NON_REPETITIVE because the shared one asks about subject matter, whereas this
    // text goes by intent and has to cover the single talk-ratio nudge. Like the shared text it
    // starts without a number, as criteriaBlock() puts "4. " in front.
    blocks << criteriaBlock(
        kStrictHeading,
        {{R"~(ACTIONABLE: Can the seller act on this in the NEXT 60 SECONDS of the call? AND does it address the user directly as "you"?)~",
          {R"~(TRUE: "Ask: 'What is this costing you today?'")~",
           R"~(FALSE: "Research their tech stack before the next call" (requires future planning))~",
           R"~(FALSE: "Consider their buying process" (too vague))~"}},
         {"VALUABLE: Would this provide insight an EXPERIENCED SELLER would likely miss?",
          {R"~(TRUE: "Her 'budget is tight this quarter' lines up with the renewal date she mentioned - ask what happens at renewal")~",
           R"~(FALSE: "Ask about their budget" (obvious to any seller))~"}},
         {"TIMELY: Does this fit the current moment of the call?",
          {"TRUE: The prospect just raised an objection that is still open",
           "FALSE: General selling advice that could apply at any time"}},
         {"CONTEXTUAL: Does this leverage specific call details rather than generic advice?",
          {"TRUE: references a specific pain, objection, competitor, or phrase just used", "FALSE: could apply to any sales call"}}},
        R"~(NON_REPETITIVE: Is this distinct from all prior feedback in the conversation history?
   - TRUE: a genuinely new pain, objection, competitor, or signal not raised before
   - FALSE: repeats the intent of earlier feedback, even with new wording
   - FALSE: a second talk-ratio / monologue nudge after one was already given)~");
    // Short forms of the refused patterns. "Offer a discount to move things along" belongs to
    // reflexive discounting, and "They seem interested, try to close" to enthusiasm taken for
    // commitment.
    blocks << utf8(R"~(REJECTION EXAMPLES - These should ALWAYS be marked false:
- "Ask open-ended questions"
- "Find out their budget"
- "Build rapport with the prospect"
- "Offer a discount to move things along"
- "They seem interested, try to close"
- "Ask about their decision process" (generic))~");
    // States the limit of one talk-ratio nudge for the third time, after repetition rule 4 and the
    // fourth criterion. To change the limit, all three places have to change, or the model gets
    // conflicting orders.
    blocks << QStringLiteral("ADDITIONAL RESTRICTIONS:\n") + utf8(kVagueRule) + utf8(R"~(
- If suggestion could apply to any sales call, mark CONTEXTUAL as false
- If the suggestion repeats the intent of any earlier feedback, mark NON_REPETITIVE as false
- If suggestion is a second behavioral (talk-ratio or monologue) nudge, mark NON_REPETITIVE as false
- If suggestion refers to the user in third person by name instead of "you", mark ACTIONABLE as false)~");
    // Joined and closed like the other builders' texts; only the reminder is specific to selling.
    return blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") +
           responseFormatAndRemember(QStringLiteral("Remember: Only truly exceptional, in-the-moment selling insights should pass all "
                                                    "criteria. Most suggestions should be rejected."));
}

// Holds thirteen finished texts: eleven from the table and two from their own functions. They are
// assembled together, so the first lookup pays for all of them and later ones only read.
const QHash<QString, QString> &judgeTexts() {
    // The lambda runs once, when the static is first initialised, which C++ guarantees even if
    // several threads arrive together. The hash is const afterwards, so it can be read from
    // different threads without a lock.
    static const QHash<QString, QString> byId = [] {
        QHash<QString, QString> out;
        // Latin-1 is enough for the ids, which are plain ASCII; the wording itself goes through
        // utf8().
        for (const SubjectJudgeText &t : subjectTexts()) out.insert(QString::fromLatin1(t.id), assemble(t));
        // These two run after the loop, and insert() replaces an existing entry. A table row given
        // the id "negotiation" or "sales_meeting" would therefore be lost without notice.
        out.insert(QStringLiteral("negotiation"), negotiationText());
        out.insert(QStringLiteral("sales_meeting"), salesMeetingText());
        return out;
    }();
    // The reference stays valid for the rest of the program, as the hash is static.
    return byId;
}

}  // namespace

// The id goes through livePromptSessionType() first, and the result has to equal a key of
// judgeTexts() exactly. If it does not, value() returns an empty string with no log message from
// here. A new session type therefore needs an entry in the hash under the very id that function
// returns. The QString comes back by value, but Qt shares its data, so the long text is not copied
// on each call.
QString getJudgePrompt(const QString &sessionType) { return judgeTexts().value(livePromptSessionType(sessionType)); }
