#include "core/models/quick_prompt_option.h"

#include "core/models/custom_prompt.h"

#include <cmath>

UsageEntry UsageEntry::fromMap(const firebase::Map &map) {
    UsageEntry e;
    if (const firebase::Value *last = map.find(u"lastUsed")) {
        if (auto t = last->toTimestamp()) {
            e.lastUsed = *t;
        } else if (last->isString()) {
            e.lastUsed = parseIsoTime(last->toString());
        }
    }
    if (const firebase::Value *count = map.find(u"count")) {
        if (count->isInteger()) {
            e.count = count->toInteger();
        } else if (count->isDouble()) {
            const double d = count->toDouble();
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw UsageEntryDecodeError("usage count out of range");
            e.count = qint64(std::trunc(d));
        } else if (!count->isNull()) {
            throw UsageEntryDecodeError("usage count is not a number");
        }
    }
    return e;
}

QString customSessionTypeQuickPromptKey(const QString &customSessionTypeId, int index) {
    return QStringLiteral("cst:") + customSessionTypeId + u':' + QString::number(index);
}
