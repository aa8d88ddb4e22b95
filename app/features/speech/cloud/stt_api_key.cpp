/*
 * Trims a key and refuses it when a space, control or format character is left inside.
 */
#include "features/speech/cloud/stt_api_key.h"

#include "features/speech/cloud/stt_types.h"

QString checkedApiKey(const QString &key, const QString &providerName) {
    const QString trimmed = key.trimmed();
    for (const QChar c : trimmed) {
        // A zero-width space is a format character that trimmed() leaves in place.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.unicode() == 0x7f)
            throw STTConfigurationError(providerName +
                                        QStringLiteral(" API key contains white space or control characters"));
    }
    return trimmed;
}
