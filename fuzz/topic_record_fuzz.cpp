// The stored and exchanged forms of a topic as the topic loads read them: the first byte chooses
// the reader, the rest is its input.
// - even: a local `topics` row (JSON text, through the bounded parse) becomes a topic, or is refused
//   with TopicReadError; what it makes writes its row form and cloud payload.
// - odd: the wire form of a cloud document's fields, with the ids the load adds, read the same way.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/topics/topic_ports.h"
#include "runtime/json_variant.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

void readAndWrite(const nlohmann::ordered_json &map) {
    try {
        const Topic topic = Topic::fromMap(map);
        if (topic.topicContext && (topic.topicContext->isEmpty() || topic.topicContext->size() > Topic::kMaxTopicContextLength)) std::abort();
        if (topic.isShared && topic.useOtherSessions) std::abort();
        // The row form reads back as the same topic.
        const Topic again = Topic::fromMap(topic.toMap());
        if (again.name != topic.name || again.userId != topic.userId || again.id != topic.id) std::abort();
        (void)topic.toFirestore();
    } catch (const TopicReadError &) {
        // A row that cannot be a topic: the load skips it.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 2;
    const std::string_view rest = in.rest();
    if (reader == 0) {
        const auto row = JsonVariant::parseText(std::string(rest)).value_or(nlohmann::ordered_json());
        if (row.is_object()) readAndWrite(row);
        return 0;
    }
    const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
    if (!json) return 0;
    try {
        nlohmann::ordered_json map = topic_forms::plainDocument(firebase::rest::decodeFields(*json, kRoot));
        map["firestore_id"] = "doc-1";
        map["user_id"] = "ada";
        readAndWrite(map);
    } catch (const firebase::rest::DecodeError &) {
        // A clear refusal of a malformed body.
    }
    return 0;
}
