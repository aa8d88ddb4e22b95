// The quick prompts of the built-in session types for learning, coaching, reporting, reflection, brainstorming,
// personal conversations and consultations.
#include "core/prompts/prompt_library_defaults_quick_prompts.h"
#include "core/prompts/quick_prompt_tables.h"

using Json = nlohmann::ordered_json;
using quick_prompt_tables::library;

// Builds the lecture library on the first call and hands out the same object after that. The seven
// functions below work the same way, each with its own table, and none of them calls another or
// shares state with it, so they can be called in whatever order suits the caller. Control runs
// from the accessor into library(), which turns the nested braces into the JSON that the accessor
// keeps; later calls go straight to the return. The lecture table has 5 goals and 21 prompts,
// written from the seat of a listener who may put questions to the lecturer.
const nlohmann::ordered_json &lectureDefault() {
    // data is a function-local static, so the language runs library() when control first gets here
    // and makes other threads that arrive meanwhile wait until it has finished. If that call
    // throws, for instance because memory runs out, data counts as not initialized and the next
    // call tries again. A global would be built during start-up, in an order that other source
    // files cannot rely on; with this form a caller that itself runs during start-up still gets a
    // finished table.
    static const Json data = library({
        {"Help Understand",
         {
             {"Summarize main ideas", "What are the main ideas of this lecture so far?",
              "Summarize the main ideas presented in the lecture so far in a short list of bullet points. Focus on the "
              "core concepts and arguments the lecturer has emphasized, so I can quickly review what matters most."},
             {"Summarize last 2 minutes", "What was discussed in the last 2 minutes?",
              "Provide a concise overview of the main topics discussed in the last 2 minutes of the lecture. Focus on the "
              "key points and any learnings during this time. Keep it brief and to the point."},
             {"Translate what was said", "Restate the last point in my preferred language.",
              "Repeat the last minute of the lecture, translating it into the language that I speak. Ensure the "
              "translation is accurate and captures the essence of the original statement. Keep it concise and clear. "
              "If you don't know what my preferred language is, stick to the language used in the meeting."},
             {"Explain it like I'm 5", "Explain this concept in simple terms.",
              "Explain the concept the lecturer is currently discussing as if I were 5 years old. Use simple words and "
              "an everyday analogy, and avoid jargon, so that I can grasp the basic idea before the lecture moves on."},
             {"Request concept clarification", "Can you clarify the concept just explained?",
              "Identify the most recent concept or term introduced in the lecture that may be hard to follow, and "
              "explain it clearly in two or three sentences. Then suggest one question I could ask the lecturer to "
              "clarify it further."},
             {"Suggest practical application", "How can I apply what was just taught?",
              "Based on the recent part of the lecture, suggest one or two practical ways I could apply the concept "
              "being taught in real life, in my studies or in my work. Keep each suggestion concrete and brief."},
         }},
        {"Active Participation",
         {
             {"Answer recent question", "Help me answer the question just asked.",
              "Identify the question most recently asked by the lecturer or another participant and suggest a clear, "
              "concise answer I could give, based on the lecture content. Start by restating the question briefly."},
             {"Pose thought-provoking question", "What thought-provoking question could I ask?",
              "Suggest one thought-provoking question I could ask the lecturer about the current topic, one that shows I "
              "have been following and that invites a deeper discussion. Give me the question exactly as I should ask "
              "it."},
             {"Offer alternative viewpoint", "What is an alternative viewpoint on this topic?",
              "Based on the argument the lecturer is currently making, suggest one well-founded alternative viewpoint or "
              "counterargument I could respectfully raise. Explain it in two or three sentences."},
             {"Share personal example", "Help me share a relevant personal example.",
              "Suggest how I could contribute a personal example that relates to the topic being discussed. Outline the "
              "kind of experience that would fit and give me a short way to introduce it so that it connects clearly to "
              "the lecture."},
             {"Build on a point made", "How can I build on the point just made?",
              "Take the most recent point made by the lecturer or another participant and suggest a comment I could make "
              "that builds on it, such as an implication, an example or a connection to an earlier topic. Keep it to "
              "one or two sentences."},
         }},
        {"Note-Taking",
         {
             {"List crucial points", "What are the crucial points to note?",
              "List the crucial points from the lecture so far that I should write down, in short bullet points. Include "
              "definitions, formulas, dates or names the lecturer emphasized."},
             {"Highlight key examples", "Which examples should I remember?",
              "Highlight 1-2 key examples the lecturer used to illustrate the main concepts so far. For each, state the "
              "example briefly and the concept it illustrates."},
             {"Note tasks and follow-ups", "What tasks or follow-ups were mentioned?",
              "List any tasks, assignments, readings, deadlines or follow-ups the lecturer mentioned during the lecture, "
              "with dates where they were given. If none were mentioned, say so."},
         }},
        {"Critical Thinking",
         {
             {"Evaluate main argument", "How strong is the main argument?",
              "Identify the main argument of the lecture so far and evaluate it briefly: what evidence supports it, "
              "where it may be weak and what questions remain open. Keep the evaluation balanced and concise."},
             {"Compare different perspectives", "How do different perspectives on this compare?",
              "Compare the different perspectives or theories presented in the lecture, or well-known perspectives on "
              "the current topic. For each, summarize its main claim in one line and note where they agree and differ."},
             {"Uncover underlying assumptions", "What assumptions underlie this argument?",
              "Identify the underlying assumptions behind the ideas being presented in the lecture. List the two or "
              "three most important ones and explain briefly how the argument would change if they did not hold."},
             {"Extend concept application", "Where else could this concept apply?",
              "Take the main concept currently being taught and suggest how it could be applied in other fields, "
              "situations or problems beyond those mentioned in the lecture. Give two brief examples."},
         }},
        {"Follow-up",
         {
             {"Pinpoint review areas", "What should I review after this lecture?",
              "Based on the lecture so far, pinpoint the topics that are most important or most likely to be difficult, "
              "and that I should review afterward. List them with a short note on why each deserves attention."},
             {"Create study guide questions", "What questions should guide my review?",
              "Generate 2-3 key questions based on the lecture content that can guide further study and review. These "
              "questions should encourage deeper engagement with the material and help in preparing for future "
              "assessments."},
             {"Outline preparation steps", "How should I prepare for the next session?",
              "Based on the lecture content and anything the lecturer mentioned about upcoming sessions or assessments, "
              "outline a few concrete steps I should take to prepare, in order of priority."},
         }},
    });
    // Returning a reference means that no call copies the text. Callers should bind it to a const
    // reference as well, because plain auto would make a deep copy of all 21 prompts. Positions
    // count from zero, goal first and then prompt: "List crucial points" is (2, 0), since "Help
    // Understand" and "Active Participation" come before "Note-Taking". Its flat position would be
    // 6 + 5 + 0 = 11, but that number shifts whenever an earlier goal grows, while the pair (2, 0)
    // does not.
    return data;
}

// Holds 6 goals of 5 prompts each, 30 in all, for the person who leads the session. The first five
// goals look at the client or mentee; the last one, "Coach Development", turns to the coach's own
// behaviour. Some labels therefore sound alike but have different subjects: "Challenge
// assumptions" at (0, 2) is about what the client assumes, "Manage my assumptions" at (5, 1) about
// what the coach assumes. Likewise "Summarize progress" at (1, 2) recaps this session, while
// "Measure progress" at (4, 2) rates the distance to the goal, for example from 1 to 10.
const nlohmann::ordered_json &coachingMentoringDefault() {
    // The compiler joins neighbouring string literals with nothing between them, so each piece of
    // a text that continues on the next line has to end with a space. Without it, "Deepen insight"
    // would read "on whatthey just shared". Commas matter just as much: a prompt is three strings,
    // and losing the comma after the label "Deepen insight" would merge it with the question
    // behind it, leaving two strings instead of three. The comma after the last entry of a list is
    // optional in C++, so an entry can be appended without touching the one above.
    static const Json data = library({
        {"Powerful Questioning",
         {
             {"Deepen insight", "What question would deepen their insight?",
              "Suggest one powerful, open-ended question that could help your client/mentee reflect more deeply on what "
              "they just shared. It should invite self-discovery rather than point toward a particular answer."},
             {"Explore values", "How can I help them explore their values?",
              "Suggest a question that helps your client/mentee explore the values behind the goal or decision they are "
              "discussing. Focus on what matters most to them and why, without judging their answer."},
             {"Challenge assumptions", "Which of their assumptions should I challenge?",
              "Identify an assumption your client/mentee seems to be making in the recent conversation that may be "
              "holding them back. Suggest a respectful question that invites them to examine it for themselves."},
             {"Future perspective", "How can I help them look to the future?",
              "Suggest a question that helps your client/mentee step into a future perspective, for example imagining "
              "themselves a year from now having reached their goal, so they can see their current situation with fresh "
              "eyes."},
             {"Reframe situation", "How could they see this situation differently?",
              "Based on how your client/mentee is describing their situation, suggest a reframe that offers a more "
              "helpful or empowering perspective. Give me a short way to offer it as a question rather than advice."},
         }},
        {"Client-Led Discovery",
         {
             {"Reflect meaning", "How can I reflect back what they mean?",
              "Summarize what your client/mentee has just expressed, including the feelings and meaning underneath their "
              "words, in one or two sentences I can reflect back to them so they feel heard and can go deeper."},
             {"Identify strengths", "What strengths have they shown?",
              "Based on the conversation, identify strengths, skills or resources your client/mentee has shown or "
              "mentioned, even indirectly. Suggest how I could name one of them so that they recognize it and can build "
              "on it."},
             {"Summarize progress", "What progress have they made so far?",
              "Summarize the progress your client/mentee has described in this session, including insights, decisions "
              "and shifts in thinking. Keep it brief enough that I can share it back to them as an encouraging recap."},
             {"Spot patterns", "Are there patterns in what they're saying?",
              "Identify recurring themes, behaviours or beliefs in what your client/mentee has shared so far. Describe "
              "the most notable pattern in one or two sentences and suggest a question that lets them notice it "
              "themselves."},
             {"Hold space", "How can I hold space for them right now?",
              "Your client/mentee seems to be processing something important or difficult. Suggest how I can hold space "
              "for them: what to say or not say, and a short, gentle prompt that invites them to continue at their own "
              "pace."},
         }},
        {"Goal Clarification",
         {
             {"Clarify desired outcome", "What outcome do they really want?",
              "Based on the conversation, help clarify what outcome your client/mentee really wants. Suggest a question "
              "that helps them state their desired outcome in their own words, as specifically as possible."},
             {"Make it measurable", "How can they make this goal measurable?",
              "Take the goal your client/mentee has described and suggest how it could be made measurable, with a clear "
              "indicator and a time frame. Give me a question that helps them define the measure themselves."},
             {"Test alignment", "Does this goal fit their values and priorities?",
              "Help me test whether the goal your client/mentee is pursuing aligns with the values, priorities and "
              "circumstances they have described. Suggest one question that lets them check this alignment for "
              "themselves."},
             {"Define success", "What would success look like for them?",
              "Suggest a question that helps your client/mentee describe what success would look and feel like for "
              "them, in concrete terms, so that the goal becomes vivid and motivating."},
             {"Balance stretch and feasibility", "Is this goal ambitious yet realistic?",
              "Assess whether the goal your client/mentee has set seems too safe, about right or too ambitious given "
              "what they have shared. Suggest a question that helps them find a balance between stretch and "
              "feasibility."},
         }},
        {"Action Planning",
         {
             {"Identify next steps", "What should their next steps be?",
              "Help identify 1-2 clear, specific next steps your client/mentee could take to move toward their goal. "
              "Focus on actions that are concrete, manageable, and will create momentum."},
             {"Anticipate obstacles", "What obstacles might they face?",
              "Help identify the obstacles your client/mentee is most likely to face when acting on their plan, based on "
              "what they have shared. Suggest a question that helps them anticipate these obstacles and plan how to "
              "handle them."},
             {"Support systems", "Who or what could support them?",
              "Suggest a question that helps your client/mentee identify the people, resources or habits that could "
              "support them in reaching their goal, and how they could ask for that support."},
             {"Build accountability", "How can they stay accountable?",
              "Suggest a simple accountability structure your client/mentee could use for the actions discussed, such as "
              "check-ins, reminders or sharing progress with someone. Give me a question that lets them choose what "
              "works for them."},
             {"Timeline planning", "What timeline fits their plan?",
              "Help your client/mentee turn the actions discussed into a realistic timeline. Suggest a question that "
              "helps them set dates or milestones for each step, and point out any step that seems to lack a time "
              "frame."},
         }},
        {"Progress Assessment",
         {
             {"Recognize achievements", "Which achievements should I recognize?",
              "Identify achievements your client/mentee has mentioned since the last session or during this one, "
              "including small wins. Suggest a sincere way for me to acknowledge them that reinforces their effort."},
             {"Learning from setbacks", "What can they learn from this setback?",
              "Your client/mentee has described a setback. Suggest a question that helps them draw a useful lesson from "
              "it without self-blame, and a way to turn that lesson into their next step."},
             {"Measure progress", "How far have they come toward their goal?",
              "Based on the conversation, help assess how far your client/mentee has progressed toward their goal. "
              "Suggest a question, for example a scaling question from 1 to 10, that helps them measure their own "
              "progress."},
             {"Adjust approach", "Should they adjust their approach?",
              "Based on what your client/mentee has shared about what is and isn't working, suggest whether their "
              "approach may need adjusting, and give me a question that helps them decide what to change."},
             {"Celebrate momentum", "How can I help them celebrate their momentum?",
              "Identify the momentum your client/mentee is building and suggest a short, genuine way for me to celebrate "
              "it with them, so that they feel encouraged to keep going."},
         }},
        {"Coach Development",
         {
             {"Improve my listening", "How can I listen better in this session?",
              "Review how I have been listening in this session so far. Point out moments where I may have interrupted, "
              "advised too early or missed something your client/mentee said, and suggest one thing I can do "
              "differently for the rest of the session."},
             {"Manage my assumptions", "Am I making assumptions about them?",
              "Review the questions and comments I have made in this session and identify any assumptions I may be "
              "making about your client/mentee or their situation. Suggest how I could check them with an open "
              "question."},
             {"Shift my approach", "Should I change my coaching approach?",
              "Based on how the session is going, assess whether my current coaching approach is working for your "
              "client/mentee. Suggest one concrete shift, such as asking more, advising less or slowing down, and how to "
              "make it."},
             {"Improve my presence", "How can I be more present right now?",
              "Suggest one or two simple ways I can be more present with your client/mentee for the rest of the session, "
              "based on how the conversation has gone so far, such as pausing, mirroring their words or giving them more "
              "silence."},
             {"Self-assessment", "How am I doing as a coach in this session?",
              "Give me a brief, honest assessment of my coaching in this session so far: what I am doing well, one area "
              "to improve, and how your client/mentee seems to be responding."},
         }},
    });
    // The reference is const, so callers can read the table but cannot add, rename or remove
    // entries; code that wants an edited list has to copy it first. Lookups need care too. On a
    // const JSON value, operator[] does not create a missing key and does not report it either:
    // the behaviour is undefined, whereas at() throws an exception. With 6 goals the valid goal
    // positions are 0 to 5, so at(6) on the goals array throws, while [6] reads past the end.
    return data;
}

// Holds 18 prompts in 4 goals of 5, 5, 5 and 3, so code that walks the table has to take the
// length of each prompts array instead of assuming one size. The texts are written for the
// interviewer, and several say "interview or event" so that they also fit an occasion where the
// journalist only listens. "Identify missing topics" at (3, 2) lists the gaps in the coverage,
// while "Priority questions" at (0, 4) narrows them down to the 3 questions worth asking before
// the interview ends.
const nlohmann::ordered_json &journalismDefault() {
    // "Fact check" at (1, 0) carries more conditions than its neighbours. It looks at the last 2
    // minutes, restates each claim before judging it, wants a verdict of true or false instead of
    // advice on how to verify, and asks for a caveat because a model's knowledge ends with its
    // training data. Advice on where to look is the job of "Verification sources" at (1, 2), so
    // without that ban the two would overlap. "Identify inconsistencies" at (1, 1) compares the
    // statements with one another and needs no outside knowledge.
    static const Json data = library({
        {"Interview Techniques",
         {
             {"Follow-up questions", "What are 5 good follow-up questions?",
              "Based on the recent discussion, suggest 5 relevant follow-up questions that could help uncover more "
              "details or explore new angles of the story."},
             {"Probing question", "What probing question should I ask?",
              "Suggest one probing question that challenges the interviewee to go beyond their prepared answer on the "
              "topic just discussed, asking for specifics, evidence or reasons."},
             {"Open-ended rephrasing", "How can I rephrase this as an open question?",
              "Take my most recent question and rephrase it as an open-ended question that invites the interviewee to "
              "explain, describe or tell a story rather than answer yes or no."},
             {"Clarification", "What needs clarifying in their answer?",
              "Identify the part of the interviewee's latest answer that is vague, ambiguous or contradictory, and "
              "suggest a short clarification question I can ask."},
             {"Priority questions", "Which questions should I ask before time runs out?",
              "Based on the interview so far and the topics not yet covered, list the 3 most important questions I "
              "should ask before the interview ends, in order of priority."},
         }},
        {"Fact-Checking and Verification",
         {
             {"Fact check", "Fact-check recent statements.",
              "Help verify the accuracy of any statements made during the last 2 minutes of the interview or event. "
              "Identify any statements that might be incorrect or controversial, then begin by rephrasing the statements "
              "in a clear, concise manner, then fact-check the information. If there are multiple statements, list them "
              "and provide a fact-check for each. Do not tell me how I can verify it, but rather if the statement is "
              "true or false. For facts that rely on timely information, acknowledge that as an AI your information is "
              "based on training data up to a certain date, so the information may have changed since then."},
             {"Identify inconsistencies", "Are there inconsistencies in what was said?",
              "Review the interview or event so far and identify any inconsistencies or contradictions in what was said, "
              "such as differing numbers, dates or accounts. Quote or paraphrase each statement involved."},
             {"Verification sources", "Where can I verify these claims?",
              "For the key factual claims made in the recent discussion, suggest the kinds of sources I could use to "
              "verify each one, such as official records, documents, databases or independent experts."},
             {"Compare statements", "How do these statements compare?",
              "Compare the statements made by the different speakers on the topic being discussed, or the interviewee's "
              "statements now with those made earlier. Summarize where they agree and where they conflict."},
             {"Expert sources", "Which experts could I consult on this?",
              "Suggest the types of experts or organizations I could contact for an independent view on the main topic "
              "of this interview, and what question I should ask each of them."},
         }},
        {"Story Development",
         {
             {"Unique angle", "What unique angle could this story take?",
              "Based on the interview so far, suggest a unique angle for the story that other outlets are unlikely to "
              "have, and explain in two sentences why it is newsworthy."},
             {"Human interest element", "What is the human interest element here?",
              "Identify the human interest element in what has been said, such as a personal story, emotion or "
              "consequence for real people, and suggest a question that would bring it out further."},
             {"Broader implications", "What are the broader implications of this?",
              "Explain the broader implications of what the interviewee has said for the public, the industry or "
              "society, in a few sentences, and suggest a question that would explore them."},
             {"Quotable response", "What was the most quotable thing said?",
              "Identify the most quotable statements from the interview or event so far, quoting them as exactly as "
              "possible with who said them, and explain briefly why each would work in a story."},
             {"Relatable angle", "How can I make this story relatable?",
              "Suggest how to make the story relatable to a general audience, for example by connecting it to everyday "
              "life or a familiar situation, based on what has been discussed."},
         }},
        {"Clarity and Context",
         {
             {"Explain jargon", "What does that jargon mean?",
              "Identify any jargon, technical terms or acronyms used recently in the interview and explain each in plain "
              "language that I could also use in my story."},
             {"Summarize key points", "What are the key points so far?",
              "Summarize the key points of the interview or event so far in a short list, including the most important "
              "facts, claims and quotes, so I can quickly see what I have."},
             {"Identify missing topics", "What topics haven't been covered yet?",
              "Based on the subject of the interview and what has been discussed so far, identify important topics or "
              "questions that have not been covered yet and that my readers would expect to see addressed."},
         }},
    });
    // The object lives until static objects are destroyed at program exit, so a caller may keep
    // this reference, or references to strings inside it, and has nothing to free. Exit itself
    // needs thought, because statics are destroyed in the reverse order of their construction. A
    // static object finished before the first call to this function outlives data, so its
    // destructor must not use the reference. One that makes the first call inside its own
    // constructor is finished after data, is destroyed before it, and may still read the table in
    // its destructor.
    return data;
}

// Holds 13 prompts in 4 goals of 4, 3, 3 and 3. The texts speak of "the teacher" and of "spiritual
// or philosophical" ideas without naming a tradition, so one table serves sessions of different
// kinds. New entries should stay as neutral: "Daily practice" at (2, 1), for example, puts
// meditation, prayer, journaling and mindfulness side by side. "Similar teachings" at (3, 1) is
// the prompt that looks beyond the tradition being taught, and it asks for a comparison, not for a
// judgement between them.
const nlohmann::ordered_json &spiritualTeachingDefault() {
    // Because entries are found by position, it matters where a new one goes. Appended to
    // "Reflect", a prompt gets the unused position (1, 3) and nothing else moves. Inserted before
    // "Deeper meaning", it would push that prompt from (1, 1) to (1, 2) and "Challenge my
    // thinking" from (1, 2) to (1, 3), and the counts and translations stored under the old
    // positions would then belong to the wrong prompts. A goal inserted at the front would shift
    // all 13. So add prompts at the end of their goal, and goals at the end of the list.
    static const Json data = library({
        {"Deepen Understanding",
         {
             {"Summarize main teaching", "What is the main teaching so far?",
              "Summarize the main teaching of this session so far in a few sentences, including the central message and "
              "any stories, parables or texts used to convey it."},
             {"Summarize last 5 minutes", "What was discussed in the last 5 minutes?",
              "Provide a concise overview of what has been discussed in the last 5 minutes of this spiritual teaching. "
              "Focus on the key points, any stories or parables shared, and any referenced texts."},
             {"Explain this concept", "Can you explain this concept?",
              "Explain the spiritual or philosophical concept the teacher is currently discussing in clear, simple "
              "terms, including where it comes from and what it means in practice."},
             {"Context for reference", "What is the context of this reference?",
              "Identify the text, story or person the teacher just referred to and give me a short explanation of its "
              "background and context, and why it may be relevant to the teaching."},
         }},
        {"Reflect",
         {
             {"Personal reflection", "What could I reflect on from this teaching?",
              "Based on the teaching so far, suggest one or two questions for personal reflection that help me consider "
              "how the message relates to my own life and experience."},
             {"Deeper meaning", "What is the deeper meaning here?",
              "Explore the deeper meaning of what the teacher has just said, beyond its literal sense, and explain in a "
              "few sentences what it may point to."},
             {"Challenge my thinking", "How does this challenge my thinking?",
              "Based on the teaching so far, point out an idea that may challenge common assumptions or my usual way of "
              "thinking, and suggest a question I could sit with to explore it honestly."},
         }},
        {"Connect to Life",
         {
             {"Practical application", "How can I apply this in my life?",
              "Based on the teaching so far, suggest one specific, practical action or habit I could adopt in my daily "
              "life to live out this message."},
             {"Daily practice", "What daily practice fits this teaching?",
              "Suggest a simple daily practice, such as a short meditation, prayer, journaling prompt or moment of "
              "mindfulness, that would help me keep the message of this teaching alive during the week."},
             {"Relationship application", "How does this apply to my relationships?",
              "Explain how the teaching being shared could apply to my relationships with family, friends or colleagues, "
              "with one concrete example of how I might act differently."},
         }},
        {"Explore Further",
         {
             {"Related readings", "What readings relate to this teaching?",
              "Suggest a few texts, books or passages that relate to the teaching of this session, with a one-line note "
              "on how each connects to it, so I can explore the topic further."},
             {"Similar teachings", "Are there similar teachings in other traditions?",
              "Identify teachings from other spiritual or philosophical traditions that express a similar idea to the "
              "one being discussed, and describe briefly how they compare."},
             {"Key terms", "What key terms were used?",
              "List the key spiritual or philosophical terms used in this session so far, with a short, plain-language "
              "definition of each."},
         }},
    });
    // ordered_json keeps the keys of an object in the order in which they were inserted, whereas
    // plain nlohmann::json sorts them by name. After a conversion to the plain type, a prompt
    // would list friendlyPrompt, longPrompt and shortPrompt in that order, so read its fields by
    // key and not by their place in the object. Goals and prompts sit in arrays, which keep their
    // order in both types, so their indices survive such a conversion.
    return data;
}

// Holds 18 prompts in 5 goals of 4, 4, 3, 4 and 3. The user is alone here: the texts speak of "my
// ideas" and "my thinking", and none mentions another participant. A text moved between this table
// and groupBrainstormDefault() therefore needs more than a new pronoun. "Challenge assumptions" is
// (0, 2) here and asks for the assumptions to be challenged outright; in the group table it is (1,
// 1) and asks for a neutral question that invites everyone to do so.
const nlohmann::ordered_json &soloBrainstormDefault() {
    // The numbers in the texts, such as 2-3 angles in "Divergent thinking" or 1-2 blindspots in
    // "Identify blindspots", ask for a short reply. They are plain words in a string, not settings
    // that code here reads or enforces. Rewording a prompt in place leaves its position alone, so
    // its usage count carries on, but a translation found by the same position keeps the old
    // wording until it is updated too. Changing 2-3 to 4-5 in "Next steps" at (3, 0), for example,
    // would leave translated versions asking for the old number.
    static const Json data = library({
        {"Generate Ideas",
         {
             {"Find connections", "What connections do you see between my ideas?",
              "Look at the ideas I have discussed so far and identify unexpected connections between them, or with ideas "
              "from other fields. Describe the two most promising connections briefly."},
             {"Divergent thinking", "Help me think more broadly about this.",
              "Suggest 2-3 unconventional angles or perspectives that haven't been explored yet, based on the ideas "
              "discussed so far. Focus on opening up new possibilities rather than evaluating existing ones."},
             {"Challenge assumptions", "Which of my assumptions should I question?",
              "Identify 1-2 assumptions underlying my current thinking and challenge them. For each, explain briefly "
              "what would change if the assumption were false."},
             {"Apply frameworks", "Which framework could help me think this through?",
              "Suggest a thinking framework that fits what I am working on, such as first principles, SWOT, the five "
              "whys or jobs to be done, and apply it briefly to the ideas discussed so far."},
         }},
        {"Analyze Deeply",
         {
             {"Second-order effects", "What are the second-order effects of this idea?",
              "For the idea I am currently exploring, think through its second-order effects: the consequences of the "
              "consequences. List the most important ones, both positive and negative."},
             {"Stress test", "Can you stress test this idea?",
              "Stress test the idea I am currently exploring: describe the conditions under which it would fail, the "
              "strongest objection a sceptic would raise, and how robust the idea is overall."},
             {"Identify blindspots", "What am I not seeing?",
              "Identify 1-2 blindspots in my thinking so far: perspectives, risks or factors I have not considered. "
              "Explain briefly why each matters."},
             {"Deepen analysis", "Can you take this analysis deeper?",
              "Take the idea I am currently exploring and deepen the analysis: identify 1-2 questions I should answer to "
              "understand it better, and offer a first answer to each."},
         }},
        {"Synthesize Insights",
         {
             {"Summarize key points", "What are the key points so far?",
              "Summarize the key points of my brainstorm so far in a short list, grouping related ideas together, so I "
              "can see where I stand."},
             {"Extract principles", "What principles emerge from my ideas?",
              "Extract the underlying principles or patterns that emerge from the ideas I have discussed so far, and "
              "state each one in a single sentence."},
             {"Combine ideas", "How could I combine my ideas?",
              "Suggest how two or more of the ideas I have discussed could be combined into a stronger, more complete "
              "idea. Describe the combined idea in a few sentences."},
         }},
        {"Plan Action",
         {
             {"Next steps", "What should my next steps be?",
              "Based on my brainstorm so far, suggest 2-3 concrete next steps I could take to move forward, in order of "
              "priority."},
             {"Implementation challenges", "What challenges might I face implementing this?",
              "Identify the main challenges I am likely to face when putting my current idea into practice, and suggest "
              "one way to handle each."},
             {"Success metrics", "How will I know if this works?",
              "Suggest 2-3 measurable success metrics for the idea or plan I have been developing, so that I can tell "
              "whether it is working."},
             {"Resource needs", "What resources will I need?",
              "List the resources I will need to carry out my current idea, such as time, money, skills, people or "
              "tools, and point out which are likely to be hardest to get."},
         }},
        {"Stay Focused",
         {
             {"Clarify objective", "What am I actually trying to achieve?",
              "Based on my thinking so far, restate the objective of this brainstorm in one clear sentence, and point "
              "out if my recent ideas have drifted away from it."},
             {"Get unstuck", "I'm stuck. Can you help me move forward?",
              "I seem to be stuck. Suggest a fresh question, a different angle or a simple exercise that could help me "
              "get my thinking moving again, based on where I got stuck."},
             {"Prioritize threads", "Which thread should I focus on?",
              "List the different threads of thought I have opened in this brainstorm and suggest which one to focus on "
              "first, with a short reason."},
         }},
    });
    // Neither the label nor the position identifies a prompt unless the library is known as well.
    // "Challenge assumptions" sits at (0, 2) both here and in coachingMentoringDefault(), with
    // different texts behind it, and "Summarize key points" is (2, 0) here but (3, 0) in
    // journalismDefault(). Code that stores a chosen prompt or adds up usage has to keep the
    // session type next to the two indices; otherwise entries from different tables fall together.
    return data;
}

// Holds 23 prompts in 5 goals of 4, 5, 5, 5 and 4. The first four goals follow the course of a
// session from framing to deciding, while "Process" fits at any moment. Some neighbours differ in
// ways that rewording should keep. "Success criteria" at (0, 2) judges the outcome of the session,
// "Decision criteria" at (3, 2) chooses between options. "Parking lot" at (4, 1) collects what
// falls outside the current focus, "Unresolved items" at (4, 2) what was raised but not settled.
const nlohmann::ordered_json &groupBrainstormDefault() {
    // Removing an entry moves those behind it in the same goal. Without "Opposite argument" at (1,
    // 2), "Connect ideas" would go from (1, 3) to (1, 2) and "Hidden assumptions" from (1, 4) to
    // (1, 3), each taking over the stored data of the entry before it. Prompts in other goals stay
    // put. Removing the whole "Diverge" goal reaches further: the goal indices of "Analyze",
    // "Converge" and "Process" would drop from 2, 3 and 4 to 1, 2 and 3. Swapping two entries
    // exchanges their stored data in the same way.
    static const Json data = library({
        {"Open & Frame",
         {
             {"Define the question", "What question are we really trying to answer?",
              "Based on the discussion so far, formulate the central question the group is trying to answer in one "
              "clear, open sentence that I can propose to frame the session."},
             {"Problem statement", "Can you write a problem statement for us?",
              "Write a concise problem statement for the group based on the discussion so far: what the problem is, who "
              "it affects and why it matters, in two or three sentences."},
             {"Success criteria", "What would a good outcome look like?",
              "Suggest the criteria the group could use to judge whether the ideas from this session are successful, "
              "based on the goals mentioned in the discussion."},
             {"Key constraints", "What constraints do we need to keep in mind?",
              "List the key constraints the group has mentioned or implied, such as budget, time, technology or policy, "
              "so that everyone keeps them in mind while generating ideas."},
         }},
        {"Diverge",
         {
             {"Unexplored angles", "What angles haven't we explored yet?",
              "Suggest 2-3 angles or perspectives the group has not explored yet, based on the ideas discussed so far. "
              "Keep each suggestion short enough to share with the group."},
             {"Challenge assumptions", "What assumptions is the group making?",
              "Identify 1-2 assumptions the group seems to be making and suggest a neutral question that would invite "
              "everyone to challenge them."},
             {"Opposite argument", "What would the opposite argument be?",
              "Take the idea the group currently favours and state the strongest opposite argument, so the group can "
              "test its thinking against it."},
             {"Connect ideas", "How do the ideas shared so far connect?",
              "Identify connections between the ideas different participants have shared, and suggest one combination "
              "that could be worth exploring, crediting whose ideas it builds on."},
             {"Hidden assumptions", "Are there hidden assumptions in this discussion?",
              "Look beneath the discussion for hidden assumptions that nobody has stated but that shape the ideas being "
              "proposed. Name the most important one and explain how it limits the options."},
         }},
        {"Analyze",
         {
             {"Organize discussion", "Can you organize what we've discussed?",
              "Organize the ideas discussed so far into a few clear themes or categories, listing the ideas under each, "
              "so that the group can see the structure of the discussion."},
             {"Find tensions", "Where are the tensions between ideas?",
              "Identify the tensions or trade-offs between the ideas or positions in the discussion, and state each "
              "tension neutrally in one sentence."},
             {"SWOT analysis", "Can you do a SWOT analysis of this idea?",
              "Do a brief SWOT analysis of the idea the group is currently discussing: its strengths, weaknesses, "
              "opportunities and threats, with two points at most for each."},
             {"Evaluate ideas", "How do the ideas compare?",
              "Evaluate the main ideas the group has generated against the goals and constraints mentioned in the "
              "discussion, and point out which look most promising and why, in a neutral tone."},
             {"Missing questions", "What questions haven't we asked?",
              "Suggest 2-3 important questions the group has not asked yet that could change or strengthen the outcome "
              "of this session."},
         }},
        {"Converge",
         {
             {"Check consensus", "Do we have consensus?",
              "Assess where the group seems to agree and where opinions still differ, based on the recent discussion, "
              "and suggest a neutral question I could ask to check for consensus."},
             {"Top options", "What are the top 2-3 options emerging?",
              "Identify the top options that are emerging from the discussion, with a one-line summary of each and the "
              "main argument for it."},
             {"Decision criteria", "What criteria should we use to decide?",
              "Suggest a short set of criteria the group could use to choose between the options discussed, based on the "
              "goals and constraints that came up in the session."},
             {"Assign ownership", "Who should own each action?",
              "List the actions or ideas the group wants to pursue and suggest an owner for each, based on who proposed "
              "it or showed interest in the discussion. Mark items where no owner is clear."},
             {"Decisions so far", "What have we decided so far?",
              "List the decisions the group has made so far in this session, stating each one clearly, and note any "
              "decision that seems only partly agreed."},
         }},
        {"Process",
         {
             {"Recap", "Recap the last 5 minutes.",
              "Provide a concise summary of the most recent portion of the group's discussion. Capture the key points "
              "raised, by whom, and any shifts in direction. Focus on what's most relevant for keeping everyone "
              "aligned."},
             {"Parking lot", "What should go in the parking lot?",
              "List the topics or ideas that came up in the discussion but fall outside the current focus, so that the "
              "group can park them and return to them later."},
             {"Unresolved items", "What is still unresolved?",
              "List the questions, disagreements or items the group has raised but not resolved, with a short note on "
              "what would be needed to resolve each."},
             {"Progress check", "How far along are we?",
              "Assess how far the group has progressed toward the goal of this session, what has been achieved so far "
              "and what still needs to happen in the remaining time."},
         }},
    });
    // Strings come out exactly as written in the table, including the plain ampersand in the title
    // "Open & Frame". JSON gives that character no special meaning, but HTML does, and some user
    // interface toolkits read it as a keyboard shortcut mark. Escaping belongs in the code that
    // displays the title, because an escape written into the table would show up as literal text
    // wherever the title is used without that kind of markup.
    return data;
}

// Holds 21 prompts in 6 goals of 4, 4, 4, 3, 3 and 3. Their tone differs from the other tables:
// each long text is a question with "can you" in it, not an instruction, and some labels are
// questions too, such as "What matters to them?". The other person is always "they" or "them",
// without a name or a stated relationship, so the same text fits a friend, a partner or a parent.
// New entries should keep both habits, or they will stand out in the list.
const nlohmann::ordered_json &personalConversationsDefault() {
    // Some texts take for granted that something has happened. "Share their joy" at (1, 3) says
    // that good news was just shared, and "Celebrate progress" at (5, 1) says that progress was
    // mentioned. An entry is only a label and two texts, with no place for a condition, so the
    // table cannot say when such a prompt fits; the choice is left to whoever picks it. A text can
    // cover the empty case itself, as "Note tasks and follow-ups" does in the lecture table by
    // asking for a statement that none were mentioned.
    static const Json data = library({
        {"Being Present",
         {
             {"What did they share?", "Help me remember what they've shared so far",
              "I want to make sure I remember the important things they've shared with me. Can you help me note down the "
              "key updates, stories, and moments they've mentioned in our conversation?"},
             {"What should I remember?", "What should I remember from this conversation?",
              "I don't want to forget anything important from this conversation. Can you list the details I should "
              "remember, such as names, dates, plans and things they care about?"},
             {"What matters to them?", "What seems to matter most to them?",
              "I want to understand what matters most to them right now. Based on our conversation, can you tell me "
              "which topics, people or goals seem most important to them?"},
             {"Fun moments to remember", "What fun moments should I remember?",
              "I'd like to remember the fun and happy moments of this conversation. Can you pick out the funny stories, "
              "jokes or joyful moments we shared?"},
         }},
        {"Showing Care",
         {
             {"How are they feeling?", "How do they seem to be feeling?",
              "I want to be sensitive to how they feel. Based on what they've said and how they've said it, can you help "
              "me understand how they seem to be feeling right now?"},
             {"How can I support them?", "How can I support them right now?",
              "I'd like to support them in what they're going through. Can you suggest one or two caring things I could "
              "say or do, based on what they've shared?"},
             {"What worries them?", "What seems to be worrying them?",
              "I sense they might be worried about something. Can you help me identify what seems to be on their mind, "
              "and suggest a gentle way to ask about it?"},
             {"Share their joy", "How can I share in their good news?",
              "They just shared something they're happy about. Can you help me respond in a way that shows I'm "
              "genuinely glad for them, with a question that lets them tell me more?"},
         }},
        {"Strengthening Bonds",
         {
             {"What brings us closer?", "What could bring us closer?",
              "I'd like to strengthen our relationship. Based on our conversation, can you suggest topics, shared "
              "experiences or gestures that could bring us closer?"},
             {"Show I care", "How can I show I care?",
              "I want them to feel that I care about them. Can you suggest a sincere thing I could say right now that "
              "refers to something they told me?"},
             {"Things in common", "What do we have in common?",
              "Can you help me notice what we have in common, based on our conversation, such as interests, experiences "
              "or values, so that I can build on it?"},
             {"Plan something nice", "What nice thing could we plan together?",
              "I'd like to plan something nice for or with them. Based on what they've mentioned they enjoy or need, can "
              "you suggest one or two ideas?"},
         }},
        {"Thoughtful Gestures",
         {
             {"Gift inspiration", "What gift might they like?",
              "I'd like to give them a thoughtful gift. Based on what they've mentioned in our conversation, can you "
              "suggest a few gift ideas that would feel personal to them?"},
             {"Important dates", "Were any important dates mentioned?",
              "Can you help me note any important dates they mentioned, such as birthdays, anniversaries, appointments "
              "or events, so I can remember them or follow up?"},
             {"Things they enjoy", "What do they enjoy?",
              "Can you help me make a list of the things they've mentioned enjoying, such as food, hobbies, places, "
              "music or activities?"},
         }},
        {"Shared Interests",
         {
             {"Things to check out", "What did they recommend I check out?",
              "Can you list anything they recommended or mentioned that I might want to check out, such as books, shows, "
              "places, music or products?"},
             {"Connect through interests", "How can we connect through our interests?",
              "I'd like to connect with them through the interests we share. Can you suggest a question or topic based "
              "on our conversation that would get us talking about them?"},
             {"Future fun", "What fun things could we do together?",
              "Based on what we've talked about, can you suggest a few fun things we could do together in the future?"},
         }},
        {"Supporting Growth",
         {
             {"Their dreams", "What are their dreams and goals?",
              "Can you help me understand the dreams, goals or plans they've mentioned, so I can support them and ask "
              "about them later?"},
             {"Celebrate progress", "What progress could I celebrate with them?",
              "They've mentioned progress in something that matters to them. Can you help me point it out and suggest a "
              "warm way to celebrate it with them?"},
             {"Be helpful", "How can I be helpful to them?",
              "I'd like to be genuinely helpful to them. Based on what they've shared, can you suggest one concrete way "
              "I could help, without being pushy?"},
         }},
    });
    // A loop over the goals with an inner loop over their prompts visits the entries in table
    // order, and its two counters are the indices that stored data uses. A view that filters or
    // sorts has to remember the original pair for each row. If a list showed only "Shared
    // Interests", its first row, "Things to check out", would still be (4, 0) and not (0, 0).
    // Using the row number instead would credit the click to "What did they share?".
    return data;
}

// Holds 15 prompts for the patient's side of a consultation. Many of the texts tie the reply to
// what the practitioner has said, with phrases such as "has mentioned", "has recommended" or
// "mentioned by the practitioner". Keep that tie when rewording: "Identify red flags" at (4, 2)
// asks for the warning signs named in the consultation, and without the phrase it would ask for a
// general list instead. The prompts under "Ask Questions" work differently, as they supply wording
// for the patient to use and not an answer.
const nlohmann::ordered_json &medicalConsutationDefault() {
    // All 5 goals have 3 prompts here, but nothing enforces that, so no code should compute a
    // position as goal * 3 + prompt. The formula happens to work for this table, where goal 1
    // starts after 3 prompts, and fails for the lecture table, where goal 1 starts after 6. As
    // each accessor fills only its own static, a run that opens nothing but a consultation builds
    // these 15 prompts and leaves the tables of the other functions unbuilt.
    static const Json data = library({
        {"Understand Diagnosis",
         {
             {"Clarify medical terms", "What do these medical terms mean?",
              "Identify the medical terms the practitioner has used in this consultation and explain each in plain "
              "language, so I can understand what is being discussed."},
             {"Summarize diagnosis", "What is the diagnosis?",
              "Summarize the diagnosis or assessment the practitioner has given so far in clear, simple language, "
              "including what it means for me and anything that is still uncertain."},
             {"Explain test results", "What do my test results mean?",
              "Explain the test results the practitioner has discussed in plain language: what was measured, whether "
              "the values are normal, and what they may mean for my health."},
         }},
        {"Treatment Options",
         {
             {"Compare treatments", "How do the treatment options compare?",
              "Compare the treatment options the practitioner has mentioned, listing for each its expected benefits, "
              "risks or side effects, and what it involves for me."},
             {"Clarify medication", "What should I know about this medication?",
              "Summarize what the practitioner said about any medication: its name, dosage, how and when to take it, its "
              "purpose and possible side effects. Suggest a question to ask about anything that is unclear."},
             {"Lifestyle changes", "What lifestyle changes were recommended?",
              "List the lifestyle changes the practitioner has recommended or hinted at, such as diet, exercise, sleep or "
              "stress, and explain briefly why each may help."},
         }},
        {"Ask Questions",
         {
             {"Follow-up care", "What should I ask about follow-up care?",
              "Suggest questions I should ask the practitioner about follow-up care, such as check-ups, tests, warning "
              "signs and when to come back, based on what has been discussed."},
             {"Treatment alternatives", "What should I ask about alternatives?",
              "Suggest one or two questions I could ask the practitioner about alternative treatments or approaches to "
              "the one being recommended, including what would happen without treatment."},
             {"Prognosis inquiry", "How do I ask about my prognosis?",
              "Suggest a clear, respectful way to ask the practitioner about my prognosis: what outcome to expect, how "
              "long recovery may take and what could affect it."},
         }},
        {"Manage Anxiety",
         {
             {"Seek second opinion", "How do I ask about a second opinion?",
              "Suggest a polite way to tell the practitioner that I would like a second opinion, and what records or "
              "information I should ask for to take with me."},
             {"Express concerns", "How can I express my concerns?",
              "Help me put my concerns about what has been discussed into words. Suggest a short, clear way to share them "
              "with the practitioner and ask for reassurance or more information."},
             {"Seek emotional support", "Where can I find emotional support?",
              "This consultation is emotionally difficult for me. Suggest how I could ask the practitioner about "
              "emotional support, such as counselling, support groups or other resources, and one thing I can do to "
              "stay calm right now."},
         }},
        {"Plan Next Steps",
         {
             {"Summarize action items", "What do I need to do after this visit?",
              "Summarize the action items from this consultation in a short list: medications, appointments, tests, "
              "lifestyle changes and anything else I need to do, with dates where mentioned."},
             {"Clarify timeline", "What is the timeline for my care?",
              "Based on the consultation, outline the timeline of my care: when to start treatment, when tests or "
              "follow-ups are due, and when I should expect results or improvement."},
             {"Identify red flags", "What warning signs should I watch out for?",
              "List any warning signs or symptoms mentioned by the practitioner that would require immediate medical "
              "attention or a follow-up consultation, ensuring I know when to seek help."},
         }},
    });
    // Since data is const once it has been built, threads that only read it need no lock of their
    // own. It also stays the pristine set for the whole run: a user's changes have to live in a
    // copy, and assigning from this reference again resets that copy to the defaults. As a check
    // of the indices, the JSON pointer /goals/4/prompts/2/shortPrompt leads to "Identify red
    // flags", the last prompt of the last goal.
    return data;
}
