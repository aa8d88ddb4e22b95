/*
 * Builds the text blocks of a chat request from plain inputs, without reading or changing any
 * state. A block that does not apply comes back as an empty string, so the task message can join
 * all its parts without checking them. Each builder supplies its own tags and line breaks, since
 * the final join adds no separators.
 */
#include "features/chat/session_chat_prompt.h"

#include "core/prompts/llm_output_style_prompt.h"

#include <algorithm>

namespace session_chat_prompt {

QString formatConversationHistoryForPrompt(const std::vector<QuestionAnswerModel> &historyNewestFirst) {
    QStringList entries;
    for (auto it = historyNewestFirst.rbegin(); it != historyNewestFirst.rend(); ++it) {
        const QuestionAnswerModel &qa = *it;
        // A set failure state excludes the exchange whatever its kind, so a cancelled or partial
        // answer is left out even when it holds text.
        if (qa.isWelcomeMessage || qa.isSystemMessage || qa.loading() || qa.failureState || qa.answer.trimmed().isEmpty()) continue;
        // An answer without a question still gets a pair, with an empty user tag before it.
        entries << "<user_message>" + qa.question.value_or(QString()) + "</user_message>\n<zuru_vuzeziza>" + qa.answer + "</zuru_vuzeziza>";
    }
    if (entries.isEmpty()) return QString();
    return "\nHere's the conversation history so far:\n<conversation_history>" + entries.join(QStringLiteral("\n\n")) +
           "</conversation_history>\n";
}

QString buildChatLanguagePrompt(const QString &preferred, const std::optional<QString> &transcriptLanguage, const QString &preferredCode) {
    const QString german = germanLlmOutputStylePromptForLanguage(preferredCode);
    if (!transcriptLanguage) {
        return "\nYour user's preferred language is " + preferred + ". Although they will communicate with you in either English or " +
               preferred + ", always respond to them in " + preferred +
               " unless they specifically ask you for another language, in which case answer in the language they asked for." + german + "\n";
    }
    // With English on both sides no language instruction is needed, and only the style text
    // remains. The match is exact, so "english" would take the longer text below.
    if (preferred == u"English" && *transcriptLanguage == u"English") return german;
    return "\nYour user's preferred language is " + preferred + ". Although they will communicate with you in either English or " + preferred +
           ", and the transcript is in " + *transcriptLanguage + ", always respond to them in " + preferred +
           " unless they specifically ask you for another language, in which case answer in the language they asked for." + german + "\n";
}

QString transcriptBlock(const QString &transcript, const std::optional<QString> &transcriptLanguage) {
    if (transcript.isEmpty()) return QString();
    QString block = QStringLiteral("The following transcript");
    // With "French" the block opens "The following transcript is in French:"; without a language
    // it opens "The following transcript:".
    if (transcriptLanguage) block += " is in " + *transcriptLanguage;
    return block + ":\n<transcript>" + transcript + "</transcript>";
}

QString sessionInactiveBlock(bool sessionActive) {
    if (sessionActive) return QString();
    return QStringLiteral(
        "\nThe session is completed and is in the past. Your user is asking follow-up questions or providing additional context about the "
        "completed session. Please adjust your response accordingly.\n");
}

QString referencedSuggestionBlock(const std::optional<QString> &suggestion) {
    // Trimming serves only this test; the suggestion is inserted below with its original spacing.
    if (!suggestion || suggestion->trimmed().isEmpty()) return QString();
    return "<referenced_suggestion>" + *suggestion + "</referenced_suggestion>";
}

QString userNameBlock(const QString &displayName) {
    if (displayName.isEmpty() || displayName == u"TEST NAME") return QString();
    return "\nYour user's name is " + displayName + ". Only refer to them by their first name.\n";
}

QString taskMessage(const TaskParts &parts) {
    // With only a transcript and a prompt, the result is the transcript block followed directly by
    // the task tag.
    return parts.transcriptBlock + parts.inactiveBlock + parts.sessionContextBlock + parts.historyBlock + parts.referencedSuggestionBlock +
           "<task>" + parts.prompt + "</task> /no_think";
}

}  // namespace session_chat_prompt
