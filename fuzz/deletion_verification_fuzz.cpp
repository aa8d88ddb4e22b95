// The cloud's answer to the account-deletion verification, as the callable client decodes it: any
// body is either accepted (verified, re-erase pending, a retained count of at least 0) or refused,
// never a crash; an accepted answer always carried those three members.
#include "features/accounts/account_settings_controller.h"

#include <firebase/rest_codec.h>
#include <firebase/value.h>

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024 * 1024) return 0;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto json = firebase::rest::parse(body);
    if (!json) return 0;
    firebase::Value answer;
    try {
        const auto result = json->is_object() && json->contains("result") ? json->at("result") : *json;
        answer = firebase::rest::decodePlain(result);
    } catch (const std::exception &) {
        return 0;
    }
    const auto verification = AccountSettingsController::readDeletionVerification(answer);
    if (verification) {
        const firebase::Map &map = answer.map();
        if (!map.value(QStringLiteral("userTreeVerified")).toBool() || !map.value(QStringLiteral("reerasePending")).toBool() ||
            map.value(QStringLiteral("retainedExceptionCount")).toInteger() < 0)
            __builtin_trap();
    }
    return 0;
}
