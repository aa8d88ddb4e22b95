// The stored forms of a session's chat read as exchanges: the legacy conversation text, the web
// conversation list and the cloud messages, and the comparison of two chats.
#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_history_text.h"

#include "runtime/clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <deque>
#include <map>

namespace {

using Json = nlohmann::ordered_json;

using chat_history_text::kBlockBoundary;

// A missing date takes the current time as the base, while a date that cannot be parsed gives 0,
// so its exchanges sort before any with a later real time. Callers add one second per block to
// this base.
qint64 baseTimeOf(const std::optional<QString> &date) {
    if (!date) return Clock::instance().now().toMSecsSinceEpoch();
    QDateTime parsed = QDateTime::fromString(*date, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*date, Qt::ISODate);
    return parsed.isValid() ? parsed.toMSecsSinceEpoch() : 0;
}

// An empty question leaves the question field unset and marks the item as a system message, so an
// answer-only block shows as something the user did not ask for.
QuestionAnswerModel legacyExchange(const QString &question, const QString &answer, qint64 timestamp) {
    QuestionAnswerModel qa;
    if (!question.isEmpty()) qa.question = question;
    qa.answer = answer;
    qa.timestamp = timestamp;
    qa.isSystemMessage = question.isEmpty();
    return qa;
}

// Any JSON value as text: strings as they are, numbers and booleans in their JSON form, null empty.
QString jsonAsText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QString();
    // Numbers, booleans, lists and maps come out as compact JSON. The replace handler matters for
    // badly encoded strings inside a list or map: the default handler would throw on them, this
    // one substitutes a replacement character.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A metadata value as text; none when missing or null.
std::optional<QString> cloudAsText(const firebase::Value *value) {
    if (!value || value->isNull()) return std::nullopt;
    switch (value->type()) {
    case firebase::ValueType::String:
        return value->toString();
    case firebase::ValueType::Integer:
        return QString::number(value->toInteger());
    case firebase::ValueType::Double:
        // Seventeen significant digits are enough to tell any two doubles apart, so two different
        // numeric ids cannot collapse into the same text.
        return QString::number(value->toDouble(), 'g', 17);
    case firebase::ValueType::Boolean:
        return value->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // A list, map or other type yields an empty text rather than none, so the caller treats
        // the value as present.
        return QString();
    }
}

// Strict test: the metadata, the key and a real boolean true are all needed. A text "true" or a
// number 1 counts as false, unlike in isModernChatSession.
bool metadataIsTrue(const ChatMessage &m, QStringView key) {
    if (!m.metadata) return false;
    const firebase::Value *v = m.metadata->find(key);
    return v && v->type() == firebase::ValueType::Boolean && v->toBool();
}

// An exchange without a timestamp counts as 0 and goes to the front. The sort is stable, so items
// sharing a time keep the order in which the converter produced them.
void sortByTime(std::vector<QuestionAnswerModel> &list) {
    std::stable_sort(list.begin(), list.end(), [](const QuestionAnswerModel &a, const QuestionAnswerModel &b) {
        return a.timestamp.value_or(0) < b.timestamp.value_or(0);
    });
}

}  // namespace

bool ChatHistoryRepository::isModernChatSession(const Json &session) {
    if (!session.is_object()) return false;
    auto it = session.find("hasModernChat");
    // The second spelling is looked up only when the first is absent. A first key that is present
    // but null is therefore final and ends in false below.
    if (it == session.end()) it = session.find("has_modern_chat");
    if (it == session.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        const QString text = QString::fromStdString(it->get<std::string>()).trimmed().toLower();
        return text == u"true" || text == u"1";
    }
    return false;
}

// Strict counterpart of forEachLegacyExchange: one block that does not fit makes the whole result
// none, so a caller can tell unreadable text from blank text, which gives an empty list.
std::optional<std::vector<QuestionAnswerModel>> ChatHistoryRepository::parseLegacyForCopy(const QString &text,
                                                                                          const std::optional<QString> &date,
                                                                                          bool allowBareAnswer) {
    std::vector<QuestionAnswerModel> out;
    if (text.trimmed().isEmpty()) return out;
    const qint64 base = baseTimeOf(date);
    // Also accepts an answer marker with nothing after it, as at the end of trimmed text whose
    // last answer is empty. The lookahead leaves the following blank in the answer part, where
    // trimming removes it.
    static const QRegularExpression bareAnswer(QStringLiteral("\nA:(?=[ \t\r\n\f\v]|\\z)"));
    // Views into the text: only the question and answer of each block are copied.
    const QList<QStringView> pieces = chat_history_text::split(text, kBlockBoundary);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QStringView piece = pieces[i];
        // Skipped blank pieces still use up their index, so later blocks keep their time: the
        // piece at index 2 gets base + 2000 ms whether or not the piece at index 1 was blank.
        if (piece.trimmed().isEmpty()) continue;
        if (i == 0) {
            // The first piece has no block boundary before it, so its question marker has to be
            // checked and cut here; without one the text is not in this form.
            if (!piece.startsWith(QStringLiteral("Q: "))) return std::nullopt;
            piece = piece.mid(3);
        }
        const QList<QStringView> parts = allowBareAnswer ? piece.split(bareAnswer) : chat_history_text::split(piece, u"\nA: ");
        // Two or more answer markers in a block make it unclear where the question ends, so the
        // text is refused. With no marker the whole block is the question and the answer stays
        // empty.
        if (parts.size() > 2) return std::nullopt;
        const QString question = parts[0].trimmed().toString();
        const QString answer = parts.size() == 2 ? parts[1].trimmed().toString() : QString();
        out.push_back(legacyExchange(question, answer, base + 1000 * qint64(i)));
    }
    return out;
}

// Lenient walk over the blocks that hands each readable one to the visitor and passes over the
// rest. The views point into the given text, so a visitor must copy what it keeps. The exchange is
// passed as mutable so that the visitor can move its joined string out.
void ChatHistoryRepository::forEachLegacyExchange(QStringView text, const std::optional<QString> &date,
                                                  const std::function<void(LegacyExchangeView &)> &visit,
                                                  const QList<qsizetype> *boundaries) {
    if (text.trimmed().isEmpty()) return;
    const qint64 base = baseTimeOf(date);
    // Offsets found earlier spare a second search. They have to belong to this very text, because
    // the pieces are cut at those positions and the boundary's length is skipped after each.
    const QList<QStringView> pieces = boundaries ? chat_history_text::piecesBetween(text, *boundaries, QStringView(kBlockBoundary).size())
                                                 : chat_history_text::split(text, kBlockBoundary);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Exactly one "\nA: " splits the block into question and answer (found in place, no list).
        constexpr QStringView kAnswerMarker = u"\nA: ";
        const qsizetype marker = chat_history_text::indexOf(pieces[i], kAnswerMarker);
        // A block with no answer marker, or with a second one after the first, is skipped. Its
        // index is still counted, so the times of later blocks do not shift.
        if (marker < 0 || chat_history_text::indexOf(pieces[i], kAnswerMarker, marker + kAnswerMarker.size()) >= 0) continue;
        const std::array<QStringView, 2> parts{pieces[i].first(marker), pieces[i].mid(marker + kAnswerMarker.size())};
        LegacyExchangeView exchange;
        if (const qsizetype at = chat_history_text::indexOf(parts[0], u"Q: "); at >= 0) {
            // The marker is cut out; what stood before it is kept unless it is only blanks.
            if (parts[0].left(at).trimmed().isEmpty()) {
                exchange.question = parts[0].mid(at + 3).trimmed();
            } else {
                // Cutting the marker out of the middle leaves two separate stretches, which one
                // view cannot cover, so a string is built: "Note Q: Why?" becomes "Note Why?". The
                // question then views this string, which lives in the exchange itself.
                exchange.joinedQuestion = (parts[0].left(at).toString() + parts[0].mid(at + 3).toString()).trimmed();
                exchange.question = exchange.joinedQuestion;
            }
        } else {
            exchange.question = parts[0].trimmed();
        }
        exchange.answer = parts[1].trimmed();
        // One second per block keeps the written order when the exchanges are later sorted by
        // time.
        exchange.timestamp = base + 1000 * qint64(i);
        visit(exchange);
    }
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::convertLegacyConversations(const QString &text, const std::optional<QString> &date) {
    std::vector<QuestionAnswerModel> out;
    forEachLegacyExchange(text, date, [&out](LegacyExchangeView &exchange) {
        // A null joined string means that the question is a plain view and must be copied;
        // otherwise the string already built is moved.
        QString question = exchange.joinedQuestion.isNull() ? exchange.question.toString() : std::move(exchange.joinedQuestion);
        out.push_back(legacyExchange(question, exchange.answer.toString(), exchange.timestamp));
    });
    return out;
}

// Pairs a flat list of entries by position: a user entry waits until the next other entry answers
// it. For example, user "Q: Hi" at 5 followed by "A: Yes" at 0 gives question "Hi", answer "Yes"
// and time 5.
std::vector<QuestionAnswerModel> ChatHistoryRepository::convertWebConversations(const Json &value) {
    std::vector<QuestionAnswerModel> out;
    if (!value.is_array()) return out;
    std::optional<std::pair<QString, qint64>> pending;
    for (const Json &element : value) {
        if (!element.is_object()) continue;
        const auto textIt = element.find("text");
        QString text = textIt == element.end() ? QString() : jsonAsText(*textIt).trimmed();
        const auto userIt = element.find("isUser");
        // A missing or non-boolean flag counts as not from the user, so such an entry is read as
        // an answer.
        const bool isUser = userIt != element.end() && userIt->is_boolean() && userIt->get<bool>();
        const auto timeIt = element.find("timestamp");
        qint64 time = 0;
        if (timeIt != element.end() && timeIt->is_number_integer()) {
            // An unsigned value above the signed maximum is taken as no time; converting it
            // directly would wrap to a negative one.
            time = timeIt->is_number_unsigned() && timeIt->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())
                       ? 0
                       : timeIt->get<qint64>();
        }
        if (isUser) {
            if (text.startsWith(QStringLiteral("Q: "))) text = text.mid(2).trimmed();
            pending = std::make_pair(text, time);  // an unanswered earlier question is dropped
            continue;
        }
        if (text.startsWith(QStringLiteral("A: "))) text = text.mid(2).trimmed();
        QuestionAnswerModel qa;
        qa.answer = text;
        // An answer with no question before it, or with an empty one, becomes a system item.
        // Resetting after a match keeps the next answer from reusing the same question.
        if (pending && !pending->first.isEmpty()) {
            qa.question = pending->first;
            qa.timestamp = time != 0 ? time : pending->second;
            pending.reset();
        } else {
            qa.timestamp = time;
            qa.isSystemMessage = true;
        }
        out.push_back(std::move(qa));
    }
    // A last question that got no answer is still returned, with its own time.
    if (pending && !pending->first.isEmpty()) {
        QuestionAnswerModel qa;
        qa.question = pending->first;
        qa.timestamp = pending->second;
        out.push_back(std::move(qa));
    }
    sortByTime(out);
    return out;
}

namespace {

// A question waiting for its answer while cloud messages are paired.
struct MessagePair {
    std::optional<QString> requestId;
    QString question;
    std::optional<qint64> questionTime, questionOrder;
    std::optional<QString> answer;
    std::optional<qint64> answerTime, answerOrder;
    std::optional<QString> deviceId;

    QuestionAnswerModel toExchange() const {
        QuestionAnswerModel qa;
        qa.question = question;
        qa.answer = answer.value_or(QString());
        qa.requestId = requestId;
        // The time comes from the answer when there is one, but the order comes from the question:
        // asked at 1000 with order 4 and answered at 3000 with order 5 gives time 3000 and order
        // 4.
        qa.timestamp = answerTime ? answerTime : questionTime;
        qa.order = questionOrder ? questionOrder : answerOrder;
        qa.deviceId = deviceId;
        return qa;
    }
    void complete(const QString &text, qint64 time, qint64 order, const std::optional<QString> &device) {
        answer = text;
        answerTime = time;
        answerOrder = order;
        // The device that asked is kept; the answering message's device only fills a gap.
        if (!deviceId) deviceId = device;
    }
};

QuestionAnswerModel systemItem(const ChatMessage &m, const QString &text, std::optional<QString> id) {
    QuestionAnswerModel qa;
    qa.answer = text;
    qa.requestId = std::move(id);
    qa.timestamp = m.timestamp.toMSecsSinceEpoch();
    qa.order = m.order;
    qa.isSystemMessage = true;
    qa.deviceId = m.deviceId;
    return qa;
}

}  // namespace

// Expects messages already in conversation order, because questions without an id are matched
// oldest first. An answer looks for its request id, then for the oldest question without an id,
// and otherwise becomes a system item.
std::vector<QuestionAnswerModel> ChatHistoryRepository::convertMessages(const std::vector<ChatMessage> &messages) {
    std::vector<QuestionAnswerModel> out;
    std::vector<std::optional<MessagePair>> waiting;  // by request id, in insertion order
    std::map<QString, std::size_t> waitingById;
    std::deque<MessagePair> withoutId;
    for (const ChatMessage &m : messages) {
        const std::optional<QString> requestId = m.metadata ? cloudAsText(m.metadata->find(u"requestId")) : std::nullopt;
        const QString text = m.text.trimmed();
        const qint64 time = m.timestamp.toMSecsSinceEpoch();
        // Tested before the sender, so a flagged message neither opens a question nor answers one.
        // The flag can only be true when metadata exists, which makes the dereference below valid.
        if (metadataIsTrue(m, u"isSystemMessage")) {
            QuestionAnswerModel qa = systemItem(m, text, cloudAsText(m.metadata->find(u"messageId")));
            qa.isWelcomeMessage = metadataIsTrue(m, u"isWelcomeMessage");
            out.push_back(std::move(qa));
            continue;
        }
        if (m.isUser) {
            if (text.isEmpty()) continue;
            if (!requestId) {
                MessagePair pair;
                pair.question = text;
                pair.questionTime = time;
                pair.questionOrder = m.order;
                pair.deviceId = m.deviceId;
                withoutId.push_back(std::move(pair));
                continue;
            }
            auto found = waitingById.find(*requestId);
            if (found == waitingById.end()) {
                waiting.emplace_back(MessagePair{});
                waiting.back()->requestId = requestId;
                found = waitingById.emplace(*requestId, waiting.size() - 1).first;
            }
            MessagePair &pair = *waiting[found->second];
            // A repeated question with the same waiting id replaces the text but keeps the first
            // time, order and device.
            pair.question = text;
            if (!pair.questionTime) pair.questionTime = time;
            if (!pair.questionOrder) pair.questionOrder = m.order;
            if (!pair.deviceId) pair.deviceId = m.deviceId;
            continue;
        }
        if (requestId) {
            if (const auto found = waitingById.find(*requestId); found != waitingById.end()) {
                MessagePair pair = std::move(*waiting[found->second]);
                // The slot is emptied, not removed, because the indexes stored in waitingById
                // would shift. Erasing the id lets a later question with the same id open a new
                // slot.
                waiting[found->second].reset();
                waitingById.erase(found);
                pair.complete(text, time, m.order, m.deviceId);
                out.push_back(pair.toExchange());
                continue;
            }
        }
        // Reached by answers without an id and by those whose id matches no waiting question.
        if (!withoutId.empty()) {
            MessagePair pair = std::move(withoutId.front());
            withoutId.pop_front();
            pair.complete(text, time, m.order, m.deviceId);
            out.push_back(pair.toExchange());
            continue;
        }
        out.push_back(systemItem(m, text, std::nullopt));
    }
    // Questions still unanswered are kept with an empty answer; the final sort moves them to their
    // place by question time.
    for (const std::optional<MessagePair> &pair : waiting)
        if (pair) out.push_back(pair->toExchange());
    for (const MessagePair &pair : withoutId) out.push_back(pair.toExchange());
    sortByTime(out);
    return out;
}

std::vector<ChatMessage> ChatHistoryRepository::sortedByOrder(std::vector<ChatMessage> messages) {
    std::stable_sort(messages.begin(), messages.end(), &ChatMessage::lessThan);
    return messages;
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::filterWelcomeMessages(std::vector<QuestionAnswerModel> list,
                                                                              bool includeWelcomeMessages) {
    if (includeWelcomeMessages) return list;
    list.erase(std::remove_if(list.begin(), list.end(), [](const QuestionAnswerModel &qa) { return qa.isWelcomeMessage; }), list.end());
    return list;
}

QString ChatHistoryRepository::historyEntryKey(const QuestionAnswerModel &exchange) {
    // The null character keeps the two parts apart: without it "ab" with "c" and "a" with "bc"
    // would share a key. A missing question and an empty one give the same key.
    return exchange.question.value_or(QString()).trimmed() + QChar(u'\0') + exchange.answer.trimmed();
}

// Counts with duplicates: a list of X, X, Y against a reference of X gives 2, since the single X
// is used up by the first match. Extra entries in the reference are not counted, so swapping the
// arguments can change the result.
int ChatHistoryRepository::entriesMissingFrom(const std::vector<QuestionAnswerModel> &list, const std::vector<QuestionAnswerModel> &reference) {
    std::map<QString, int> counts;
    for (const QuestionAnswerModel &qa : reference) ++counts[historyEntryKey(qa)];
    int missing = 0;
    for (const QuestionAnswerModel &qa : list) {
        int &left = counts[historyEntryKey(qa)];
        if (left > 0) {
            --left;
        } else {
            ++missing;
        }
    }
    return missing;
}
