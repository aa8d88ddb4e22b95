// The sidebar's account tile: the signed-in account's name, address and initials, followed through
// sign-in, sign-out, account switches and name changes, and the avatar's colours per theme.
#include "shell/sidebar_controller.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Shown when nobody is signed in (an address on the product's own domain that reaches nobody).
const QString kPlaceholderEmail = QStringLiteral("you@rozi.invalid");

// Asked afresh by each getter instead of cached, so emitting accountChanged is enough to update
// the tile. Without a Firebase app this reads the same as nobody signed in.
std::optional<firebase::UserInfo> signedInUser() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUser() : std::nullopt;
}

// Cuts at a grapheme boundary, so an emoji or a letter with combining marks stays whole instead of
// being split between code units.
QString firstCharacter(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

}  // namespace

void SidebarController::followAccount() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) return;
    firebase::FirebaseAuth *auth = &app->auth();
    // The unique connections allow repeated calls without doubling the signal.
    connect(auth, &firebase::FirebaseAuth::authStateChanged, this, &SidebarController::accountChanged, Qt::UniqueConnection);
    connect(auth, &firebase::FirebaseAuth::userChanged, this, &SidebarController::accountChanged, Qt::UniqueConnection);
    emit accountChanged();
}

// Falls back from the trimmed display name to the part of the email before the @, then to the
// fixed name.
QString SidebarController::accountName() const {
    const auto user = signedInUser();
    if (!user) return QStringLiteral("Personal");
    const QString name = user->displayName.trimmed();
    if (!name.isEmpty()) return name;
    if (user->email.isEmpty()) return QStringLiteral("Personal");
    const qsizetype at = user->email.indexOf(u'@');
    return at < 0 ? user->email : user->email.left(at);
}

QString SidebarController::accountEmail() const {
    const auto user = signedInUser();
    // An account without an email gets the placeholder as well.
    return user && !user->email.isEmpty() ? user->email : kPlaceholderEmail;
}

QString SidebarController::initialsOf(const QString &name) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The initials come from the first two words, not the first and last: "red green blue" gives
    // "RG".
    const QStringList parts = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QStringLiteral("?");
    QString initials = firstCharacter(parts[0]);
    if (parts.size() > 1) initials += firstCharacter(parts[1]);
    return initials.toUpper();
}

SidebarController::AccountTint SidebarController::accountTint(QColor base, bool dark) {
    float h = 0, s = 0, l = 0, a = 0;
    base.toHsl().getHslF(&h, &s, &l, &a);
    h = std::max(h, 0.0f);  // achromatic colours report -1
    // Dark themes lighten the text and light themes cap its lightness. For kAccountTint, with a
    // lightness of about 0.58, that gives about 0.80 in dark and 0.55 in light.
    const float foreground = dark ? std::min(l + 0.22f, 0.82f) : std::max(std::min(l, 0.55f), 0.0f);
    const float saturation = std::clamp(s * (dark ? 0.55f : 0.85f), 0.0f, 1.0f);
    AccountTint tint;
    tint.foreground = QColor::fromHslF(h, s, foreground);
    tint.background = QColor::fromHslF(h, saturation, dark ? 0.17f : 0.94f);
    // The border keeps the base colour itself; only its opacity depends on the theme.
    tint.border = base;
    tint.border.setAlphaF(dark ? 0.45f : 0.30f);
    return tint;
}

QVariantMap SidebarController::avatarColors(bool dark) const {
    const AccountTint tint = accountTint(QColor::fromRgba(kAccountTint), dark);
    return {{QStringLiteral("foreground"), tint.foreground},
            {QStringLiteral("background"), tint.background},
            {QStringLiteral("border"), tint.border}};
}
