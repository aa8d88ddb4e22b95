#pragma once

// The overlay's own chat list beside the stored chat history: how a delivered history is merged
// with what is on screen (duplicates, what wins, order), which exchange shows its follow-ups, the
// display order, and the legacy conversation text of a chat.
#include "features/session_details/session_chat_services.h"

#include <QSet>
#include <QString>

#include <vector>

namespace session_chat_history {

// An exchange is in flight (streaming, loading or retrying), committed on screen (finished without
// failure, not a welcome message, with a question or an answer), or unordered (no order, no time).
bool isInFlight(const ChatExchange &e);
bool isCommittedLocal(const ChatExchange &e);
bool isUnordered(const ChatExchange &e);
// `b`, unless `a` is not blank and `b` is blank or shorter than `a` (both trimmed).
QString longerText(const QString &a, const QString &b);

// The list to show after the stream delivered `incoming` while `shown` is on screen. Ids of failed
// exchanges on screen join `failedIds` (kept for the life of the overlay); the stream never
// replaces them.
std::vector<ChatExchange> reconcile(const std::vector<ChatExchange> &shown, std::vector<ChatExchange> incoming,
                                    QSet<QString> &failedIds);

// Indices of `chat` in display order: by timestamp, equal timestamps in list order.
std::vector<int> displayOrder(const std::vector<ChatExchange> &chat);
// The exchange whose follow-ups are shown, or -1 (welcome messages skipped): the newest when it can
// show follow-ups, else the newest of the other kind (system message or question) when it can.
int activeFollowUp(const std::vector<ChatExchange> &chat);
// Question and answer blocks of every exchange but welcome messages, trimmed.
QString formatConversationHistoryForPersistence(const std::vector<ChatExchange> &chat);

}  // namespace session_chat_history
