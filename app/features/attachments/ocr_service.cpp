/*
 * Asks the host over a method channel to read the text in one image and turns the outcome into
 * recognised lines or an OcrException with a reason. recognizeText sends the path, sorts channel
 * failures into reasons, then hands the reply to resultOfReply, which checks its shape before
 * anything is read from it. The log gets the engine, the line count and the time, not the
 * recognised text.
 */
#include "features/attachments/ocr_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QVariantMap>

const QString OcrService::kChannel = QStringLiteral("com.rozi.ocr");

OcrResult OcrService::resultOfReply(const QVariant &reply) {
    if (reply.typeId() != QMetaType::QVariantMap) throw OcrException(AttachmentFailureReason::ocrFailed);
    const QVariantMap map = reply.toMap();
    const QVariant lines = map.value(QStringLiteral("lines"));
    // Both list types are let through because toList() below converts a QStringList too. An empty
    // list passes and gives a result without lines, not a failure.
    if (lines.typeId() != QMetaType::QVariantList && lines.typeId() != QMetaType::QStringList)
        throw OcrException(AttachmentFailureReason::ocrFailed);
    // "engine" a text and "elapsedMs" a whole number, as the host sends them.
    if (map.value(QStringLiteral("engine")).typeId() != QMetaType::QString) throw OcrException(AttachmentFailureReason::ocrFailed);
    // The stored type is tested, not whether it converts: a double 12.0 or the text "12" is
    // refused.
    switch (map.value(QStringLiteral("elapsedMs")).typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: break;
    default: throw OcrException(AttachmentFailureReason::ocrFailed);
    }
    OcrResult result;
    for (const QVariant &line : lines.toList()) {
        // One entry that is not a text rejects the whole reply: "a", 5, "b" throws rather than
        // yielding two lines.
        if (line.typeId() != QMetaType::QString) throw OcrException(AttachmentFailureReason::ocrFailed);
        result.lines.push_back(line.toString());
    }
    return result;
}

QCoro::Task<OcrResult> OcrService::recognizeText(QString path) {
    const MethodChannel channel(kChannel);
    QVariant reply;
    // Handlers are tried in order, so the std::exception one must stay last or it would take those
    // of the others that derive from it.
    try {
        QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("recognizeText"), QVariantMap{{QStringLiteral("path"), path}});
        reply = co_await std::move(asking);
    } catch (const PlatformException &e) {
        logAttachmentFailure(QStringLiteral("OCR"), e);
        if (e.code() == QLatin1String("unsupported_format")) throw OcrException(AttachmentFailureReason::unsupportedFormat);
        if (e.code() == QLatin1String("decode_failed")) throw OcrException(AttachmentFailureReason::decodeFailed);
        if (e.code() == QLatin1String("ocr_unavailable")) throw OcrException(AttachmentFailureReason::ocrUnavailable);
        throw OcrException(AttachmentFailureReason::ocrFailed);
    } catch (const MissingPluginException &) {
        // A host without the channel is reported by its reason alone; unlike the other failures it
        // is not logged.
        throw OcrException(AttachmentFailureReason::ocrUnavailable);
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("OCR"), e);
        throw OcrException(AttachmentFailureReason::ocrFailed);
    }
    OcrResult result;
    try {
        result = resultOfReply(reply);
    } catch (const OcrException &e) {
        logAttachmentFailure(QStringLiteral("OCR"), e);
        throw;
    }
    // resultOfReply has thrown unless "engine" is a text and "elapsedMs" an integer, so these
    // conversions need no checks.
    const QVariantMap map = reply.toMap();
    const QString engine = map.value(QStringLiteral("engine")).toString();
    // An engine name outside this list is logged as "unknown", which keeps arbitrary host text out
    // of the log.
    static const QStringList named{QStringLiteral("apple_vision"), QStringLiteral("mlkit_latin_bundled"), QStringLiteral("windows_media_ocr")};
    logger().i(QStringLiteral("[OCR] engine=") + (named.contains(engine) ? engine : QStringLiteral("unknown")) + QStringLiteral(" lines=") +
               QString::number(result.lines.size()) + QStringLiteral(" elapsedMs=") +
               QString::number(map.value(QStringLiteral("elapsedMs")).toLongLong()));
    co_return result;
}
