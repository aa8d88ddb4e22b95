// The browser's redirect to the desktop calendar sign-in's loopback server, as its request head is
// read: never a crash, a head past its bound is refused, and a read query never holds a key twice.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/calendar/desktop_calendar_oauth.h"

#include <QSet>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto query = DesktopCalendarOAuth::parseRedirectRequest(head);
    if (!query) return 0;
    if (head.size() > DesktopCalendarOAuth::kMaxRequestHead) std::abort();
    QSet<QString> keys;
    for (const auto &item : query->queryItems(QUrl::FullyDecoded)) {
        if (keys.contains(item.first)) std::abort();
        keys.insert(item.first);
    }
    (void)query->queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    return 0;
}
