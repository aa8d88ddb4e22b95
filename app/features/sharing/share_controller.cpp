/*
 * Turns listener callbacks and coroutine results from the share service into member state,
 * announced by three change signals. Because that work can finish late, three counters guard it:
 * listGeneration_ for list callbacks, accountGeneration_ for the operations and dialogGeneration_
 * for the create operations. An operation copies its counters before it suspends and compares them
 * when it resumes, so a result from before a reset leaves the state alone. Failures are caught
 * inside the operation and become user text through errorMessageFor. resetUserData ends the
 * listeners and empties the lists, so refreshShares has to run again before live lists arrive.
 */
#include "features/sharing/share_controller.h"

#include "l10n/localization_manager.h"
#include "runtime/logger.h"

#include <firebase/errors.h>

#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[ShareController] ");

// Gives the log a failure's kind, plus the code for a cloud failure, but not its message. The
// operations below log this instead of what().
QString kindOf(const std::exception &e) {
    if (auto *f = dynamic_cast<const firebase::FirebaseException *>(&e)) return QStringLiteral("FirebaseException(") + f->code() + QLatin1Char(')');
    if (dynamic_cast<const ShareException *>(&e)) return QStringLiteral("Exception");
    return QStringLiteral("Error");
}

// The failure as the text search sees it: a share failure as "Exception: <message>", a cloud
// failure with its code and message.
QString printedForm(const std::exception &e) {
    // A ShareException is read through message() and gets the "Exception: " prefix here; any other
    // exception is taken from what() as UTF-8.
    if (auto *s = dynamic_cast<const ShareException *>(&e)) return QStringLiteral("Exception: ") + s->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// service_ is a QPointer, so it turns null when the service is destroyed. That is why
// refreshShares and every operation test it at the time of the call instead of relying on this
// constructor argument.
ShareController::ShareController(ShareService *service, Environment environment, QObject *parent)
    : QObject(parent), service_(service), env_(std::move(environment)) {}

ShareController::~ShareController() = default;

// The flag is a reference to one of the busy members. An unchanged value emits nothing, so callers
// can set it without checking first.
void ShareController::setFlag(bool &flag, bool on) {
    if (flag == on) return;
    flag = on;
    emit dialogStateChanged();
}

// Passing {} clears the text: Qt compares a null and an empty QString as equal, so clearing an
// already empty text emits nothing.
void ShareController::setErrorText(const QString &text) {
    if (errorText_ == text) return;
    errorText_ = text;
    emit dialogStateChanged();
}

void ShareController::setGeneratedLink(const QString &link) {
    if (generatedLink_ == link) return;
    generatedLink_ = link;
    emit dialogStateChanged();
}

void ShareController::clearPublicLinkResult() {
    if (!publicLinkResult_) return;
    publicLinkResult_.reset();
    emit dialogStateChanged();
}

// The std::function is tested before the call because calling an empty one throws. Without the
// callback the account counts as not belonging to an organisation.
bool ShareController::isOrgAccount() const { return env_.isOrgAccount && env_.isOrgAccount(); }

void ShareController::cancelListeners() {
    // The counter is raised before the registrations are removed, so a callback that still arrives
    // from one of them no longer matches and is dropped.
    ++listGeneration_;
    for (auto &l : listeners_) l.remove();
    listeners_.clear();
}

void ShareController::refreshShares() {
    logger().i(kTag + QStringLiteral("Refreshing share data"));
    cancelListeners();
    // The lists keep their earlier contents while the new listeners start; only the ready flag
    // falls, and the signal is sent only if it was up.
    if (listsReady_) {
        listsReady_ = false;
        emit sharesChanged();
    }
    if (!service_) {
        logger().e(kTag + QStringLiteral("ShareService not found"));
        // Ready is set here although nothing was loaded; otherwise a screen waiting for the flag
        // would wait for ever.
        listsReady_ = true;
        emit sharesChanged();
        return;
    }
    // Read after cancelListeners() raised the counter, so this number belongs to the listeners
    // registered below. If the counter goes from 4 to 5 here, their callbacks work until the next
    // refresh, publish or account reset makes it 6.
    const quint64 generation = listGeneration_;
    QPointer self(this);
    // Tests both that the controller still exists and that its listeners are the latest ones. The
    // callbacks call this before they dereference self.
    auto current = [self, generation] { return self && self->listGeneration_ == generation; };
    try {
        listeners_.push_back(service_->listenMyShares(
            [self, current](std::vector<Share> list) {
                if (!current()) return;
                self->myShares_ = std::move(list);
                self->listsReady_ = true;
                emit self->sharesChanged();
            },
            [self, current](const std::exception &e) {
                if (!current()) return;
                logger().w(kTag + QStringLiteral("Error loading my shares: ") + QString::fromUtf8(e.what()));
                // A failure keeps the list as it was and only ends the waiting state. If a list
                // had already arrived, the flag is up and no signal is needed.
                if (!self->listsReady_) {
                    self->listsReady_ = true;
                    emit self->sharesChanged();
                }
            }));
        // Neither this list nor the links below touch listsReady_; readiness follows my shares
        // alone.
        listeners_.push_back(service_->listenSharedWithMe(
            [self, current](std::vector<Share> list) {
                if (!current()) return;
                self->sharedWithMe_ = std::move(list);
                emit self->sharesChanged();
            },
            [current](const std::exception &e) {
                if (!current()) return;
                logger().w(kTag + QStringLiteral("Error loading shared with me: ") + QString::fromUtf8(e.what()));
            }));
        listeners_.push_back(service_->listenMyShareLinks([self, current](std::vector<ShareLink> list) {
            if (!current()) return;
            self->shareLinks_ = std::move(list);
            emit self->sharesChanged();
        }));
    } catch (const std::exception &e) {
        // Reached when registering a listener throws, as opposed to a listener reporting an error
        // later. Ready is set so that screens stop waiting.
        logger().w(kTag + QStringLiteral("Error setting up share listeners: ") + QString::fromUtf8(e.what()));
        listsReady_ = true;
        emit sharesChanged();
    }
}

void ShareController::publishLists(std::vector<Share> mine, std::vector<Share> withMe, std::vector<ShareLink> links) {
    // Must come first: a snapshot from a listener that is still current would overwrite the lists
    // given here.
    cancelListeners();
    myShares_ = std::move(mine);
    sharedWithMe_ = std::move(withMe);
    shareLinks_ = std::move(links);
    listsReady_ = true;
    emit sharesChanged();
}

// Checks run from the most specific to the least: exception types, then the reason in a cloud
// function's details, then a search in the printed text. The first match wins, so the order of the
// checks is part of the behaviour. The text search is case-sensitive and depends on the exact
// wording of the messages.
QString ShareController::errorMessageFor(const std::exception &error, bool publicLink) const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (publicLink) {
        if (dynamic_cast<const PublicShareRecapRequiredException *>(&error)) return t.publicShareRecapRequired();
        if (dynamic_cast<const PublicShareContentRequiredException *>(&error)) return t.publicShareSelectAtLeastOne();
    }
    // The reason is looked up only when the code is failed-precondition and the details are a map.
    // An unlisted reason falls through to the text search.
    if (auto *f = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error);
        f && f->code() == QLatin1String("failed-precondition") && f->details().isMap()) {
        const QString reason = f->details().map().value(u"reason").toString();
        if (reason == QLatin1String("org-outside-sharing-disabled")) return t.shareOutsideOrgOff();
        // This reason has its own text only for a public link made from an organisation account;
        // in other cases it continues to the text search like an unknown reason.
        if (reason == QLatin1String("org-account-share-unsupported") && publicLink && isOrgAccount()) return t.shareOutsideOrgUnavailable();
        if (reason == QLatin1String("org-share-access-unavailable")) return t.shareOutsideOrgUnavailable();
    }
    // For example, a ShareException with the message "Already shared" prints as "Exception:
    // Already shared" and gets the text for an existing share. The operations' own "ShareService
    // not found" matches none of the parts and ends at the general text.
    const QString text = printedForm(error);
    auto has = [&](const char *part) { return text.contains(QLatin1String(part)); };
    if (has("Daily email invitation limit")) return t.shareEmailInviteLimitReached();
    // The operation failed, so nothing was sent.
    if (has("User not found")) return QStringLiteral("User not found. The invitation wasn't sent.");
    if (has("Already shared")) return QStringLiteral("This content is already shared with this user.");
    if (has("Not authenticated")) return QStringLiteral("Please sign in to share content.");
    if (has("Resource not found") || has("don't have permission"))
        return QStringLiteral("Unable to share this content. Please ensure it exists and you have permission.");
    if (has("synced to cloud"))
        return QStringLiteral("Please wait for the content to sync to cloud before sharing. This usually takes a few seconds.");
    if (has("Failed to send email"))
        return QStringLiteral("Failed to send invitation email. The share link was created but the email couldn't be sent. Please try again.");
    if (has("Invalid email")) return QStringLiteral("Please enter a valid email address.");
    if (has("expired")) return QStringLiteral("This share link has expired. Please create a new one.");
    if (has("already been used")) return QStringLiteral("This share link has already been used. Share links can only be used once for security.");
    if (has("Unauthorized")) return QStringLiteral("You don't have permission to perform this action.");
    if (has("network")) return QStringLiteral("Network error. Please check your connection and try again.");
    if (has("shareSync.userDeclined")) return t.shareSyncUserDeclined();
    if (has("shareSync.missingTranscript")) return t.shareSyncMissingTranscript();
    // For an account outside an organisation this key is passed over and, unless a later part
    // matches, gets the general text.
    if (has("shareSync.needsCloudSync") && isOrgAccount()) return t.shareOutsideNotInCloud();
    if (has("shareTopic.needsCloudSync")) return t.shareTopicNeedsCloudSync();
    return QStringLiteral("An error occurred while sharing. Please try again.");
}

// The parameters are taken by value because a coroutine keeps its own copies across the
// suspension; references could dangle once the caller has returned.
QCoro::Task<std::optional<QString>> ShareController::shareViaLink(QString targetId, QString targetTitle, QString type) {
    QPointer self(this);
    const quint64 generation = accountGeneration_;
    // Both counters are copied before the first suspension. Read after it, they would match
    // whatever reset had happened meanwhile.
    const quint64 dialog = dialogGeneration_;
    setFlag(generatingLink_, true);
    setErrorText({});
    std::optional<QString> url;
    QString failure;
    try {
        if (!service_) throw std::runtime_error("ShareService not found");
        auto creating = service_->createLinkShare(env_.confirmUpload, targetId, targetTitle, type);
        const QMap<QString, QString> result = co_await std::move(creating);
        url = result.value(QStringLiteral("url"));
        logger().i(kTag + QStringLiteral("Link share created successfully"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error creating link share: ") + kindOf(e));
        // The text is made here, while the exception exists, but stored only after the counter
        // check below. errorMessageFor reads members, hence the test of self.
        if (self) failure = errorMessageFor(e, false);
    }
    // A stale operation must not clear the flag either. Say it began with dialog 3, then a new
    // sheet raised the counter to 4 and started its own link: generatingLink_ is now true for that
    // one, and clearing it would show the sheet as idle.
    if (!self || accountGeneration_ != generation || dialogGeneration_ != dialog) co_return std::nullopt;
    if (url) setGeneratedLink(*url);
    else setErrorText(failure);
    setFlag(generatingLink_, false);
    co_return url;
}

// Works like shareViaLink, except that a result which outlives its sheet is still handed to the
// caller. A result with success false also counts as a result here: it sets no error text, and the
// caller has to look at the field.
QCoro::Task<std::optional<ShareController::Json>> ShareController::shareViaEmail(QString recipientEmail, QString targetId,
                                                                                 QString targetTitle, QString type) {
    QPointer self(this);
    const quint64 generation = accountGeneration_;
    const quint64 dialog = dialogGeneration_;
    setFlag(sendingEmail_, true);
    setErrorText({});
    std::optional<Json> result;
    QString failure;
    try {
        if (!service_) throw std::runtime_error("ShareService not found");
        auto creating = service_->createEmailShare(env_.confirmUpload, recipientEmail, targetId, targetTitle, type);
        result = co_await std::move(creating);
        logger().i(kTag + QStringLiteral("Email share operation completed: ") +
                   QString::fromStdString(result->value("type", std::string())));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error creating email share: ") + kindOf(e));
        if (self) failure = errorMessageFor(e, false);
    }
    // A change of account drops the result altogether, unlike a change of sheet.
    if (!self || accountGeneration_ != generation) co_return std::nullopt;
    // An invitation went out whichever sheet is open now; only its own sheet shows its state.
    if (dialogGeneration_ != dialog) co_return result;
    if (!result) setErrorText(failure);
    setFlag(sendingEmail_, false);
    co_return result;
}

// Works like shareViaLink, but asks errorMessageFor for the public link texts and keeps the whole
// result, from which the link's address, id and expiry are read later.
QCoro::Task<std::optional<PublicShareLinkResult>> ShareController::createPublicLink(std::optional<int> expiresInDays, PublicShareScope scope,
                                                                                    QString targetId, QString targetTitle) {
    QPointer self(this);
    const quint64 generation = accountGeneration_;
    const quint64 dialog = dialogGeneration_;
    setFlag(creatingPublicLink_, true);
    setErrorText({});
    std::optional<PublicShareLinkResult> result;
    QString failure;
    try {
        if (!service_) throw std::runtime_error("ShareService not found");
        auto creating = service_->createPublicLink(expiresInDays, env_.confirmUpload, scope, targetId, targetTitle);
        result = co_await std::move(creating);
        logger().i(kTag + QStringLiteral("Public share link created successfully"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error creating public share link: ") + kindOf(e));
        if (self) failure = errorMessageFor(e, true);
    }
    if (!self || accountGeneration_ != generation || dialogGeneration_ != dialog) co_return std::nullopt;
    if (result) {
        // Assigned and signalled without comparing with the earlier result, so each successful
        // creation emits.
        publicLinkResult_ = result;
        emit dialogStateChanged();
    } else {
        setErrorText(failure);
    }
    setFlag(creatingPublicLink_, false);
    co_return result;
}

// Revocations may overlap, so revoking_ counts them and busy_ stays true until the last one ends.
// With two running the count goes 1, 2, 1, 0, and busyChanged is emitted only at the first and
// last step. The dialog counter is not consulted, so opening a sheet does not detach a running
// revocation.
QCoro::Task<bool> ShareController::revokeShare(QString shareId) {
    QPointer self(this);
    const quint64 generation = accountGeneration_;
    ++revoking_;
    if (!busy_) {
        busy_ = true;
        emit busyChanged();
    }
    setErrorText({});
    bool revoked = false;
    QString failure;
    try {
        if (!service_) throw std::runtime_error("ShareService not found");
        auto revoking = service_->revokeShare(shareId);
        co_await std::move(revoking);
        revoked = true;
        logger().i(kTag + QStringLiteral("Share revoked successfully"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error revoking share: ") + kindOf(e));
        if (self) failure = errorMessageFor(e, false);
    }
    // With the controller gone there is no state to update, but the caller still learns whether
    // the revocation succeeded.
    if (!self) co_return revoked;
    // resetUserData has already set revoking_ to 0, so decrementing here would take it to -1 or
    // end the busy state of a later account's revocation. The answer is false even if the service
    // succeeded.
    if (accountGeneration_ != generation) co_return false;
    if (!revoked) setErrorText(failure);
    if (--revoking_ == 0) {
        busy_ = false;
        emit busyChanged();
    }
    co_return revoked;
}

// Same steps as revokeShare and the same counter, so a share and a link being revoked together
// keep one common busy state.
QCoro::Task<bool> ShareController::revokeShareLink(QString linkId) {
    QPointer self(this);
    const quint64 generation = accountGeneration_;
    ++revoking_;
    if (!busy_) {
        busy_ = true;
        emit busyChanged();
    }
    setErrorText({});
    bool revoked = false;
    QString failure;
    try {
        if (!service_) throw std::runtime_error("ShareService not found");
        auto revoking = service_->revokeShareLink(linkId);
        co_await std::move(revoking);
        revoked = true;
        logger().i(kTag + QStringLiteral("Share link revoked successfully"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error revoking share link: ") + kindOf(e));
        if (self) failure = errorMessageFor(e, false);
    }
    if (!self) co_return revoked;
    if (accountGeneration_ != generation) co_return false;
    if (!revoked) setErrorText(failure);
    if (--revoking_ == 0) {
        busy_ = false;
        emit busyChanged();
    }
    co_return revoked;
}

void ShareController::resetDialogState() {
    // Makes the running create operations stale before their flags are cleared. They continue in
    // the service, but no longer write to this state.
    ++dialogGeneration_;
    // The members are written directly instead of through the setters, so listeners see one signal
    // with everything cleared, not a series of half-cleared states.
    sendingEmail_ = generatingLink_ = creatingPublicLink_ = false;
    errorText_.clear();
    generatedLink_.clear();
    publicLinkResult_.reset();
    emit dialogStateChanged();
}

QCoro::Task<void> ShareController::resetUserData() {
    // Comes first so that operations still running for the earlier account are stale before any
    // signal below lets other code react.
    ++accountGeneration_;
    // Those operations return before their decrement, so the count has to be emptied here.
    revoking_ = 0;
    cancelListeners();
    myShares_.clear();
    sharedWithMe_.clear();
    shareLinks_.clear();
    listsReady_ = false;
    resetDialogState();
    if (busy_) {
        busy_ = false;
        emit busyChanged();
    }
    // Sent last, when lists, dialog state and busy flag are all cleared. Nothing in this coroutine
    // suspends, so the reset runs in one go.
    emit sharesChanged();
    co_return;
}
