// The public API's answer to a key generation: a key comes only from a non-empty text at data.key.
#include "features/settings/api_key_answer.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto key = api_access::parseGeneratedKey(body);
    if (!key) return 0;
    if (key->isEmpty()) __builtin_trap();
    const QJsonValue stored = QJsonDocument::fromJson(body).object().value("data").toObject().value("key");
    if (stored.toString() != *key) __builtin_trap();
    return 0;
}
