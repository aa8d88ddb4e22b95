/*
 * Refuses on the switch, the user and the session id before it asks for the AI region, and turns a
 * std::exception from either assistant lookup into no key.
 */
#include "features/meeting_ai/post_session_prompt_cache_key.h"

#include "core/config/settings.h"
#include "features/assistant/ports.h"
#include "runtime/logger.h"

#include <QCryptographicHash>

std::optional<QString> postSessionPromptCacheKey(const std::optional<QString> &cloudId, const std::optional<QString> &localId) {
    if (!Settings::instance().enablePromptCacheKey()) return std::nullopt;
    std::optional<QString> uid;
    try {
        uid = assistant::gatewaySignedInUid();
    } catch (const std::exception &) {
        uid.reset();
    }
    if (!uid || uid->isEmpty()) return std::nullopt;
    QString stable;
    // A cloud id that is present but empty falls through to the local id.
    if (cloudId && !cloudId->isEmpty()) stable = *cloudId;
    else if (localId && !localId->isEmpty()) stable = *localId;
    if (stable.isEmpty()) return std::nullopt;
    try {
        if (assistant::gatewayAiRegion(*uid) == DataProtectionRegion::Eu) return std::nullopt;
    } catch (const std::exception &) {
        logger().w(QStringLiteral("Prompt cache key region resolution failed; omitting key"));
        return std::nullopt;
    }
    // The uid is hashed in, so local id 42 gives two users different keys; altering this text
    // changes the key of existing sessions.
    const QByteArray text = (QStringLiteral("post-session-artifacts-v1|") + *uid + QLatin1Char('|') + stable).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}
