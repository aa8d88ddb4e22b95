// A clipboard bitmap: any bytes go through the conversion of a pasted Windows bitmap to PNG. Bytes
// that do not decode fail with the format error; what decodes comes out as a PNG that decodes again.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/attachment_cloud_forms.h"
#include "features/attachments/clipboard_image_reader.h"

#include <QImage>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QByteArray png = ClipboardImageReader::bitmapToPng(bytes);
        if (QImage::fromData(png, "PNG").isNull()) std::abort();
    } catch (const AttachmentFormatError &) {
    }
    return 0;
}
