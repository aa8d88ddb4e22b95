// An update feed as the update check reads it: the bytes decoded as UTF-8 with replacement, then
// the tolerant XML reader and the version lookup. Reading may only end in a version or none;
// every repair step must finish on any text, and a version found is non-empty and trimmed.
// Keeping the tree only up to the first item changes neither what fails nor that item.
#include "support/quiet_qt.h"

#include "features/periphery/app_update_service.h"
#include "core/text/xml_utils.h"

namespace {

// Depth is bounded by the parser's nesting limit.
bool sameTree(const XmlNode &a, const XmlNode &b) {
    if (a.type != b.type || a.qualifiedName != b.qualifiedName || a.localName != b.localName || a.text != b.text ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!sameTree(a.children[i], b.children[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> version = AppUpdateService::versionFromFeed(text);
    if (version && (version->isEmpty() || *version != version->trimmed())) __builtin_trap();
    // The repair alone, on the raw text: it never fails and an empty text always gets a root.
    const QString repaired = XmlUtils::sanitizeXml(XmlUtils::ensureProperTagNesting(text));
    if (text.isEmpty() && repaired != QLatin1String("<root></root>")) __builtin_trap();
    if (repaired.isEmpty()) __builtin_trap();
    // The tree kept up to the first item fails where the whole tree fails, and holds the same item.
    std::optional<XmlDocument> whole, kept;
    try {
        whole = XmlUtils::parseXml(text);
    } catch (const XmlFormatError &) {
    }
    try {
        kept = XmlUtils::parseXml(text, u"item");
    } catch (const XmlFormatError &) {
    }
    if (whole.has_value() != kept.has_value()) __builtin_trap();
    if (whole) {
        const XmlNode *a = whole->firstElement(QStringLiteral("item"));
        const XmlNode *b = kept->firstElement(QStringLiteral("item"));
        if ((a == nullptr) != (b == nullptr) || (a && !sameTree(*a, *b))) __builtin_trap();
    }
    // Comparing any feed version with the running one never throws.
    if (version) (void)isNewerSemanticVersion(QStringLiteral("1.4.2"), *version);
    return 0;
}
