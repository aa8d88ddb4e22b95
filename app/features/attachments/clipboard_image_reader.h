#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentStaging;
template <typename T>
class SharedTask;

// A paste becoming a photo: whether the clipboard holds an image, that image written as a PNG file
// into attachment staging, and the local files copied to the clipboard. Made anew for each paste;
// the image test and the following read see the same clipboard content.
class ClipboardImageReader {
public:
    class Clipboard {
    public:
        virtual ~Clipboard() = default;
        // The clipboard image as PNG bytes ("image/png" as delivered, any other image encoded as
        // PNG, a Windows bitmap as its "BM" bytes); none without an image.
        virtual QCoro::Task<std::optional<QByteArray>> readImage() = 0;
        // The local files copied; empty without.
        virtual QStringList readFilePaths() = 0;
        // The clipboard's text; none without.
        virtual std::optional<QString> readText() = 0;
    };

    // Refuses a null clipboard.
    explicit ClipboardImageReader(std::shared_ptr<Clipboard> clipboard);
    ~ClipboardImageReader();
    // The system clipboard of this application.
    static std::shared_ptr<Clipboard> systemClipboard();

    QCoro::Task<bool> hasImage();
    // The image as a staged "paste-<uuid>.png" that now belongs to the caller, who releases it;
    // none without an image or once `isCurrent` answered false (nothing is left staged then).
    // Errors pass on, with nothing staged left behind.
    QCoro::Task<std::optional<QString>> readToStaged(AttachmentStaging *staging, std::function<bool()> isCurrent);
    // The local files copied, in order; none when the clipboard's text is a web link.
    QStringList readFilePaths();

    // A Windows bitmap's bytes as PNG; AttachmentFormatError "Invalid clipboard bitmap" when they
    // do not decode.
    static QByteArray bitmapToPng(const QByteArray &bitmap);

private:
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<SharedTask<std::optional<QByteArray>>> lastRead_;
};
