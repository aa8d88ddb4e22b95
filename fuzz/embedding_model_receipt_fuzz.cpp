// The receipt kept beside a verified embedding model, as the preferences hand it back: any text
// gives a receipt or none, and a receipt read back from its own text is the same receipt.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/embedding_model_receipt.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view text = in.rest();
    const std::optional<EmbeddingModelReceipt> receipt = EmbeddingModelReceipt::fromText(text);
    if (receipt && EmbeddingModelReceipt::fromText(receipt->toText().toStdString()) != receipt)
        throw std::logic_error("a receipt does not survive its own text");
    return 0;
}
