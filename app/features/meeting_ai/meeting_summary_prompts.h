#pragma once

#include <QString>

// The texts of the meeting summary request.
namespace meeting_summary_prompts {

// The session type's instructions, the output contract and the example of its JSON shape
// (the business meeting's for an unknown type).
QString typePrompt(const QString &typeId);
// The JSON rules, with their multilingual example, that follow the type prompt.
const QString &jsonRules();
// The assistant's turn after the instructions.
const QString &assistantReady();
// The preamble of the in-meeting chat block.
const QString &chatPreamble();
// How the title may use the calendar invite's name (only with a calendar block).
const QString &sessionTitleRule();
// The preamble of the topic context and background bundle.
const QString &topicBundlePreamble();
// "Your user's name is …" for a real name; empty for none or the placeholder name.
QString nameLine(const QString &name);

}  // namespace meeting_summary_prompts
