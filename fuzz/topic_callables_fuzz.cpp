// The answers of the topics' cloud functions as the callable client hands them over: the body's
// JSON text through the client's bounded parse and plain decoding, then the shared-list reader and
// the owned-topic session page reader, and its rows through the bounded list. Every shared entry it keeps must read as a shared topic or
// be refused with TopicReadError; every session row kept must carry a non-empty id.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/topics/owned_topic_session_list.h"
#include "features/topics/shared_topic_list.h"
#include "features/topics/topic_ports.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const auto json = firebase::rest::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json) return 0;
    firebase::Value answer;
    try {
        answer = firebase::rest::decodePlain(*json);
    } catch (const firebase::rest::DecodeError &) {
        return 0;  // the client refuses it as "internal"
    }
    const shared_topic_list::Answer read = shared_topic_list::read(answer);
    for (const auto &[id, entry] : read.entries) {
        if (!Topic::normalizedId(id)) std::abort();
        nlohmann::ordered_json map = entry;
        map["firestore_id"] = id.toStdString();
        map["user_id"] = "ada";
        try {
            const Topic topic = Topic::fromMap(map);
            if (!topic.isShared || topic.useOtherSessions || topic.orgId) std::abort();
            (void)topic.toMap();
        } catch (const TopicReadError &) {
            // The load skips such an entry with a warning.
        }
    }
    try {
        const owned_topic_sessions::Page page = owned_topic_sessions::readPage(tolerant_snapshot_read::plainJson(answer));
        for (const auto &[id, row] : page.rows) {
            if (id.isEmpty() || !row.is_object()) std::abort();
            (void)owned_topic_sessions::ownedTopicListRow(row);
        }
        if (page.nextCursor && page.nextCursor->isEmpty()) std::abort();
    } catch (const std::runtime_error &) {
        // The listing ends as failed with the rows read so far.
    }
    // The same rows as the bounded list's local rows and cloud rows: one row per session, never
    // more than the limit.
    const nlohmann::ordered_json plain = tolerant_snapshot_read::plainJson(answer);
    if (plain.is_object() && plain.contains("sessions") && plain["sessions"].is_array()) {
        owned_topic_sessions::BoundedInput in;
        in.limit = 3;
        in.topicId = 7;
        in.fromServer = true;
        for (const auto &row : plain["sessions"]) {
            if (!row.is_object()) continue;
            in.localRows.push_back(row);
            in.cloudRows.push_back({row, row.contains("user_todos") ? std::optional(row["user_todos"]) : std::nullopt});
            in.memorySessions.push_back(row);
        }
        if (owned_topic_sessions::mergeBoundedTopicSessions(in).size() > 3) std::abort();
    }
    return 0;
}
