/*
 * Normalises a language code or name, then tests it against a few German spellings to choose
 * between a fixed style rule and nothing.
 */
#include "core/prompts/llm_output_style_prompt.h"

#include "core/text/text_whitespace.h"

QString germanLlmOutputStylePromptForLanguage(const QString &language) {
    QString normalised = trimWhitespace(language).toLower();
    // " DE_at " thus becomes "de-at" and passes the prefix test, whose hyphen keeps a code like
    // "del" out.
    normalised.replace(QLatin1Char('_'), QLatin1Char('-'));
    const bool german = normalised == QLatin1String("de") || normalised.startsWith(QLatin1String("de-")) ||
                        normalised == QLatin1String("german") || normalised == QLatin1String("deutsch");
    if (!german) return {};
    return QStringLiteral("\n\nGerman style: Write with \"du\". Avoid gender punctuation and Binnen-I forms like Nutzer:innen, "
                          "Nutzer*innen, TeilnehmerInnen; use neutral nouns or rewrite instead.");
}
