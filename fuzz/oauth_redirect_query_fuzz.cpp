// The browser's request to the meeting-tool sign-in's loopback server, as its head is read: never
// a crash, a head past its bound is refused, and a callback keeps only values given once.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/oauth_redirect_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<oauth_redirect::RequestLine> line = oauth_redirect::parseRequestHead(head);
    if (line && head.size() > oauth_redirect::kMaxRequestHead) __builtin_trap();
    const OAuthCallback callback = oauth_redirect::callbackFromQuery(line ? line->query : head);
    if (callback.state && callback.state->contains(u'&') && !head.contains("%26")) __builtin_trap();
    return 0;
}
