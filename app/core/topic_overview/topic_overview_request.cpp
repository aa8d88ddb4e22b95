#include "core/topic_overview/topic_overview_request.h"

#include "core/prompts/llm_output_style_prompt.h"
#include "core/prompts/topic_insights_prompt_templates.h"
#include "l10n/language_tables.h"

namespace {

const QString kContract = QStringLiteral(
    "Return ONLY valid minified JSON (no code fences, no commentary) that matches this schema:\n"
    "{\n"
    "  \"topicName\": \"string\",\n"
    "  \"sessionType\": \"one of the supported session types\",\n"
    "  \"overviewParagraphs\": [\"paragraph\", \"paragraph\"],\n"
    "  \"insightSections\": [\n"
    "    {\n"
    "      \"sectionId\": \"snake_case_identifier\",\n"
    "      \"title\": \"Human readable title\",\n"
    "      \"items\": [\n"
    "        {\n"
    "          \"type\": \"bullet\" | \"task\" | \"note\",\n"
    "          \"text\": \"Short descriptive sentence\",\n"
    "          \"owner\": \"Optional name\",\n"
    "          \"dueDate\": \"Optional ISO-8601 date or null\",\n"
    "          \"additionalContext\": \"Optional extra detail or null\"\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"metadata\": {\n"
    "    \"sessionCount\": integer,\n"
    "    \"insightsEnabled\": true | false\n"
    "  },\n"
    "  \"prepNote\": {\n"
    "    \"title\": \"Short heading that speaks directly to the user\",\n"
    "    \"bullets\": [\"Personalised reminder\", \"Personalised reminder\", \"Personalised reminder\"]\n"
    "  }\n"
    "}\n"
    "Emit the fields in exactly this order, with prepNote last. When there is no meaningful prep guidance, set prepNote to "
    "null, never to an empty object.\n"
    "If a section has no items, set \"items\" to an empty list. Keep every string concise and grounded in the provided "
    "context. Never invent owners or due dates.\n"
    "The sessions context may include a <topic_context> section with the user's background on the project, its people and "
    "its goals. Use it to enrich what the sessions mention (for example, resolve \"the designer\" to a name and role), but "
    "never introduce people or details that the sessions do not reference.\n"
    "Formatting guardrails:\n"
    "- Order insightSections exactly as the lens requests.\n"
    "- Use at most five items per section; fold the rest into the last item's additionalContext (for example \"Also noted: "
    "… (12 more)\").\n"
    "- Never emit empty placeholder sections.\n"
    "- Begin every task text with a priority tag: [P0] for urgent blockers or deadlines within 48 hours, [P1] for important "
    "near-term work, [P2] for standard items.\n"
    "- Prefer crisp, synthesised wording over sentences copied from transcripts.\n"
    "Forward-looking items (agenda items, next steps, follow-up questions, forward actions) must rest only on the newest "
    "sessions: include an item only when it was mentioned or clearly carried forward in the last two chronological "
    "sessions, unless a newer session says it remains open. Each such item cites the most recent calendar date that proves "
    "the topic is still active (for example \"mentioned on Oct 30, 2025\"). Never use the word \"Session\" or any session "
    "numbering in the output. Prefer a shorter list to reviving outdated content.\n"
    "Completion disqualifies: when the latest mention of an item reports it done, completed, shipped, live, launched, rolled "
    "out, finalized, resolved or no longer a problem, leave it out of every forward-looking section, even if an earlier "
    "session left it open. A demo or preview counts as completion only when the same discussion calls the item shipped, live "
    "or available to users; a prototype or work in progress that was merely shown stays open. A completed item comes back "
    "only when that same recent session opens a distinct, still-open follow-up, and then frame it around that follow-up.\n"
    "Each item's text is a compact headline of at most 150 characters. Put supporting explanation, evidence or context into "
    "additionalContext as one sentence, or null, and do not repeat the headline there.\n"
    "The prep note is a personal briefing in the second person: its title is a friendly rallying cry, followed by three or "
    "four focused bullets of ideally under 160 characters each that name what to review or prepare before the next session, "
    "with urgency and references to the most recent discussions. It is shown to the user at the start of their next session "
    "in this topic through the chat, so summarise afresh instead of copying other sections.\n");

bool usableName(const std::optional<QString> &name) {
    return name && !name->isEmpty() && *name != QLatin1String("TEST NAME");
}

QString greetingRule(const std::optional<QString> &userName, bool english) {
    QString rule = QStringLiteral(
        "\n- Write the prep note's opening sentence entirely in the user's language with a friendly, casual greeting that is "
        "natural in that language, add a short motivational clause grounded in the latest progress (for example a reminder "
        "of the next milestone or encouragement to stay focused), and end that sentence with a colon so the bullet list can "
        "follow immediately. Do not mix in other languages unless the language is English.");
    if (usableName(userName)) {
        rule += QStringLiteral(" Address the user by the first name derived from the display name \"") + *userName +
                QStringLiteral("\"; when no first name can be made out, use a neutral greeting without a name.");
        rule += english ? QStringLiteral(" \"Hi\" is acceptable.")
                        : QStringLiteral(" Avoid \"Hi\"; use a locale-appropriate greeting such as \"Hola\" or \"Bonjour\" instead.");
    }
    return rule;
}

}  // namespace

const QString &topicOverviewOutputContract() { return kContract; }

QString topicOverviewLanguagePrompt(const QString &languageCode) {
    const QString name = language_tables::englishName(languageCode);
    return QStringLiteral("\n\nYour user's preferred language for the output is ") + name +
           QStringLiteral(". Please generate the topic overview in ") + name + QStringLiteral(".") +
           germanLlmOutputStylePromptForLanguage(languageCode);
}

TopicOverviewRequestPayload buildTopicOverviewRequest(const TopicOverviewRequestInputs &in) {
    const bool english = in.languageCode.toLower().startsWith(QLatin1String("en"));
    std::optional<QString> type;
    if (in.sessionType && !in.sessionType->trimmed().isEmpty()) type = in.sessionType->trimmed();

    TopicOverviewRequestPayload payload;
    payload.sessionType = type;
    payload.systemMessage =
        QStringLiteral("You are an AI assistant specialized in summarizing and analyzing meeting sessions related to a specific topic.\n") +
        QStringLiteral("Your goal is to provide a comprehensive overview of the topic based on the provided session context.\n") +
        in.temporalContext + QStringLiteral("\n\n") + kContract + QStringLiteral("\n\n") + in.vocabularyPrompt + QLatin1Char('\n');

    QString user = QStringLiteral("Topic: ") + in.topicName;
    user += QStringLiteral("\nSession Type: ") + (type ? *type : QStringLiteral("unknown"));
    user += QStringLiteral("\nSession Count: ") + QString::number(in.sessionCount);
    user += QStringLiteral("\n\n") + topicInsightsTemplate(type);
    user += QStringLiteral("\n\nSessions Context:\n<sessionsContext>\n") + in.sessionsContext + QStringLiteral("\n</sessionsContext>");
    user += QStringLiteral(
        "\n\nPrep Note Expectations:\n"
        "- Speak directly to the user (\"you\", \"your team\") so the note feels tailored.\n"
        "- Highlight three or four concrete reminders or preparation tasks, and keep each bullet tight and purposeful.\n"
        "- Be concise but complete: never omit important context, even if bullets grow longer, and use no filler placeholders.\n"
        "- The opening sentence must end with a colon (:), not a period.\n"
        "- Keep each bullet action-oriented; repeat neither the greeting, nor the user's name, nor filler phrases such as a "
        "greeting with the user's first name.");
    user += greetingRule(in.userName, english);
    user += QStringLiteral("\n\n") + in.languagePrompt;
    user += QStringLiteral("\n/no_think\n");
    payload.userMessage = user;
    return payload;
}
