#include "core/prompts/custom_session_type_icons.h"

#include <array>

namespace custom_session_type_icons {
namespace {

constexpr std::array<IconEntry, 24> kIcons{{
    {"briefcase", u'\ue062'},     {"book_open", u'\ue05f'},    {"compass", u'\ue09b'},        {"user_search", u'\ue579'},
    {"sparkles", u'\ue412'},      {"handshake", u'\ue5c0'},    {"mic", u'\ue118'},            {"flower", u'\ue2d3'},
    {"lightbulb", u'\ue1c2'},     {"users", u'\ue1a4'},        {"heart", u'\ue0f2'},          {"stethoscope", u'\ue2f1'},
    {"heart_handshake", u'\ue2d7'}, {"scale", u'\ue212'},      {"gavel", u'\ue0e0'},          {"presentation", u'\ue4ae'},
    {"target", u'\ue180'},        {"flag", u'\ue0d1'},         {"rocket", u'\ue286'},         {"graduation_cap", u'\ue234'},
    {"coffee", u'\ue096'},        {"church", u'\ue3e1'},       {"puzzle", u'\ue29c'},         {"wand_sparkles", u'\ue357'},
}};

constexpr char16_t kSparkles = u'\ue412';
constexpr char16_t kPlus = u'\ue13d';
constexpr char16_t kCustomize = u'\ue29a';  // sliders-horizontal
constexpr char16_t kUsers = u'\ue1a4';

}  // namespace

const QStringList &keys() {
    static const QStringList list = [] {
        QStringList out;
        for (const IconEntry &e : kIcons) out << QString::fromLatin1(e.key);
        return out;
    }();
    return list;
}

bool isKnownKey(const QString &key) { return keys().contains(key); }

char16_t glyphFor(const QString &key) {
    for (const IconEntry &e : kIcons) {
        if (key == QLatin1String(e.key)) return e.glyph;
    }
    return kSparkles;
}

}  // namespace custom_session_type_icons

QString iconForCustomSessionType(const QString &iconKey) { return QString(QChar(custom_session_type_icons::glyphFor(iconKey))); }

QString iconForSessionType(const QString &pickerValue, const QString &iconKey, const QHash<QString, QString> &meetingTypeIcons) {
    using namespace custom_session_type_icons;
    if (pickerValue == u"picker:customize") return QString(QChar(kCustomize));
    if (pickerValue == u"custom:create") return QString(QChar(kPlus));
    if (pickerValue.startsWith(u"custom:")) return iconForCustomSessionType(iconKey);
    const auto it = meetingTypeIcons.constFind(iconKey);
    if (it != meetingTypeIcons.constEnd() && !it->isEmpty()) return *it;
    return QString(QChar(kUsers));
}
