// What models write, read as UTF-8 and fed in pieces of varying size: the reasoning filter, the
// streamed decoding of one JSON string field and the chat answer decoder. However the answer is
// cut into pieces, the filters give the same text; nothing throws.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/assistant/llm_controller.h"
#include "core/text/html_entities.h"
#include "core/text/incremental_json_string_field_decoder.h"
#include "core/text/model_output_sanitizer.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const qsizetype pieceSize = 1 + in.byte() % 48;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    ReasoningStreamSanitizer pieces;
    QString streamed;
    IncrementalJsonStringFieldDecoder field(QStringLiteral("answer"));
    ChatAnswerDecoder chat;
    // The chat keeps one buffer that each chunk extends and hands the decoder the whole of it.
    QString buffer;
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        const QString piece = text.mid(at, pieceSize);
        streamed += pieces.addChunk(piece);
        field.addChunk(piece);
        buffer += piece;
        (void)chat.update(buffer);
    }
    streamed += pieces.close();
    ReasoningStreamSanitizer whole;
    if (streamed != whole.addChunk(text) + whole.close()) __builtin_trap();

    IncrementalJsonStringFieldDecoder once(QStringLiteral("answer"));
    once.addChunk(text);
    if (once.value() != field.value() || once.hasStarted() != field.hasStarted()) __builtin_trap();

    (void)chat.finish(text);
    (void)stripPromptTags(text);
    (void)normalizeLatexSymbols(text);
    (void)html_entities::unescape(text);
    (void)PromptSanitizer::sanitize(text, 50);
    return 0;
}
