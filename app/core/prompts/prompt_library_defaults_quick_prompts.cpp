// The quick prompts of the built-in work session types: meetings, hiring, interviews, negotiation and sales.
#include "core/prompts/prompt_library_defaults_quick_prompts.h"
#include "core/prompts/quick_prompt_tables.h"

using Json = nlohmann::ordered_json;
using quick_prompt_tables::library;

// The table has 6 groups of 4, 5, 6, 5, 7 and 7 entries, 34 in all. A group is a title and a list
// of entries; an entry is three strings in fixed order: a short label, a one-line question or
// request, and the full instruction for the model. Swapping two of them still compiles, as all
// three are plain text. Prompts that rely on something that may be absent state a fallback, such
// as keeping the meeting's language when the preferred one is unknown, or saying that no question
// was found; keep those sentences when rewording.
const nlohmann::ordered_json &businessMeetingDefault() {
    // Built on the first call and kept, so later calls only pass the initialisation check. The
    // language makes other threads wait while one builds the table, and a build that throws is
    // tried again on the next call. Going through library() matters: nlohmann turns a brace list
    // whose items are all two-item lists starting with a string into an object, so handing these
    // braces straight to the Json constructor would make the group titles object keys instead of
    // giving a list of groups.
    static const Json data = library({
        {"Help understand",
         {
             {"Summarize last 5 minutes", "What was discussed in the last 5 minutes?",
              "Provide a concise overview of the main topics discussed in the last 5 minutes of the meeting. Focus on "
              "the key points and any decisions made during this time. Keep it brief and to the point."},
             {"Translate what was said", "Restate the last point in my preferred language.",
              "Repeat the last part of the conversation of the meeting, translating it into the language that I speak. "
              "Ensure the translation is accurate and captures the essence of the original statement. Keep it concise "
              "and clear. If you don't know what my preferred language is, stick to the language used in the meeting."},
             {"Explain it like I'm 5", "Explain the current topic in simple terms.",
              "Explain the topic currently being discussed in the meeting as if I were 5 years old. Use simple words, a "
              "short everyday analogy and no jargon, so I can follow the discussion and take part in it."},
             {"Request concept clarification", "Can you clarify the concept just mentioned?",
              "Identify the most recent concept, term or acronym mentioned in the meeting that may be unclear to me, and "
              "explain it in two or three sentences. Then suggest one short question I could ask to get the speaker to "
              "clarify it further."},
         }},
        {"Lead the meeting",
         {
             {"Outline next steps", "What are the most crucial next steps for our team?",
              "Provide a concise, numbered list of the 3 most important next steps for our team, based on the current "
              "discussion. Ensure each step is clear, actionable, and aligned with our objectives."},
             {"Identify blindspots", "What are we overlooking in this discussion?",
              "Based on the discussion so far, identify one or two blindspots: important risks, stakeholders, "
              "assumptions or questions that the team has not yet considered. For each, explain briefly why it matters "
              "and suggest how I could raise it in the meeting."},
             {"Challenge idea constructively", "How can I challenge this idea constructively?",
              "Take the idea or proposal that was most recently discussed and help me challenge it constructively. Point "
              "out its weakest assumption and give me one respectful sentence I can say that acknowledges its merits "
              "while inviting the group to test it."},
             {"Resolve disagreements", "How can we resolve this disagreement?",
              "Summarize the disagreement in the current discussion, stating each side's position and underlying "
              "interest in one sentence. Then suggest a compromise or a next step that could move the group toward "
              "agreement, phrased so that I can propose it in the meeting."},
             {"Recap decisions and actions", "What have we decided and who does what?",
              "List the decisions made so far in this meeting and the action items agreed, with the owner and deadline "
              "of each where they were mentioned. Keep it short and use a format I can read out to close the meeting."},
         }},
        {"Contribute ideas",
         {
             {"Say something smart", "Help me say something smart.",
              "Suggest one insightful comment I could make right now that adds value to the current discussion. It "
              "should build on what was just said, show understanding of the topic and be short enough to say in one or "
              "two sentences. Give me the exact words."},
             {"Answer the last question", "Help me answer the last question asked.",
              "Provide the most likely answer to the question that was most recently asked by one of the participants. "
              "Focus specicially on the last question asked. Phrase the answer as if you are responding directly to the "
              "person who asked the question. Please ensure that you are addressing a question directly asked by a "
              "participant, rather than inferring or generating a potential next question. Preface the answer with what "
              "the question was, but clean it up grammatically and make it readable. If there are no questions asked, "
              "please indicate that no question was found."},
             {"Share a strategic insight", "What strategic insight could I share?",
              "Based on the current discussion, suggest one strategic insight I could share that connects the topic to "
              "the bigger picture, such as long-term goals, market trends or competitive position. Phrase it as a short "
              "statement I can make in the meeting."},
             {"Propose creative solution", "Suggest a creative solution to this problem.",
              "Identify the main problem the meeting is currently trying to solve and propose one creative, practical "
              "solution that has not been mentioned yet. Explain in two or three sentences how it would work and why it "
              "could succeed."},
             {"Combine and enhance ideas", "How can we combine the ideas shared so far?",
              "Review the ideas that participants have shared in the recent discussion and suggest how two or more of "
              "them could be combined into a stronger proposal. Describe the combined idea briefly and credit the people "
              "whose ideas it builds on."},
             {"Ask thought-provoking question", "What thought-provoking question could I ask?",
              "Suggest one thought-provoking question I could ask the group right now that would deepen the discussion, "
              "surface hidden assumptions or open a useful new angle. Give me the question exactly as I should ask it."},
         }},
        {"Make decisions",
         {
             {"Analyze pros and cons", "What are the pros and cons of this option?",
              "Identify the option or proposal currently under discussion and list its main pros and cons as raised in "
              "the meeting, adding any important ones that were missed. Keep each point to one line and end with a "
              "one-sentence overall assessment."},
             {"Clarify decision criteria", "What criteria should guide this decision?",
              "Based on the discussion, identify the decision the group is trying to make and suggest the 3 most "
              "important criteria that should guide it. Phrase them so that I can propose them to the group as a way to "
              "structure the decision."},
             {"Compare options on key factors", "How do the options compare on key factors?",
              "Compare the options discussed in the meeting on the key factors that matter most, such as cost, impact, "
              "effort, risk and time. Present the comparison as a short list per option and point out which option looks "
              "strongest and why."},
             {"Evaluate risks and mitigations", "What are the main risks and how can we mitigate them?",
              "Identify the top 2-3 risks of the plan or decision currently being discussed. For each risk, give a "
              "one-line description and one practical mitigation the team could agree on."},
             {"Build team alignment", "How can I get the team aligned?",
              "Based on the discussion, identify where the team already agrees and where views still differ. Suggest a "
              "short statement I can make to summarize the common ground and a question that helps the group move "
              "toward a shared decision."},
         }},
        {"Demonstrate EQ",
         {
             {"Say something funny", "Help me say something funny.",
              "Suggest something funny to say that makes me more approachablle and strengthens relationships with others "
              "in the meeting. The response should be a quote that is easy to remember and repeat that I can use in the "
              "meeting. This could be a joke, a light-hearted comment, or a humorous observation. Try really hard to "
              "find something to say, even if the meeting situation doesn't seem to call for it."},
             {"Tell a dad joke", "Tell me a dad joke that fits the moment.",
              "Suggest a short, harmless dad joke that relates to the topic currently being discussed in the meeting. It "
              "should be easy to remember and say out loud, and light enough to make people smile without offending "
              "anyone."},
             {"Identify common ground", "Where do the participants agree?",
              "Identify the points on which the participants agree, even if they disagree on others. Summarize the "
              "common ground in two or three sentences that I can say to remind everyone of what they share before "
              "tackling the differences."},
             {"Reduce conversation tension", "How can I ease the tension in this conversation?",
              "The conversation seems to be getting tense. Suggest one calm, empathetic sentence I can say to lower the "
              "tension, acknowledge the different perspectives and bring the discussion back to the shared goal. Give me "
              "the exact words."},
             {"Address potential biases", "Are there biases affecting this discussion?",
              "Review the recent discussion for potential biases, such as confirmation bias, groupthink, anchoring or "
              "favouring the loudest voice. Name the most likely one, explain briefly how it shows, and suggest a "
              "tactful way for me to address it."},
             {"Make discussion more inclusive", "How can I make this discussion more inclusive?",
              "Based on the recent discussion, identify perspectives or participants that may not have been heard. "
              "Suggest one or two inclusive questions or invitations I could use to bring quieter voices into the "
              "conversation."},
             {"Acknowledge team progress", "How can I acknowledge the team's progress?",
              "Identify the progress, achievements or good contributions mentioned in the meeting so far. Suggest a "
              "short, sincere statement I can make to acknowledge the team's work, naming specific contributions where "
              "possible."},
         }},
        {"Drive Sales",
         {
             {"Uncover client's pain points", "What are the client's real pain points?",
              "Based on what the client has said so far, identify their main pain points, including ones they hinted at "
              "but did not state directly. Suggest one open question I could ask to uncover more about the most "
              "important one."},
             {"Emphasize relevant benefits", "Which benefits should I emphasize for this client?",
              "Based on the client's needs and concerns in this conversation, identify the 1-2 key benefits of our "
              "offering that matter most to them. For each, give me one sentence I can say that links the benefit "
              "directly to what they said."},
             {"Showcase my expertise", "How can I showcase my expertise here?",
              "Suggest a short, natural way for me to showcase my expertise on the topic being discussed, such as a "
              "relevant insight, experience or example. It should add value for the client rather than sound like "
              "bragging. Give me the exact words."},
             {"Elevate to strategic discussion", "How can I raise this to a strategic level?",
              "The conversation is focused on details. Suggest one question or statement I could use to lift the "
              "discussion to a strategic level, connecting the current topic to the client's business goals and "
              "priorities."},
             {"Address client's objection", "How should I respond to the client's objection?",
              "Identify the objection or concern the client raised most recently. Suggest a response that acknowledges "
              "it, addresses it with facts or examples, and checks back whether it resolves the concern. Keep it short "
              "enough to say in the meeting."},
             {"Strengthen client relationship", "How can I strengthen my relationship with this client?",
              "Based on the conversation, suggest one or two ways to strengthen my relationship with the client, such as "
              "referring to something personal they mentioned, showing appreciation or offering help beyond the "
              "immediate deal. Give me the exact words for one of them."},
             {"Propose next action steps", "What next steps should I propose to the client?",
              "Based on the conversation, propose clear next steps to move the relationship or deal forward, with who "
              "does what and by when. Phrase them so that I can suggest them to the client at the end of the meeting."},
         }},
    });
    // This is a reference to the one shared table. Bind it to a const reference: a plain `auto`
    // variable would copy the whole tree of 34 entries. Since the value is const, a lookup with []
    // cannot add a missing key, and nlohmann leaves such a lookup undefined; use at(), find() or
    // contains() where a key may be absent.
    return data;
}

// Five groups of 4 entries, 20 in all, running from the first impression of a candidate to the end
// of the interview. The prompts speak as the person who is hiring, so "I" is the recruiter and
// "they" the candidate. jobInterviewCandidateDefault() turns these roles round, and an entry moved
// between the two tables must be reworded. Both tables also have a group titled "Close Strong"
// with different entries, so a group title identifies a group only together with its session type.
const nlohmann::ordered_json &recruitmentDefault() {
    // Long prompts are written as adjacent literals, which the compiler joins with nothing in
    // between, so the space between two words has to stand inside one of the pieces. In the first
    // entry, "said so " followed by "far about" gives "said so far about"; without the trailing
    // space the model would read "sofar". A comma does the opposite and starts a new string: one
    // put between two pieces of a prompt gives the entry four strings, and one left out after the
    // question glues it to the prompt and leaves two.
    static const Json data = library({
        {"First Impressions",
         {
             {"Do they fit this role?", "Are they right for this position?",
              "I need to decide if this candidate matches what we're looking for. Can you analyze what they've said so "
              "far about their experience and skills, and tell me if they'd be a good fit?"},
             {"Why are they looking?", "Why are they looking for a new job?",
              "I want to understand why this candidate is looking for a new role. Based on what they've said so far, "
              "what seem to be their real motivations, and is there a question I should ask to find out more?"},
             {"Something feels off", "Is there something off in their answers?",
              "Something about this candidate's answers feels off to me. Can you look at what they've said so far and "
              "point out any inconsistencies, vague answers or red flags, and suggest a question I could ask to clear it "
              "up?"},
             {"Are they interested?", "How interested are they in this role?",
              "I'm not sure how interested this candidate really is in the role. Based on their answers and questions so "
              "far, how engaged do they seem, and what could I ask to find out where they stand?"},
         }},
        {"Dig Deeper",
         {
             {"Tell me more about that", "How can I get them to go deeper on that?",
              "The candidate just mentioned something I want to hear more about. Can you suggest a follow-up question "
              "that gets them to give more detail and concrete examples about what they just said?"},
             {"Are they hands-on?", "Do they do the work themselves?",
              "I need to know whether this candidate did the work themselves or mainly managed others. Based on how "
              "they've described their experience, what's your read, and what question could I ask to find out?"},
             {"Numbers don't add up", "Do the numbers they gave make sense?",
              "Some of the numbers or results this candidate mentioned don't seem to add up. Can you check what they've "
              "said for inconsistencies in figures, dates or scope, and suggest how I can ask about it politely?"},
             {"Check that skill", "How can I check that skill?",
              "The candidate claims a skill that matters for this role. Can you suggest one or two practical questions or "
              "a quick scenario I could use to check how strong that skill really is?"},
         }},
        {"Team & Culture",
         {
             {"How do they lead?", "What is their leadership style?",
              "I want to understand how this candidate leads people or projects. Based on what they've said, what does "
              "their leadership style seem to be, and what question could I ask to learn more?"},
             {"Will they fit in?", "Would they fit our team culture?",
              "I'm trying to judge whether this candidate would fit in with our team and culture. Based on their answers "
              "so far, what signals do you see for and against a good fit, and what should I ask next?"},
             {"Pressure test", "How do they handle pressure?",
              "I want to know how this candidate performs under pressure. Can you suggest a question or scenario I could "
              "use to test how they handle stress, tight deadlines or conflict?"},
             {"Remote work style", "How do they work remotely?",
              "This role involves remote or hybrid work. Can you suggest questions I could ask to learn how this "
              "candidate communicates, organizes their work and stays productive when working remotely?"},
         }},
        {"Practical Matters",
         {
             {"Let's talk money", "How should I bring up salary?",
              "I need to talk about salary expectations with this candidate. Can you suggest how to bring it up "
              "naturally at this point in the conversation, and the exact question I should ask?"},
             {"When can they start?", "How do I ask about their start date?",
              "I need to find out when this candidate could start and what notice period they have. Can you suggest how "
              "to ask about it, and anything else I should check about their availability?"},
             {"Location check", "Does their location work for the role?",
              "I need to confirm whether this candidate's location works for the role, including commuting, relocation "
              "or time zone. Can you suggest how to ask about it without sounding off-putting?"},
             {"Other interviews?", "Are they interviewing elsewhere?",
              "I want to know whether this candidate is interviewing with other companies and how far along they are. "
              "Can you suggest a tactful way to ask, so I can judge how quickly we need to move?"},
         }},
        {"Close Strong",
         {
             {"Handle their concern", "How should I address their concern?",
              "The candidate just raised a concern about the role or the company. Can you suggest how I could respond "
              "honestly and reassuringly, and check whether my answer addressed their concern?"},
             {"Sell the opportunity", "How can I make this role appealing to them?",
              "I'd like this candidate to be excited about the role. Based on what they've told me they care about, can "
              "you suggest the two or three points I should highlight and how to say them?"},
             {"Set expectations", "How do I explain the next steps?",
              "I'm wrapping up the interview. Can you help me explain the next steps of the process clearly, including "
              "the timeline and when they'll hear back from us, in a few sentences I can say?"},
             {"End on a high note", "How can I end this interview on a high note?",
              "I want to close this interview on a positive note, whatever the outcome. Can you suggest a short, warm "
              "closing statement I can make that thanks the candidate and leaves a good impression of our company?"},
         }},
    });
    // The reference stays good until the program's static objects are destroyed at exit. Those are
    // destroyed in the reverse order of their completed construction, so a static object that was
    // finished before the first call here outlives this table, and its destructor must not read
    // it.
    return data;
}

// Five groups of 4 entries, 20 in all, in which "I" is the applicant and the other person is the
// interviewer. Many prompts lean on "my resume", "my background" or "the job description", yet the
// table holds no placeholder for them and inserts nothing: the wording pays off only if that
// material reaches the model alongside the prompt. Prompts such as "Clarify the question" and
// "Next steps?" work from the conversation alone. Keep that difference in mind when adding an
// entry, and name the source the answer should draw on.
const nlohmann::ordered_json &jobInterviewCandidateDefault() {
    static const Json data = library({
        {"Answer Strong",
         {
             {"Answer that question", "Help me answer that question.",
              "The interviewer just asked me a question. Restate the question briefly, then suggest a strong, concise "
              "answer based on my resume and background, structured so that I can say it naturally in under a minute."},
             {"Give an example", "What example could I give here?",
              "The interviewer wants an example. Suggest one relevant example from my resume or background that fits the "
              "question, and outline how to tell it briefly with the situation, what I did and the result."},
             {"Highlight my strengths", "Which strengths should I highlight now?",
              "Based on my resume and the job description, identify 2-3 of my strengths that are most relevant to what "
              "the interviewer is asking about. For each, give me one sentence I can use to highlight it."},
             {"Use STAR method", "Help me structure this behavioral answer",
              "The interviewer is asking for a behavioral example. Help me structure my response using the STAR method:\n"
              "\u2022 Situation: [Set the context]\n"
              "\u2022 Task: [What was your responsibility]\n"
              "\u2022 Action: [What you specifically did]\n"
              "\u2022 Result: [The outcome/impact]\n"
              "\n"
              "Provide a brief outline based on my experience that fits their question."},
         }},
        {"Showcase Value",
         {
             {"Connect to their needs", "How does my experience meet their needs?",
              "Based on what the interviewer has said about the role and the team, identify 2-3 of their needs and "
              "connect each to a specific part of my experience. Give me short sentences I can use to make those "
              "connections explicit."},
             {"Share achievements", "Which achievements should I mention?",
              "Pick 1-2 quantifiable achievements from my resume or background that are most relevant to this "
              "conversation. Phrase each as a short statement with the result and its impact, ready for me to say."},
             {"Demonstrate expertise", "How can I show my expertise on this?",
              "The interviewer is probing my knowledge of this topic. Suggest how I can demonstrate my expertise with a "
              "concise, concrete answer, drawing on my background, and a detail that shows real depth."},
             {"Show cultural fit", "How can I show I fit their culture?",
              "Based on what the interviewer has shared about the company's culture and values, suggest how I can show "
              "that I fit in, with one example from my background that reflects those values."},
         }},
        {"Build Rapport",
         {
             {"Find common ground", "What do I have in common with the interviewer?",
              "Based on what the interviewer has shared about themselves, the team or the company, identify common "
              "ground with my background or interests and suggest a natural way to mention it."},
             {"Show enthusiasm", "How can I show enthusiasm for this role?",
              "Suggest a genuine way to show my enthusiasm for this role and company, referring to something specific "
              "the interviewer said, so it sounds sincere rather than rehearsed. Give me the exact words."},
             {"Ask insightful question", "What insightful question could I ask them?",
              "Suggest one insightful question I could ask the interviewer, based on what has been discussed so far, "
              "that shows I have been listening and that I am thinking seriously about the role."},
             {"Thank them", "How should I thank the interviewer?",
              "The interview is coming to an end. Suggest a short, warm thank-you I can say that refers to something "
              "specific from our conversation and reaffirms my interest in the role."},
         }},
        {"Navigate Challenges",
         {
             {"Clarify the question", "How can I ask them to clarify the question?",
              "The interviewer just asked me a question and I'm not sure what they mean. Suggest 2-3 options for "
              "politely asking them to clarify, each phrased so that it also buys me a moment to think."},
             {"Address the gap", "How do I explain the gap in my resume?",
              "The interviewer is asking about a gap or weak spot in my resume. Suggest an honest, confident way to "
              "address it in a few sentences, focusing on what I learned or did during that time and why I am ready for "
              "this role."},
             {"Pivot gracefully", "How can I steer this answer somewhere better?",
              "The interviewer just asked me something I can't answer well. Suggest how to acknowledge it honestly and "
              "pivot gracefully to a related strength or experience from my background."},
             {"Buy thinking time", "How can I buy some time to think?",
              "The interviewer just asked me a difficult question and I need a moment. Suggest one or two natural "
              "phrases I can use to buy thinking time without seeming unprepared, and a first point to start my answer "
              "with."},
         }},
        {"Close Strong",
         {
             {"Summarize my fit", "Help me sum up why I'm a good fit.",
              "Based on the conversation and my background, write a summary of 2-3 sentences of why I am a strong fit "
              "for this role, which I can use when the interviewer asks if I have anything to add."},
             {"Next steps?", "How do I ask about the next steps?",
              "The interview is wrapping up. Suggest a polite way to ask the interviewer about the next steps in the "
              "process, and what I should listen for in their answer."},
             {"Timeline question", "How do I ask about their hiring timeline?",
              "I want to know when the company expects to make a decision. Suggest a tactful way to ask about their "
              "hiring timeline that shows my interest without sounding impatient."},
             {"Final impression", "How can I leave a strong final impression?",
              "The interview is about to end. Suggest 2-3 options for a closing statement that leaves a strong final "
              "impression, each referring to the role and what I would bring to it."},
         }},
    });
    // Writing this table out with dump() turns the line breaks of the STAR prompt into \n escapes,
    // and parsing restores them, so the prompt survives a round trip unchanged. With its default
    // settings dump() throws on a string that is not valid UTF-8, which makes the bullets the part
    // of this table to check after a change of compiler or character set options.
    return data;
}

// Five groups of 4 entries, 20 in all. The first two groups look at the other party's position and
// one's own, the next two steer the talk towards a deal, and the last assesses the state of play.
// The labels "Handle this objection" and "Frame the value" also occur in salesMeetingDefault()
// with different prompts: here the aim is to keep a position intact, there to sell on value. Code
// that looks up a prompt by its label therefore needs the session type too. Within this table the
// labels are distinct.
const nlohmann::ordered_json &negotiationDefault() {
    static const Json data = library({
        {"Understand Their Position",
         {
             {"Probe their interests", "What are their real interests?",
              "Based on what the other party has said, identify the interests that seem to lie behind their stated "
              "positions. Suggest one open question I could ask to probe the most important of them."},
             {"Uncover constraints", "What constraints are they working under?",
              "Analyze the conversation for signs of constraints on the other side, such as budget limits, deadlines, "
              "approvals or internal politics. List what you see and suggest a question to uncover more."},
             {"Detect BATNA signals", "What is their best alternative to a deal?",
              "Look for signals in what the other party has said about their best alternative to a negotiated "
              "agreement, such as other offers, options or pressures. Assess how strong their alternative seems and "
              "what that means for my position."},
             {"Assess decision criteria", "How will they decide?",
              "Based on the conversation, identify the criteria the other party seems to use to evaluate a deal, and who "
              "else may be involved in the decision. Suggest a question to confirm their decision criteria."},
         }},
        {"Strengthen Your Position",
         {
             {"Frame the value", "How do I frame the value of my offer?",
              "Help me frame the value of my offer in terms of the other party's interests and concerns as they have "
              "expressed them. Give me the exact wording for one or two sentences that make the value clear."},
             {"Anchor effectively", "How should I anchor this negotiation?",
              "Based on the conversation so far, suggest an ambitious but defensible anchor for the main term being "
              "negotiated, with a short justification. Provide the specific language to use when I put it on the "
              "table."},
             {"Leverage information", "How can I use what I've learned?",
              "Review what the other party has revealed in this conversation about their needs, priorities or "
              "constraints. Suggest how I can use that information to strengthen my position without damaging the "
              "relationship."},
             {"Structure multi-issue trade", "How can I trade across several issues?",
              "Identify the issues on the table and how much each seems to matter to each side. Suggest a package that "
              "trades issues I value less for ones I value more, and how to present it as one proposal."},
         }},
        {"Navigate the Conversation",
         {
             {"Handle this objection", "How should I respond to this objection?",
              "The other party just raised an objection. Suggest a response that acknowledges their concern, explores "
              "what lies behind it and keeps my position intact. Give me the exact wording."},
             {"De-escalate tension", "How can I calm things down?",
              "The negotiation is getting tense. Suggest how to de-escalate: a calm sentence that acknowledges emotions "
              "and refocuses on shared interests. Provide the specific language to use."},
             {"Manage concession exchange", "How should I handle their concession request?",
              "Track the concessions made so far by both sides. If the exchange is unbalanced, suggest how to restore "
              "reciprocity. If they're asking for a concession now, provide language for making it conditional: 'If I "
              "do X, can you do Y?' Never concede without getting something in return."},
             {"Redirect adversarial framing", "How do I respond to their aggressive framing?",
              "The other party is framing the discussion in an adversarial way. Suggest how to reframe it toward joint "
              "problem-solving without giving ground or escalating the conflict."},
         }},
        {"Move Toward Agreement",
         {
             {"Find creative options", "What creative options could work for both sides?",
              "Based on the interests of both sides as expressed so far, suggest 1-2 creative options that could create "
              "value for both parties and move the negotiation toward agreement."},
             {"Propose conditional trade", "What conditional trade could I propose?",
              "Suggest a conditional trade I could propose right now, linking something the other party wants to "
              "something I need in return. Give me the exact wording in the form 'If you..., then I...'."},
             {"Close with commitment", "How do I lock in what we've agreed?",
              "We seem to be close to agreement. Summarize the terms agreed so far and suggest how to secure a clear "
              "commitment and next steps. Provide the specific language to use."},
             {"Test their flexibility", "How flexible are they on this point?",
              "Suggest a way to test how flexible the other party is on the term currently under discussion without "
              "making a concession myself, for example with a hypothetical question."},
         }},
        {"Analyze the Situation",
         {
             {"Track concessions", "What concessions have been made so far?",
              "List the concessions made so far by each side in this negotiation, in order, and assess whether the "
              "exchange has been balanced."},
             {"Assess power dynamics", "Who has more leverage right now?",
              "Assess the power dynamics of the negotiation based on the conversation: who has more leverage and why, "
              "considering alternatives, time pressure and information. Suggest how I can improve my position."},
             {"Evaluate deal structure", "Is the current deal structure good for me?",
              "Evaluate the deal structure currently on the table against the interests and goals I have expressed. "
              "Point out its strengths, its risks and one change that would improve it for me."},
             {"Identify negotiation phase", "What phase is this negotiation in?",
              "Identify which phase the negotiation is in, such as opening, exploring, bargaining or closing, based on "
              "the conversation so far. Explain briefly what I should focus on in this phase."},
         }},
    });
    // Since the table is not changed after it is built, references and iterators to a group or an
    // entry inside it stay valid as long as the table itself, and a caller may keep them between
    // calls. This does not hold for a copy: references into a copied tree end with that copy, and
    // adding to one of its lists can invalidate them earlier.
    return data;
}

// Six groups, the first with 4 entries and the other five with 3 each, 19 in all; code that reads
// the tables must take the size of each list rather than assume four, which happens to fit the
// three tables above this one. The prompts follow a call from discovery to the agreed next step.
// The pricing prompts have to agree with each other: "They asked the price" tells the model not to
// coach towards a discount, and "Defend the price" offers a smaller scope instead of a lower
// price, so a change to one should be checked against the other.
const nlohmann::ordered_json &salesMeetingDefault() {
    // Being local to the function, the table is built when first asked for and not at program
    // start. A static initialiser in another source file can therefore call this function without
    // depending on the order in which source files are initialised, as far as this variable is
    // concerned. The initialisation must not lead back into the same function: entering it again
    // on the same thread while `data` is still being built is undefined behaviour. The order of
    // groups and entries written here is the order handed to library(), so moving an entry is a
    // change to the data and not just to the layout.
    static const Json data = library({
        {"Run Discovery",
         {
             {"Ask a discovery question", "What should I ask next?",
              "Based on what the prospect has said so far, suggest the single best discovery question to ask next, one "
              "that uncovers their situation, pain or goals rather than pitching. Give me the exact wording."},
             {"Am I talking too much?", "Am I listening enough?",
              "Estimate roughly how much I have been talking versus the prospect over the recent conversation. On a "
              "discovery call the prospect should be doing most of the talking. If I have been dominating, give me one "
              "specific question that hands the floor back to them."},
             {"What haven't I confirmed?", "What haven't I confirmed yet?",
              "Review the call so far and list what I have not yet confirmed about this deal, such as the budget, the "
              "decision maker, the timeline, the pain and the decision process. Give me the exact wording of a question "
              "for the most important gap."},
             {"Open the call", "How should I open this call?",
              "Suggest how to open this call: a short greeting, a purpose statement and an agenda that invites the "
              "prospect to add their own priorities. Give me the exact wording, in a few sentences."},
         }},
        {"Quantify the Pain",
         {
             {"Size the problem", "How big is their problem?",
              "Based on what the prospect has described, help me size their problem in time, money or risk. Suggest one "
              "question that gets them to put a number on it themselves, and give me the exact wording."},
             {"Get them to say the value", "How do I get them to state the value?",
              "Suggest a question that gets the prospect to say out loud what solving their problem would be worth to "
              "them, so the value comes from them rather than from me. Give me the exact wording."},
             {"Find the urgency", "Why would they act now?",
              "Look for signs of urgency in what the prospect has said, such as deadlines, events or costs of waiting. If "
              "there are none, suggest a question that uncovers why they might need to act now. Give me the exact "
              "wording."},
         }},
        {"Handle an Objection",
         {
             {"Handle this objection", "How do I handle this objection?",
              "The prospect just raised an objection. Suggest how to acknowledge it, ask a question to understand what is "
              "behind it, and respond without getting defensive. Give me the exact wording."},
             {"Lower the tension", "How can I take the pressure off?",
              "The call feels tense or the prospect seems guarded. Suggest one sentence that takes the pressure off, for "
              "example by giving them permission to say no, so the conversation becomes open again. Give me the exact "
              "wording."},
             {"Is this real or a brush-off?", "Is this a real objection or a brush-off?",
              "Assess whether the prospect's latest objection sounds like a real concern or a polite brush-off, based on "
              "how and when they raised it. Suggest one question that tells the two apart and give me the exact "
              "wording."},
         }},
        {"Talk Pricing",
         {
             {"They asked the price", "How do I answer on price?",
              "The prospect asked about price. Suggest how to give the number once, confidently, anchored to the pain "
              "and value they have described rather than apologized for. Give me the exact wording, and do not coach me "
              "to discount."},
             {"Defend the price", "How do I defend the price?",
              "The prospect is pushing back on price. Suggest how to hold the price by tying it back to the value and "
              "pain they described, and how to trade scope instead of discounting if needed. Give me the exact "
              "wording."},
             {"Frame the value", "How do I frame the value for them?",
              "Help me frame the value of what I sell in terms of the outcomes this prospect said they care about, using "
              "their own words where possible. Give me the exact wording of two or three sentences."},
         }},
        {"Position vs a Competitor",
         {
             {"They named a competitor", "How do I respond to the competitor they named?",
              "The prospect just mentioned a competitor. Suggest how to respond without criticizing the competitor: "
              "acknowledge it, ask what they like about it, and position our strengths against their needs. Give me the "
              "exact wording."},
             {"Why switch?", "Why should they switch from what they use now?",
              "The prospect already uses another solution. Based on what they have said about its shortcomings, suggest "
              "the strongest reason for them to switch and the cost of staying put. Give me the exact wording."},
             {"What do they care about?", "What matters most to them in this decision?",
              "Based on the call so far, identify what the prospect cares about most when comparing options, such as "
              "price, ease of use, support, risk or speed, and suggest how to focus my message on it."},
         }},
        {"Lock the Next Step",
         {
             {"Propose a next step", "What next step should I propose?",
              "Suggest a concrete next step to propose before the call ends, with a date, the people involved and what "
              "each side will prepare. Give me the exact wording."},
             {"Did we set a next step?", "Have we agreed on a next step?",
              "Review the call and tell me whether we have agreed on a concrete next step with a date. If not, or if it "
              "is vague, suggest how to lock it in before we hang up, with the exact wording."},
             {"Who else needs to be in?", "Who else should be involved in this decision?",
              "Based on the call, identify who else is likely involved in the buying decision, such as budget holders, "
              "users or technical reviewers. Suggest how to ask to bring them into the next meeting, with the exact "
              "wording."},
         }},
    });
    // The type is ordered_json, whose objects keep their keys in insertion order. Assigning the
    // result to a plain nlohmann::json converts the whole tree and sorts the keys of its objects
    // by name, while lists keep their order. A caller that wants to add or edit prompts needs a
    // copy of its own, which then no longer shares anything with this table.
    return data;
}
