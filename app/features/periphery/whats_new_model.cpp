/*
 * Keeps the raw notes beside their parsed form, and hands the notes' link to the system after
 * checking its scheme.
 */
#include "features/periphery/whats_new_model.h"

#include "runtime/logger.h"

#include <QDesktopServices>
#include <QUrl>

void WhatsNewModel::setVersionNotes(const QVariantMap &notes) {
    raw_ = notes;
    notes_ = readReleaseNotes(notes);
    emit changed();
}

void WhatsNewModel::setCurrentAppVersion(const QString &version) {
    // An equal version emits nothing, whereas setVersionNotes() emits on every call.
    if (currentVersion_ == version) return;
    currentVersion_ = version;
    emit changed();
}

void WhatsNewModel::openAction() const {
    if (!notes_.actionUrl) return;
    const QString address = *notes_.actionUrl;
    try {
        // StrictMode leaves a malformed address invalid instead of repairing it, so it ends in the
        // warning below.
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web and mail addresses are handed to the system.
        if (!url.isValid() || !(scheme == u"https" || scheme == u"http" || scheme == u"mailto") ||
            !QDesktopServices::openUrl(url)) {
            logger().w(QStringLiteral("[WhatsNew] Could not launch ") + address);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[WhatsNew] Error launching URL"), QString::fromUtf8(e.what()));
    }
}
