// What the topic details screen reads from outside: the answer of "getSharedTopicSessions" as the
// callable client hands it over (bounded parse, plain decoding), and the settings tab's stored
// snapshot with the save payload built from it, and a session's stored to-dos as the read-only
// panel reads and copies them. The first byte picks the reader.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/topic_details/session_detail_todos.h"
#include "features/topic_details/shared_topic_sessions.h"
#include "features/topic_details/topic_settings_update_payload.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    if (size < 1) return 0;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 3 == 2) {
        // `user_todos` as the text the session holds.
        nlohmann::ordered_json session{{"user_todos", body.toStdString()}};
        const auto todos = session_detail_todos::read(session);
        for (const auto &todo : todos)
            if (!todo.is_object()) std::abort();
        const QString text = session_detail_todos::asText(todos);
        if (!todos.empty() && text.count(QLatin1Char('\n')) < qsizetype(todos.size()) - 1) std::abort();
        if (!session_detail_todos::asMarkdown(todos).startsWith(QStringLiteral("## To-Dos\n\n"))) std::abort();
        return 0;
    }
    if (data[0] % 3 == 0) {
        const auto json = firebase::rest::parse(body);
        if (!json) return 0;
        firebase::Value answer;
        try {
            answer = firebase::rest::decodePlain(*json);
        } catch (const firebase::rest::DecodeError &) {
            return 0;
        }
        const SharedTopicSessions read = readSharedTopicSessions(tolerant_snapshot_read::plainJson(answer), QStringLiteral("owner"));
        if (!read.success && !read.rows.empty()) std::abort();
        for (const auto &row : read.rows)
            if (!row.is_object() || !row["firestore_id"].is_string() || !row["owner_id"].is_string()) std::abort();
        return 0;
    }
    const TopicSettingsSnapshot snapshot = TopicSettingsSnapshot::deserialize(QString::fromUtf8(body));
    if (TopicSettingsSnapshot::deserialize(snapshot.serialize()) != snapshot) std::abort();
    Topic baseline;
    baseline.name = QStringLiteral("Budget");
    baseline.color = QStringLiteral("fde68a");
    const TopicSettingsUpdatePayload payload = TopicSettingsUpdatePayload::build(
        baseline, snapshot.color, snapshot.description, snapshot.iconName, snapshot.name, snapshot.context, QDateTime());
    if (payload.color && (payload.color->size() != 6 || payload.color != TopicSettingsUpdatePayload::normalizeColor(payload.color)))
        std::abort();
    if (payload.topicContext && payload.topicContext->size() > Topic::kMaxTopicContextLength) std::abort();
    if (payload.clearTopicContext && payload.topicContext) std::abort();
    return 0;
}
