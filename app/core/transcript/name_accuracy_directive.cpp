/*
 * Builds the prompt paragraph about participants' names and replaces numbered speaker labels by
 * known names. buildNameAccuracyDirective() picks the wording by context: render() fills one
 * shared paragraph with phrases for that context, and for summaries and minutes a short note
 * replaces it once identity resolution was attempted. Separately, findNumberedSpeakerLabels()
 * locates labels at line starts and substituteNumberedSpeakerLabels() rewrites those whose number
 * has a name. The functions keep no state between calls.
 */
#include "core/transcript/name_accuracy_directive.h"

namespace {

// Used alone, without the NAME ACCURACY paragraph, when identity resolution was attempted. It
// forbids renaming the labels that remain, whereas kCriticalRule below lets the model map a label
// on evidence from the transcript.
const QString kIdentityNote = QStringLiteral(
    "\n\nSPEAKER IDENTITY: Named speakers are already resolved in the transcript. Never rename or re-map any "
    "remaining \"Speaker N\" label. Use a neutral role description in prose for an unbound voice, and never write a "
    "literal \"Speaker N\" label in the output.");

// Appended for summaries and minutes only when the transcript has such a label at a line start;
// chat and feedback get the shorter kDiarizationNote whatever their transcript holds.
const QString kCriticalRule = QStringLiteral(
    "\n\nCRITICAL RULE: The transcript uses \"Speaker 1:\", \"Speaker 2:\", etc. These are anonymous diarization "
    "labels. For this label mapping only, mapping any \"Speaker N\" label to a person requires identity evidence in "
    "the current <transcript>, such as a self-introduction or a direct address confirmed by the exchange. "
    "<calendar_context>, <user_context>, <topic_context>, <user_notes>, <conversation_history>, and "
    "<topic_background> may correct only the spelling of that person's name after the current <transcript> has "
    "already established the identity; those sources alone never prove which person a label represents. If "
    "current-transcript evidence is insufficient, do not map the label to a name; use a role-based description when "
    "referring to that person in prose. NEVER write \"Speaker 1\", \"Speaker 2\", or any \"Speaker N\" variant in "
    "your output.");

const QString kDiarizationNote = QStringLiteral(
    "\n\nDo not output raw diarization labels such as \"Speaker 1\" or \"Speaker 2\" in your response; use the "
    "person's name or a role description instead.");

// subject is spliced in at six places inside sentences, so it must be a lower-case noun phrase
// with no full stop. answersNote and closingSentence bring their own leading space, and labelRule
// its own blank line, so that each may be empty without leaving a gap.
QString render(const QString &subject, const QString &answersNote, const QString &closingSentence,
               const QString &labelRule, const QString &sources) {
    return QStringLiteral(
               "\n\nNAME ACCURACY: The transcript is speech-to-text and often mishears proper names. For participant "
               "names and spellings, prefer what the user provided for this meeting (") +
           sources + QStringLiteral(") over ") + subject +
           QStringLiteral(
               "; if these disagree, the user's notes take precedence. In <conversation_history>, only the user's "
               "own messages are authoritative for names; Rozi's answers there are not") +
           answersNote +
           QStringLiteral(
               ". Calendar attendees (<calendar_context>), the topic name and description lines, and "
               "earlier-session names in <topic_background> may include people who were not present, so use them "
               "only to spell or identify someone already evidenced in ") +
           subject +
           QStringLiteral(
               "; never treat these as proof of attendance, and never map an unknown or garbled speaker to one of "
               "them by elimination. When a name in ") +
           subject +
           QStringLiteral(
               " is a plausible phonetic match for a name in <calendar_context>, <user_context>, <topic_context>, or "
               "<user_notes> (e.g. transcript \"Zorbek\" vs calendar \"Zurbek\"), the transcript spelling is a "
               "mishearing: write that source's spelling, following the precedence above. If uncertain, use a role "
               "description or leave the person unnamed. Who participated and who said what must come from ") +
           subject +
           QStringLiteral(
               " or the user's context, not <calendar_context> or <topic_background>. <user_context> and "
               "<topic_context> describe a standing arrangement rather than this specific session; evidence in ") +
           subject +
           QStringLiteral(
               " that someone attended in another person's place, or that a person named there was absent, "
               "overrides that standing arrangement. Decisions and action items stay grounded in ") +
           subject + QStringLiteral(".") + closingSentence + labelRule;
}

// The position between the CR and LF of a pair counts as a line start as well; it gives no match,
// because the LF found there begins no label.
bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Whether some line starts with "Speaker", one space, digits and ":".
bool hasLineStartingWithSpeakerLabel(const QString &text) {
    const qsizetype n = text.size();
    // Stricter than findNumberedSpeakerLabels(): no indentation, exact case and only the ASCII
    // colon, so "speaker 1:" counts there but not here.
    for (qsizetype start = 0; start <= n; ++start) {
        if (start > 0 && !isLineBreak(text[start - 1])) continue;
        const QStringView rest = QStringView(text).sliced(start);
        if (!rest.startsWith(u"Speaker ")) continue;
        // 8 is the length of "Speaker " with its space. For "Speaker 12: hi" i runs from 8 to 10
        // and finds the colon; in "Speaker : hi" it stays at 8, which means no digits.
        qsizetype i = 8;
        while (i < rest.size() && isAsciiDigit(rest[i])) ++i;
        if (i > 8 && i < rest.size() && rest[i] == u':') return true;
    }
    return false;
}

QString dynamicSpeakerLabelRule(const std::optional<QString> &transcript) {
    if (!transcript || !hasLineStartingWithSpeakerLabel(*transcript)) return QString();
    return kCriticalRule;
}

}  // namespace

QString buildNameAccuracyDirective(NameDirectiveContext context, const std::optional<QString> &transcript,
                                   bool identityResolutionAttempted) {
    switch (context) {
    case NameDirectiveContext::Summary:
    case NameDirectiveContext::Minutes:
        if (identityResolutionAttempted) return kIdentityNote;
        return render(QStringLiteral("the <transcript>"), QString(), QString(), dynamicSpeakerLabelRule(transcript),
                      QStringLiteral("their notes in <user_notes>, the session context in <user_context>, the topic "
                                     "context in <topic_context>, and their own messages in <conversation_history>"));
    case NameDirectiveContext::Chat:
        return render(QStringLiteral("the <transcript> and <conversation_history>"), QString(), QString(),
                      kDiarizationNote,
                      QStringLiteral("their notes in <user_notes>, the session context in <user_context>, the topic "
                                     "context in <topic_context>, their own messages in <conversation_history>, and "
                                     "their current <task>"));
    case NameDirectiveContext::Feedback:
        return render(QStringLiteral("the conversation transcript"),
                      QStringLiteral(" (nor Rozi's earlier suggestions in <vidi_darovude>)"),
                      QStringLiteral(" This does not change the guidance above about which participant the user is."),
                      kDiarizationNote,
                      QStringLiteral("their notes in <user_notes>, the session context in <user_context>, the topic "
                                     "context in <topic_context>, and their own <user_message> messages in "
                                     "<conversation_history>"));
    }
    return QString();
}

QList<NumberedSpeakerLabel> findNumberedSpeakerLabels(const QString &text) {
    QList<NumberedSpeakerLabel> out;
    const qsizetype n = text.size();
    // Labels come out in text order and never overlap, as a label holds no line break and each
    // begins at 0 or right after a break. The substitution relies on this.
    for (qsizetype start = 0; start < n; ++start) {
        if (start > 0 && !isLineBreak(text[start - 1])) continue;
        qsizetype i = start;
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
        const qsizetype wordStart = i;
        if (n - i < 7 || QStringView(text).sliced(i, 7).compare(u"speaker", Qt::CaseInsensitive) != 0) continue;
        // Only ASCII letters count as the word.
        bool ascii = true;
        // Needed after the case-insensitive match: Unicode case folding turns the Kelvin sign
        // U+212A into k and the long s U+017F into s.
        for (qsizetype k = i; k < i + 7; ++k) ascii = ascii && text[k].unicode() < 0x80;
        if (!ascii) continue;
        i += 7;
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
        const qsizetype numberStart = i;
        while (i < n && isAsciiDigit(text[i])) ++i;
        if (i == numberStart || i >= n || (text[i] != u':' && text[i] != QChar(0xFF1A))) continue;
        // For "  Speaker 2: hi" start is 0, wordStart 2, numberStart 10 and i 11, giving end 12,
        // an indentation of two spaces, number "2" and colon ":".
        out.push_back({start, i + 1, text.sliced(start, wordStart - start), text.sliced(numberStart, i - numberStart),
                       text.sliced(i, 1)});
    }
    return out;
}

SpeakerLabelSubstitution substituteNumberedSpeakerLabels(const QString &text, const QHash<qint64, QString> &namesByNumber) {
    SpeakerLabelSubstitution result;
    qsizetype copied = 0;
    for (const NumberedSpeakerLabel &label : findNumberedSpeakerLabels(text)) {
        bool ok = false;
        // A number too large for qint64 leaves ok false and its label unchanged; "01" reads as 1,
        // so it takes the same name as "1".
        const qint64 number = label.number.toLongLong(&ok);
        const QString name = ok ? namesByNumber.value(number) : QString();
        // copied stays put, so the skipped label goes out unchanged with the next stretch of text.
        // An empty name in the map counts as none.
        if (name.isEmpty()) continue;
        result.text.append(QStringView(text).sliced(copied, label.start - copied));
        // With only 2 mapped to "Ann", the lines "Speaker 1: hi" and "Speaker 2: yo" have the
        // second label at 14 to 24: units 0 to 13 are copied, "Ann:" follows, and the tail from 24
        // is " yo".
        result.text.append(label.indentation + name + label.colon);
        copied = label.end;
        result.replaced = true;
    }
    // With no replacement this copies the whole text, so result.text is complete whether or not
    // replaced is set.
    result.text.append(QStringView(text).sliced(copied));
    return result;
}
