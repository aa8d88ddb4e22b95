// One topic chat item as the topic chat reads it: the first byte picks a local row (JSON text
// through the bounded parser, the row as the table hands it over) or a cloud document (the wire
// form). Reading may refuse the input with std::invalid_argument and nothing else; an item that
// was read writes a row and a document that read back to the same message.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/ports.h"
#include "runtime/json_variant.h"

#include <firebase/rest_codec.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <stdexcept>

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

void readsBack(const TopicChatItem &item) {
    const TopicChatItem row = TopicChatItem::fromMap(item.toMap());
    if (row.message != item.message || row.id != item.id) std::abort();
    const TopicChatItem document = TopicChatItem::fromFirestore(item.id, item.toFirestore());
    if (document.message != item.message || document.source != ChatItemSource::firestore) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const bool fromCloud = in.byte() & 1;
    const std::string_view rest = in.rest();
    TopicChatItem item;
    if (!fromCloud) {
        const auto json = JsonVariant::parseText(std::string(rest));
        if (!json) return 0;
        try {
            item = TopicChatItem::fromMap(*json);
        } catch (const std::invalid_argument &) {
            return 0;  // a clear refusal of a row that lacks what every row has
        }
    } else {
        const auto json = firebase::rest::parse(QByteArray::fromRawData(rest.data(), qsizetype(rest.size())));
        if (!json) return 0;
        firebase::rest::RemoteDocument document;
        try {
            document = firebase::rest::decodeDocument(*json, kRoot);
        } catch (const firebase::rest::DecodeError &) {
            return 0;
        }
        try {
            item = TopicChatItem::fromFirestore(document.path.section(u'/', -1), document.fields);
        } catch (const std::invalid_argument &) {
            return 0;
        }
    }
    if (item.id.isEmpty()) return 0;  // a row written needs an id; the save gives one
    readsBack(item);
    return 0;
}
