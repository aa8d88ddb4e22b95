/*
 * Merges a delivered history with the exchanges on screen, and works out display order, follow-ups
 * and conversation text from a chat list. The merge first removes duplicates from the delivery,
 * then folds the on-screen entries into it, and sorts last. Its index from id to position holds
 * because the result only grows until the sort. No state is kept here; the caller's set of failed
 * ids carries over from one merge to the next.
 */
#include "features/session_details/session_chat_history.h"

#include <QHash>

#include <algorithm>
#include <tuple>

namespace session_chat_history {

bool isInFlight(const ChatExchange &e) { return e.streaming || e.loading || e.retrying; }

bool isCommittedLocal(const ChatExchange &e) {
    return !e.failed && !e.isWelcomeMessage && !isInFlight(e) &&
           (!e.question.trimmed().isEmpty() || !e.answer.trimmed().isEmpty());
}

bool isUnordered(const ChatExchange &e) { return !e.order && !e.timestampMs; }

QString longerText(const QString &a, const QString &b) {
    const qsizetype aLength = a.trimmed().size();
    const qsizetype bLength = b.trimmed().size();
    // Equal trimmed lengths give `b`, so argument order decides ties: callers pass the text they
    // prefer on a tie second.
    if (aLength > 0 && (bLength == 0 || bLength < aLength)) return a;
    return b;
}

std::vector<ChatExchange> reconcile(const std::vector<ChatExchange> &shown, std::vector<ChatExchange> incoming,
                                    QSet<QString> &failedIds) {
    // Runs before the delivery is read, since that loop filters by this set. An id is never taken
    // out here, so an exchange that failed once keeps its on-screen version even after a retry
    // clears the flag.
    for (const ChatExchange &l : shown)
        if (l.failed && l.id) failedIds.insert(*l.id);

    std::vector<ChatExchange> result;
    QHash<QString, qsizetype> positions;
    for (ChatExchange &r : incoming) {
        if (r.id && failedIds.contains(*r.id)) continue;
        if (!r.id || !positions.contains(*r.id)) {
            if (r.id) positions.insert(*r.id, qsizetype(result.size()));
            result.push_back(std::move(r));
            continue;
        }
        // A repeated id keeps the earlier slot but takes the later entry's fields, with the longer
        // question and answer of the two. The texts are settled before the move overwrites the
        // earlier entry.
        ChatExchange &earlier = result[size_t(positions.value(*r.id))];
        r.answer = longerText(earlier.answer, r.answer);
        r.question = longerText(earlier.question, r.question);
        earlier = std::move(r);
    }

    // Messages without an id can only be matched by exact answer text. Each match is used up: with
    // "Done" delivered once and shown twice, the first is dropped as a duplicate and the second is
    // kept.
    std::vector<QString> systemOnly;
    for (const ChatExchange &e : result)
        if (e.isSystemMessage) systemOnly.push_back(e.answer);

    for (const ChatExchange &l : shown) {
        if (!l.id) {
            if (!l.isSystemMessage || !isCommittedLocal(l)) continue;
            const auto same = std::find(systemOnly.begin(), systemOnly.end(), l.answer);
            if (same != systemOnly.end()) {
                systemOnly.erase(same);
                continue;
            }
            result.push_back(l);
            continue;
        }
        const QString &id = *l.id;
        if (failedIds.contains(id)) {
            if (positions.contains(id)) continue;
            positions.insert(id, qsizetype(result.size()));
            result.push_back(l);
            continue;
        }
        if (positions.contains(id)) {
            ChatExchange &streamed = result[size_t(positions.value(id))];
            // While an exchange is in flight, the whole on-screen entry wins over the delivered
            // one, so a merge doesn't disturb the running state.
            if (isInFlight(l)) {
                streamed = l;
                continue;
            }
            // Follow-ups come from the screen even when that list is empty; the texts below are
            // only replaced by a committed entry.
            streamed.followUps = l.followUps;
            if (isCommittedLocal(l)) {
                const QString answer = longerText(l.answer, streamed.answer);
                if (!answer.trimmed().isEmpty()) streamed.answer = answer;
                const QString question = longerText(l.question, streamed.question);
                if (!question.trimmed().isEmpty()) streamed.question = question;
            }
            continue;
        }
        // Not in the delivery: kept if still running or finished with text, while welcome messages
        // and blank entries drop out.
        if (isInFlight(l) || isCommittedLocal(l)) {
            positions.insert(id, qsizetype(result.size()));
            result.push_back(l);
        }
    }

    // Unordered entries first in their place; the rest by order (else time), time, then texts.
    std::vector<size_t> index(result.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    // An unordered entry at index 2 gets (0, 2, 0) and precedes all others. Order 5 at time 1000
    // gives (1, 5, 1000); the same time without an order gives (1, 1000, 1000) and sorts after it.
    const auto key = [&](size_t i) {
        const ChatExchange &e = result[i];
        const qint64 time = e.timestampMs.value_or(0);
        return std::make_tuple(isUnordered(e) ? 0 : 1, isUnordered(e) ? qint64(i) : e.order.value_or(time), time);
    };
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        const auto ka = key(a), kb = key(b);
        if (ka != kb) return ka < kb;
        const ChatExchange &ea = result[a], &eb = result[b];
        // Unordered entries never get this far, as their index makes the key unique. A missing id
        // compares as an empty string.
        const QString ida = ea.id.value_or(QString()), idb = eb.id.value_or(QString());
        if (ida != idb) return ida < idb;
        if (ea.question != eb.question) return ea.question < eb.question;
        return ea.answer < eb.answer;
    });
    std::vector<ChatExchange> sorted;
    sorted.reserve(result.size());
    // Entries are moved only after sorting, because the comparison reads them through their
    // original indices.
    for (size_t i : index) sorted.push_back(std::move(result[i]));
    return sorted;
}

std::vector<int> displayOrder(const std::vector<ChatExchange> &chat) {
    std::vector<int> order(chat.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // A missing timestamp counts as 0 and so comes first; the stable sort keeps list order among
    // equals.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return chat[size_t(a)].timestampMs.value_or(0) < chat[size_t(b)].timestampMs.value_or(0);
    });
    return order;
}

namespace {

bool canShowFollowUps(const ChatExchange &e) {
    // A system message may show follow-ups while streaming; a question has to finish first.
    return !e.followUps.isEmpty() && !e.answer.trimmed().isEmpty() && !e.failed && !e.loading && !e.retrying &&
           (e.isSystemMessage || !e.streaming);
}

}  // namespace

int activeFollowUp(const std::vector<ChatExchange> &chat) {
    const std::vector<int> order = displayOrder(chat);
    int newest = -1;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (!chat[size_t(*it)].isWelcomeMessage) {
            newest = *it;
            break;
        }
    if (newest < 0) return -1;
    if (canShowFollowUps(chat[size_t(newest)])) return newest;
    // The value of isSystemMessage to look for next: true when the newest exchange is a question.
    // Only the newest of that kind is tried, and older ones are not considered if it can't show
    // follow-ups.
    const bool otherKind = !chat[size_t(newest)].isSystemMessage;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const ChatExchange &e = chat[size_t(*it)];
        if (e.isWelcomeMessage || e.isSystemMessage != otherKind) continue;
        return canShowFollowUps(e) ? *it : -1;
    }
    return -1;
}

QString formatConversationHistoryForPersistence(const std::vector<ChatExchange> &chat) {
    QStringList blocks;
    for (const ChatExchange &e : chat) {
        if (e.isWelcomeMessage) continue;
        // Blank exchanges are skipped too, but failed or running ones with text stay in. An answer
        // alone still gets both labels, as in "Q: " above "A: Hello".
        if (e.question.trimmed().isEmpty() && e.answer.trimmed().isEmpty()) continue;
        blocks << QStringLiteral("Q: ") + e.question + QStringLiteral("\nA: ") + e.answer;
    }
    return blocks.join(QStringLiteral("\n\n")).trimmed();
}

}  // namespace session_chat_history
