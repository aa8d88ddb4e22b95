// SessionHistoryController: the sessions other users share with this one, from the functions'
// answer, reconciled with the list by owner and cloud id.
#include "features/history/session_history_controller.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"
#include "features/chat/ports.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Fetches the shared sessions in one call, turns the answer into keyed list entries, and only then
// reconciles them with the list inside one mutation. The list is not touched until the whole
// answer has been read, so a malformed answer leaves it as it was. Failures are logged and not
// passed on to the caller.
QCoro::Task<void> SessionHistoryController::loadSharedSessions() {
    QPointer self(this);
    const QString uid = currentUid();
    // Taken before the first suspension, so an account change during the wait or the call makes
    // the ticket stale and the answer is dropped.
    const AccountGuard::Ticket ticket = captureTicket();
    {
        auto hydrating = waitForInitialTopicHydration(QStringLiteral("loadSharedSessions"));
        co_await std::move(hydrating);
        if (!self || !stillCurrent(ticket)) co_return;
    }
    try {
        auto call = options_.neighbours->callFunction(QStringLiteral("getSharedSessions"),
                                                     firebase::Value(firebase::Map{{QStringLiteral("limit"), firebase::Value(qint64(100))}}));
        const firebase::Value answer = co_await std::move(call);
        if (!self || !stillCurrent(ticket)) co_return;
        if (answer.type() != firebase::ValueType::Map) throw std::runtime_error("getSharedSessions answered no map");
        const firebase::Map &result = answer.map();
        // A missing flag, or one that is not a boolean, counts as a full answer, and a full answer
        // allows pruning below.
        const firebase::Value *partialValue = result.find(u"partial");
        const bool partial = partialValue && partialValue->type() == firebase::ValueType::Boolean && partialValue->toBool();
        // A share is known by its owner and its cloud id: two owners may use the same id, and so may
        // the user's own sessions. A later element with the same key replaces an earlier one.
        std::vector<std::pair<SharedSessionKey, SessionMap>> fresh;
        // A missing or null list is read as no shares. Together with a full answer, that removes
        // every shared row from the list.
        if (const firebase::Value *list = result.find(u"sessions"); list && list->type() != firebase::ValueType::Null) {
            if (list->type() != firebase::ValueType::Array) throw std::runtime_error("getSharedSessions sessions is not a list");
            for (const firebase::Value &element : list->array()) {
                if (element.type() != firebase::ValueType::Map) throw std::runtime_error("getSharedSessions element is not a map");
                const firebase::Map &m = element.map();
                const firebase::Value *sid = m.find(u"sessionId");
                const firebase::Value *oid = m.find(u"ownerId");
                // An id of the wrong type ends the whole load, while a missing or null id only
                // skips its element below: a sessionId of 7 throws, a null one is passed over.
                for (const firebase::Value *v : {sid, oid}) {
                    if (v && v->type() != firebase::ValueType::Null && v->type() != firebase::ValueType::String) {
                        throw std::runtime_error("getSharedSessions ids are not text");
                    }
                }
                const firebase::Value *data = m.find(u"data");
                if (!sid || !oid || sid->type() != firebase::ValueType::String || oid->type() != firebase::ValueType::String || !data ||
                    data->type() != firebase::ValueType::Map) {
                    continue;
                }
                std::optional<Json> shareMeta;
                if (const firebase::Value *meta = m.find(u"shareMeta"); meta && meta->type() == firebase::ValueType::Map) {
                    shareMeta = session_list_projection::cloudValueToJson(*meta);
                }
                const auto mapped = std::optional<Json>(mapCallableSessionData(
                    data->map(), oid->toString(), sid->toString(), shareMeta, [self](const std::optional<QString> &topic) -> std::optional<qint64> {
                        // The topic comes as a cloud id and is resolved to the local number here.
                        // A share without a topic stays without one.
                        return self && topic ? self->resolveTopicIdFromFirestore(*topic, QStringLiteral("loadSharedSessions")) : std::nullopt;
                    }));
                // The cloud id in the mapped record comes first. The answer's own sessionId stands
                // in when the record has none, so both kinds of element get a comparable key.
                SharedSessionKey key{oid->toString(), session_record::cloudIdOf(*mapped).value_or(QString())};
                if (key.cloudId.isEmpty()) key.cloudId = sid->toString();
                const SessionMap entry = session_list_data::projectToListSession(*mapped);
                // A repeated key overwrites the entry in place and keeps the first one's position:
                // A, B, A' becomes A', B.
                auto same = std::find_if(fresh.begin(), fresh.end(), [&](const auto &p) { return p.first == key; });
                if (same != fresh.end()) same->second = entry;
                else fresh.emplace_back(key, entry);
            }
        }
        // Shared between this coroutine and the mutation, which captures its data by value. It is
        // read only after the mutation has been awaited.
        auto changed = std::make_shared<bool>(false);
        {
            auto pending_ = mutateSessions(
                [fresh, partial, changed](SessionList &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
                    // The account is checked again when the mutation runs. If it has changed, the
                    // list stays untouched and the flag stays false.
                    if (!t.stillCurrent()) co_return;
                    // In a partial answer a missing share may simply not have been sent, so
                    // nothing is removed. The shares that did arrive are still merged below.
                    if (partial) {
                        logger().w(QStringLiteral("Skipped pruning shared sessions due to partial server response"));
                    } else {
                        const auto before = list.size();
                        list.erase(std::remove_if(list.begin(), list.end(),
                                                  [&](const SessionListRow &s) {
                                                      // A row without a shared key is not a share and is
                                                      // kept. A shared row goes when its cloud id is empty
                                                      // or when the answer no longer names it.
                                                      const std::optional<SharedSessionKey> key = sharedSessionKey(s);
                                                      if (!key) return false;
                                                      return key->cloudId.isEmpty() ||
                                                             std::none_of(fresh.begin(), fresh.end(), [&](const auto &p) { return p.first == *key; });
                                                  }),
                                   list.end());
                        // Removal can only shrink the list, so comparing sizes is enough to notice
                        // it.
                        if (list.size() != before) *changed = true;
                    }
                    for (const auto &[key, entry] : fresh) {
                        // Only the same owner's share is replaced, never a session of the user's own.
                        auto same = std::find_if(list.begin(), list.end(), [&](const SessionListRow &s) { return sharedSessionKey(s) == key; });
                        // New shares are appended at the end, as the sort after the mutation
                        // settles the order. Any received share sets the flag, even when its
                        // content is unchanged.
                        if (same != list.end()) *same = entry;
                        else list.emplace_back(entry);
                        *changed = true;
                    }
                    co_return;
                },
                QStringLiteral("_loadSharedSessions:reconcile"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        if (*changed) {
            auto sorting = applySortToSessions();
            co_await std::move(sorting);
            if (!self) co_return;
            // Comes after the sort, so that the most recent date is picked from the ordered list.
            expandMostRecentDate();
        } else if (partial) {
            logger().w(QStringLiteral("Shared sessions not updated due to partial response; will retry on next load"));
        }
    } catch (const firebase::FirebaseException &e) {
        // These codes describe passing conditions and are logged as warnings. Any other code, such
        // as "permission-denied", is logged as an error.
        static const QStringList transient{QStringLiteral("unavailable"), QStringLiteral("deadline-exceeded"),
                                           QStringLiteral("resource-exhausted"), QStringLiteral("cancelled")};
        if (transient.contains(e.code())) logger().w("getSharedSessions callable failed: " + e.code());
        else logger().e("getSharedSessions callable failed: " + e.code());
    } catch (const TimeoutError &e) {
        logger().w("getSharedSessions callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")");
    } catch (const std::exception &e) {
        // The errors thrown above for a malformed answer end here.
        logger().e("getSharedSessions callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")", e);
    }
}
