// The cloud speech-to-text clients' handling of one server frame, through the same handlers their
// sockets feed (Deepgram's, OpenAI's and xAI's), each frame as text and as a binary frame. Every
// event a client emits is copied and written out, as its listeners do. A frame may be dropped,
// logged or reported as an event; an error event always has a code, Deepgram never emits an empty
// interim transcript (xAI does, for a partial without text), and nothing else may happen, however
// the frame nests.
#include "support/quiet_qt.h"

#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/providers/openai_provider.h"
#include "features/speech/cloud/providers/xai_provider.h"

#include <qcoro/qcorotask.h>

namespace {

void check(const TranscriptionEvent &event, bool emptyInterimAllowed) {
    if (event.metadata) {
        const nlohmann::ordered_json copy = *event.metadata;
        (void)copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    if (event.error && event.error->code.isEmpty()) __builtin_trap();
    if (!emptyInterimAllowed && event.result && event.result->text.isEmpty() && !event.result->isFinal)
        __builtin_trap();
}

template <typename Provider>
void feed(const QByteArray &bytes, bool emptyInterimAllowed) {
    Provider provider(nullptr);
    QCoro::waitFor(provider.initialize({{"apiKey", "k"}}));  // a given key: nothing to wait for
    auto *events = provider.template findChild<TranscriptionEventStream *>();
    if (!events) __builtin_trap();
    QObject::connect(events, &TranscriptionEventStream::received, events,
                     [emptyInterimAllowed](const TranscriptionEvent &event) { check(event, emptyInterimAllowed); });
    provider.receiveFrameForTesting(bytes, false);
    provider.receiveFrameForTesting(bytes, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    feed<DeepgramProvider>(bytes, false);
    feed<OpenAIProvider>(bytes, true);
    feed<XAIProvider>(bytes, true);
    return 0;
}
