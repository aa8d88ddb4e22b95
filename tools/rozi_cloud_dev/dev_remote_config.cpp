/*
 * Builds the three development remote config settings; the desktop model's URL is the given origin
 * followed by a fixed path.
 */
#include "dev_remote_config.h"

std::map<QString, QString> developmentRemoteConfig(const QUrl &origin) {
    const QString base = origin.toString(QUrl::StripTrailingSlash);
    return {
        {QStringLiteral("llmAPI_v2"), QStringLiteral("portkey")},
        {QStringLiteral("largeModelUrlDesktop"), base + QStringLiteral("/models/ggml-large-v3-turbo-q8_0.bin")},
        {QStringLiteral("mailerLiteGroupId"), QStringLiteral("rozi-dev")},
    };
}
