// The session-map readers of the details overlay on any JSON: the input (through the bounded parse)
// is the shown session; its `list`, `followed` and `selected` members, when they are maps, stand for
// the other sources of the freshest copy. None of the readers may throw, and:
// - the completed transcript is trimmed; the interim text is never "null";
// - a normalised session type is only a-z, 0-9 and "_", or a candidate's id;
// - the freshest copy carries the list entry's metadata and never the projection flag;
// - a full map stays full only while it is not flagged as a projection;
// - the to-do list is a list of maps, empty when `user_todos` was not a list.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/session_details/session_map_readers.h"
#include "runtime/json_variant.h"

#include <QDateTime>

#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;
using namespace session_details;

const std::vector<MeetingTypeCandidate> kCandidates{{"business_meetings", "Business Meetings"}, {"1:1", "One on one"}};

std::optional<Json> member(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_object()) return std::nullopt;
    return *it;
}

void checkType(const std::optional<QString> &type) {
    if (!type) return;
    for (const auto &c : kCandidates)
        if (*type == c.id) return;
    if (type->isEmpty()) std::abort();
    for (const QChar ch : *type) {
        const bool ok = (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') || ch == u'_';
        if (!ok) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const bool isActive = in.byte() % 2 == 1;
    const auto parsed = JsonVariant::parseText(std::string(in.rest()));
    if (!parsed) return 0;
    const Json &session = *parsed;

    const TranscriptSplit split = parseTranscriptData(session);
    if (split.temp == u"null") std::abort();
    const QString completed = completedTranscriptFromSession(session);
    if (completed != completed.trimmed()) std::abort();
    checkType(extractSessionType(session, kCandidates));
    (void)hasModernChat(session);
    (void)sessionDateOrNow(session, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    (void)resolveSessionIdentifierForUpdate(session);
    bool invalidTodos = false;
    const Json todos = readUserTodos(session, &invalidTodos);
    if (!todos.is_array() || (invalidTodos && !todos.empty())) std::abort();
    for (const Json &todo : todos)
        if (!todo.is_object()) std::abort();
    (void)sessionCacheKey(session);
    if (hasSessionBodyShape(session) && session.value("_is_session_list_projection", Json()) == Json(true)) std::abort();
    const Json projected = projectedMetadata(session);
    if (projected.contains("_is_session_list_projection")) std::abort();

    SessionList list;
    if (auto entry = member(session, "list")) list.emplace_back(*entry);
    SessionMapSources sources;
    sources.sessionList = &list;
    sources.currentSession = member(session, "current");
    sources.selectedSession = member(session, "selected");
    sources.followedSession = member(session, "followed");
    std::optional<QString> key = textAt(session, "firestore_id");
    if (!key) key = textAt(session, "id");
    const auto fresh = freshestSessionMap(key, isActive, session.is_object() ? std::optional<Json>(session) : std::nullopt, sources);
    if (key && !list.empty() && matchesSessionKey(list.front().toJson(), *key)) {
        if (!fresh || fresh->contains("_is_session_list_projection")) std::abort();
        const Json listMeta = projectedMetadata(list.front().toJson());
        for (auto it = listMeta.begin(); it != listMeta.end(); ++it)
            if (fresh->value(it.key(), Json()) != it.value()) std::abort();
    }
    if (fresh) (void)matchesSessionIdentity(&*fresh, session.is_object() ? session.value("id", Json()) : Json(), Json(key ? key->toStdString() : ""));
    if (key) (void)isUsableLinkSessionId(*key);
    return 0;
}
