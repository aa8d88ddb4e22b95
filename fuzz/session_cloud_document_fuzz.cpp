// A cloud session document as the session store reads it: the wire form of its fields becomes a
// session map (with its custom type snapshot, speaker map, calendar context and to-dos); the
// to-do readers also take the bytes as stored text. Mapping may skip a document and nothing else.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/history/session_history_controller.h"
#include "features/history/session_record_mapping.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "core/session/todo_state.h"

#include <firebase/rest_codec.h>

#include <QByteArray>
#include <QString>

namespace {
const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

// A topic of odd length has a local id (its length); others have none.
class OddLengthTopics final : public session_record::LocalTopicIds {
public:
    std::optional<qint64> localTopicId(const QString &topic) const override {
        return topic.size() % 2 ? std::optional<qint64>(topic.size()) : std::nullopt;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string_view rest = in.rest();
    const QByteArray body = QByteArray::fromRawData(rest.data(), qsizetype(rest.size()));

    if (reader == 1) {
        const nlohmann::ordered_json text = std::string(rest);
        (void)SessionHistoryController::normalizeUserTodos(text);
        (void)SessionCustomTypeHelpers::snapshotFromUnknown(text);
        return 0;
    }
    const auto json = firebase::rest::parse(body);
    if (!json) return 0;
    try {
        const firebase::Map fields = firebase::rest::decodeFields(*json, kRoot);
        session_record::SessionDocumentContext context;
        context.uid = QStringLiteral("fuzz-user");
        context.topics = std::make_shared<OddLengthTopics>();
        const auto mapped = session_record::sessionOfFetchedDocument(fields, QStringLiteral("doc"), context);
        if (mapped) {
            if (const auto todos = SessionHistoryController::normalizeUserTodos(session_helpers::field(*mapped, "user_todos")))
                (void)todo_state::mergeTodoState(*todos, session_helpers::field(*mapped, "todo_state"));
        }
        (void)session_record::sessionOfListProjection(fields, QStringLiteral("doc"), context.uid);
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    }
    return 0;
}
