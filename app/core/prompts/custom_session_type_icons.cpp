/*
 * Chooses the icon-font glyph for session types, as a one-character string. Custom types go by the
 * position of their key in CustomSessionType::iconKeys(), picker entries by their prefix or by the
 * caller's table, and each path ends in a fallback glyph.
 */
#include "core/prompts/custom_session_type_icons.h"

#include "core/models/custom_session_type.h"

#include <array>

namespace {

// In the order of CustomSessionType::iconKeys().
constexpr std::array<char16_t, 24> kGlyphs{
    u'\ue062' /* briefcase */,     u'\ue05f' /* book-open */,    u'\ue09b' /* compass */,
    u'\ue579' /* user-search */,   u'\ue412' /* sparkles */,     u'\ue5c0' /* handshake */,
    u'\ue118' /* mic */,           u'\ue2d3' /* flower */,       u'\ue1c2' /* lightbulb */,
    u'\ue1a4' /* users */,         u'\ue0f2' /* heart */,        u'\ue2f1' /* stethoscope */,
    u'\ue2d7' /* heart-handshake */, u'\ue212' /* scale */,      u'\ue0e0' /* gavel */,
    u'\ue4ae' /* presentation */,  u'\ue180' /* target */,       u'\ue0d1' /* flag */,
    u'\ue286' /* rocket */,        u'\ue234' /* graduation-cap */, u'\ue096' /* coffee */,
    u'\ue3e1' /* church */,        u'\ue29c' /* puzzle */,       u'\ue357' /* wand-2 */,
};

constexpr char16_t kSparkles = u'\ue412';
constexpr char16_t kPlus = u'\ue13d';
constexpr char16_t kCustomize = u'\ue29a';  // sliders-horizontal
constexpr char16_t kUsers = u'\ue1a4';

QString glyph(char16_t c) { return QString(QChar(c)); }

}  // namespace

QString iconForCustomSessionType(const QString &iconKey) {
    // The position in the key list is the position in kGlyphs, so both must change together. An
    // unknown key gives -1; the upper bound covers a key list longer than the table.
    const qsizetype index = CustomSessionType::iconKeys().indexOf(iconKey);
    return glyph(index >= 0 && index < qsizetype(kGlyphs.size()) ? kGlyphs[std::size_t(index)] : kSparkles);
}

QString iconForSessionType(const QString &pickerValue, const QString &iconKey, const QHash<QString, QString> &meetingTypeIcons) {
    if (pickerValue == u"picker:customize") return glyph(kCustomize);
    // Tested before the prefix below, which "custom:create" also matches.
    if (pickerValue == u"custom:create") return glyph(kPlus);
    if (pickerValue.startsWith(u"custom:")) return iconForCustomSessionType(iconKey);
    const auto it = meetingTypeIcons.constFind(iconKey);
    // An entry that holds an empty string counts as missing and gets the users glyph.
    if (it != meetingTypeIcons.constEnd() && !it->isEmpty()) return *it;
    return glyph(kUsers);
}
