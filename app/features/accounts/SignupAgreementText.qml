import QtQuick
import Rozi

// "By signing up, you agree to our Terms of Use and Privacy Policy." with the two links opening
// the product site's pages in the browser.
Text {
    id: agreement
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    textFormat: Text.StyledText
    font.pixelSize: 11
    color: ComponentTheme.textSecondary
    linkColor: ComponentTheme.textSecondary
    text: L10n.t.signupAgreement + " <a href=\"terms\">" + L10n.t.termsOfUse + "</a> " + L10n.t.and
          + " <a href=\"privacy\">" + L10n.t.privacyPolicy + "</a>."
    onLinkActivated: link => link === "terms" ? Accounts.openTermsOfUse() : Accounts.openPrivacyPolicy()
    HoverHandler { cursorShape: agreement.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
