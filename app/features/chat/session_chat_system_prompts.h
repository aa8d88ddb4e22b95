#pragma once

// The fixed texts of the session chat's system prompt: the base prompt of each built-in session
// type, and the blocks that follow it.
#include <QString>
#include <QStringList>

namespace session_chat_prompt {

// The thirteen built-in session type ids, in matching order.
QStringList chatSessionTypeIds();
// The base prompt of a session type id; any other id gets the "business_meetings" prompt.
QString basePromptForType(const QString &typeId);
// What the assistant answers and what it leaves to the support pages (after a line break).
QString supportBoundaryBlock();
// The JSON answer format of the routes that decode answers (544 characters).
QString responseFormatBlock();
// The writing voice (553 characters).
QString voiceBlock();

}  // namespace session_chat_prompt
