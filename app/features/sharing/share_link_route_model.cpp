/*
 * Turns the cloud functions validateShareLink and accessShareLink into one view state for QML.
 * start() and tryAgain() launch validate(), accept() launches acceptNow(), and both coroutines
 * write their results into the flags that view() ranks. Each keeps its own shared pointer to the
 * sources and holds a failure in a local until it has checked that the model is still there.
 * setSources() has to run first: without sources validate() returns with the view unchanged, and
 * acceptNow() ends in an error text.
 */
#include "features/sharing/share_link_route_model.h"

#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[ShareLinkRoute] ");

// Returned by reference so that setSources() can replace the pointer. The static is built on first
// use, so it does not depend on the order in which other globals are set up.
std::shared_ptr<ShareLinkRouteModel::Sources> &installedSources() {
    static std::shared_ptr<ShareLinkRouteModel::Sources> sources;
    return sources;
}

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// A link id is a bearer capability: the log gets only its length and last four characters.
QString loggable(const QString &id) {
    // An id of 8 characters or fewer shows "…" in place of its ending, since four characters would
    // be half of it or more. A 20-character id ending in wxyz logs as "(20 characters, ending
    // wxyz)".
    return QStringLiteral("(%1 characters, ending %2)").arg(id.size()).arg(id.size() > 8 ? id.right(4) : QStringLiteral("…"));
}

// Both coroutines check this before their cloud call, so an empty id, one with a slash or one of
// 257 characters is never sent; 256 still passes.
bool usableId(const QString &id) {
    return !id.isEmpty() && id.size() <= ShareLinkRouteModel::kMaxLinkIdLength && !id.contains(QLatin1Char('/'));
}

}  // namespace

void ShareLinkRouteModel::setSources(std::shared_ptr<Sources> sources) { installedSources() = std::move(sources); }

ShareLinkRouteModel::ShareLinkRouteModel(QObject *parent) : QObject(parent) {}

// QPointer is cleared only in the QObject destructor, which runs after this body. The flag tells a
// coroutine resumed in between that the model is already going.
ShareLinkRouteModel::~ShareLinkRouteModel() { shown_ = false; }

void ShareLinkRouteModel::setLinkId(const QString &id) {
    if (linkId_ == id) return;
    linkId_ = id;
    emit changed();
}

QString ShareLinkRouteModel::view() const {
    // The order ranks the states: running work hides an older result, and after a failed
    // acceptance the error shows although hasInfo_ is still true from the validation.
    if (validating_) return QStringLiteral("validating");
    if (accepting_) return QStringLiteral("accepting");
    if (!errorMessage_ && hasInfo_) return QStringLiteral("link");
    if (errorMessage_) return QStringLiteral("error");
    return {};
}

void ShareLinkRouteModel::start() {
    logger().i(kTag + QStringLiteral("Opening share link ") + loggable(linkId_));
    fireAndForget(validate(), QStringLiteral("[ShareLinkRoute] Validating the share link failed"));
}

// Goes back to validation even when it was the acceptance that failed. start() needs no such
// reset, because validating_ is true from construction.
void ShareLinkRouteModel::tryAgain() {
    validating_ = true;
    errorMessage_.reset();
    emit changed();
    fireAndForget(validate(), QStringLiteral("[ShareLinkRoute] Validating the share link failed"));
}

void ShareLinkRouteModel::accept() { fireAndForget(acceptNow(), QStringLiteral("[ShareLinkRoute] Accepting the share link failed")); }

void ShareLinkRouteModel::goToDashboard() {
    if (const std::shared_ptr<Sources> sources = installedSources()) sources->showDashboard();
}

QString ShareLinkRouteModel::functionErrorText(const QString &code, const QString &message) {
    const AppLocalizations t = texts();
    if (code == QLatin1String("not-found")) return t.shareLinkInvalidOrExpired();
    if (code == QLatin1String("already-exists")) return t.shareLinkAlreadyUsed();
    // The code alone does not tell the two cases apart, so the message decides, case-sensitively:
    // "link has expired" gives the expired text, "link was revoked" the no-longer-valid one.
    if (code == QLatin1String("failed-precondition")) return message.contains(QLatin1String("expired")) ? t.shareLinkExpired() : t.shareLinkNoLongerValid();
    if (code == QLatin1String("unauthenticated")) return t.shareLinkSignInRequired();
    return t.shareLinkProcessFailed();
}

// The first match wins, so a text with both "already used" and "expired" reads as already used.
// The exceptions acceptNow() throws itself end here too: "share link not found" meets the third
// test, "no sharing here" falls through to the last line.
QString ShareLinkRouteModel::otherErrorText(const QString &text) {
    const AppLocalizations t = texts();
    if (text.contains(QLatin1String("already used"))) return t.shareLinkAlreadyUsed();
    if (text.contains(QLatin1String("expired"))) return t.shareLinkExpired();
    if (text.contains(QLatin1String("not found"))) return t.shareLinkNotFound();
    if (text.contains(QLatin1String("deleted"))) return t.shareLinkContentDeleted();
    if (text.contains(QLatin1String("network"))) return t.shareLinkNetworkError();
    return t.shareLinkContactSharer();
}

QCoro::Task<void> ShareLinkRouteModel::validate() {
    QPointer self(this);
    const std::shared_ptr<Sources> sources = installedSources();
    if (!sources || !sources->signedIn()) {
        // Opened again once the user has signed in.
        if (sources) {
            sources->parkLink(linkId_);
            sources->showWelcome();
        }
        co_return;
    }
    if (!usableId(linkId_)) {
        logger().w(kTag + QStringLiteral("Refused a malformed share link ") + loggable(linkId_));
        validating_ = false;
        errorMessage_ = texts().shareLinkInvalidOrExpired();
        emit changed();
        co_return;
    }
    std::optional<QString> failure;
    firebase::Map answer;
    try {
        auto calling = sources->call(QStringLiteral("validateShareLink"), firebase::Map{{QStringLiteral("linkId"), firebase::Value(linkId_)}});
        // The id was read before this suspension. From here to the check of self no member may be
        // touched, because the model can be destroyed while the call runs; the handlers use only
        // locals and static functions.
        answer = co_await std::move(calling);
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("validateShareLink failed: ") + e.code() + QLatin1Char(' ') + e.message());
        failure = functionErrorText(e.code(), e.message());
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error validating share link"), e);
        failure = texts().shareLinkLoadFailed();
    }
    if (!self || !self->shown_) co_return;
    validating_ = false;
    if (failure) {
        errorMessage_ = failure;
    } else if (answer.value(u"success") != firebase::Value(true)) {
        errorMessage_ = texts().shareLinkLoadFailed();
    } else {
        const AppLocalizations t = texts();
        // A missing or non-text field takes the fallback, while an empty text from the cloud is
        // kept as it is.
        auto text = [&](QStringView key, const QString &fallback) {
            const firebase::Value v = answer.value(key);
            return v.isString() ? v.toString() : fallback;
        };
        type_ = text(u"type", QStringLiteral("content"));
        targetTitle_ = text(u"targetTitle", t.shareLinkSharedContentFallbackTitle());
        ownerName_ = text(u"ownerName", t.shareLinkSomeone());
        targetId_ = text(u"targetId", QString());
        ownerEmail_ = text(u"ownerEmail", QString());
        alreadyHasAccess_ = answer.value(u"alreadyHasAccess") == firebase::Value(true);
        hasInfo_ = true;
        errorMessage_.reset();
    }
    emit changed();
}

QCoro::Task<void> ShareLinkRouteModel::acceptNow() {
    // Nothing suspends between this check and setting accepting_, so a second tap cannot start a
    // second grant.
    if (accepting_) co_return;
    QPointer self(this);
    const std::shared_ptr<Sources> sources = installedSources();
    accepting_ = true;
    errorMessage_.reset();
    emit changed();
    std::optional<QString> failure;
    bool granted = false;
    try {
        // Thrown inside the try so that both cases take the same error path as a failed call. Past
        // this block, granted being true also means that sources is not null.
        if (!usableId(linkId_)) throw std::invalid_argument("share link not found");
        if (!sources) throw std::logic_error("no sharing here");
        auto calling = sources->call(QStringLiteral("accessShareLink"), firebase::Map{{QStringLiteral("linkId"), firebase::Value(linkId_)}});
        const firebase::Map answer = co_await std::move(calling);
        granted = answer.value(u"success") == firebase::Value(true);
        if (!granted) failure = texts().shareLinkProcessFailed();
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("accessShareLink failed: ") + e.code() + QLatin1Char(' ') + e.message());
        failure = functionErrorText(e.code(), e.message());
    } catch (const std::exception &e) {
        failure = otherErrorText(QString::fromUtf8(e.what()));
    }
    // The reloads run even if the screen has gone, since access is already granted; they use only
    // the local sources. Each has its own try, so a failed session reload stops neither the topics
    // nor the dashboard.
    if (granted) {
        // The new share shows in the lists the dashboard opens on.
        try {
            auto reloading = sources->reloadSessions();
            co_await std::move(reloading);
        } catch (const std::exception &e) {
            logger().w(kTag + QStringLiteral("Reloading the sessions after accepting a share failed"), e);
        }
        try {
            auto reloading = sources->reloadTopics();
            co_await std::move(reloading);
        } catch (const std::exception &e) {
            logger().w(kTag + QStringLiteral("Reloading the topics after accepting a share failed"), e);
        }
        if (!self || !self->shown_) co_return;
        const AppLocalizations t = texts();
        sources->toastSuccess(t.success(), t.shareLinkAccessGranted());
        sources->showDashboard();
        // accepting_ stays true on success, so the view holds at "accepting" while the dashboard
        // opens, and further accept() calls do nothing.
        co_return;
    }
    if (!self || !self->shown_) co_return;
    accepting_ = false;
    errorMessage_ = failure;
    emit changed();
}
