/*
 * Keeps the text of one field in step with its value, its mode and the language, and turns typing
 * into commits. Typing only replaces the text; Enter and focus loss both lead to commit, which
 * parses it and either sets an error or shows the normalised text and reports a changed moment.
 * While the field has focus, changes from outside leave the text alone.
 */
#include "features/session_details/editable_date_time_field_model.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"

#include <QPointer>

EditableDateTimeFieldModel::EditableDateTimeFieldModel(QObject *parent) : QObject(parent) {
    if (LocalizationManager *manager = LocalizationManager::current()) {
        connect(manager, &LocalizationManager::localeChanged, this, [this] {
            // A field with its own language code does not depend on the app's locale.
            if (!languageCode_.isEmpty()) return;
            emit hintChanged();
            // A text with an error under it is what the user typed, so it stays for correction.
            if (!focused_ && errorText_.isEmpty()) showValue();
        });
    }
}

void EditableDateTimeFieldModel::setMode(Mode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    emit modeChanged();
    emit hintChanged();
    if (!focused_) {
        // The error was about the old mode's format, so it goes together with the rejected text.
        setErrorText(QString());
        showValue();
    }
}

void EditableDateTimeFieldModel::setValue(const QDateTime &value) {
    // Date-times are equal when they name the same moment, so a value that differs only in its
    // time zone changes nothing here.
    if (value_ == value && value_.isValid() == value.isValid()) return;
    value_ = value;
    emit valueChanged();
    // While the user types, an outside change does not overwrite the text.
    if (!focused_) {
        showValue();
        setErrorText(QString());
    }
}

void EditableDateTimeFieldModel::setLanguageCode(const QString &code) {
    if (languageCode_ == code) return;
    languageCode_ = code;
    emit languageCodeChanged();
    emit hintChanged();
    if (!focused_ && errorText_.isEmpty()) showValue();
}

QString EditableDateTimeFieldModel::hint() const {
    return dateTimeFieldHint(fieldMode(), Clock::instance().now(), effectiveLanguage());
}

void EditableDateTimeFieldModel::edit(const QString &text) {
    // Typing after Enter is a new entry, so the next focus loss has to commit it.
    submitting_ = false;
    setText(text);
}

void EditableDateTimeFieldModel::submit() {
    // Set before commit, because a handler of valueCommitted may take the focus away and reach
    // setFocused while commit still runs.
    submitting_ = true;
    const quint64 turn = ++submitTurn_;
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, turn] {
            // After a second Enter in the same turn, the first queued call finds a newer number
            // and leaves the flag to the later one.
            if (self && self->submitTurn_ == turn) self->submitting_ = false;
        },
        Qt::QueuedConnection);
    commit();
}

void EditableDateTimeFieldModel::setFocused(bool focused) {
    if (focused_ == focused) return;
    focused_ = focused;
    if (focused) {
        submitting_ = false;
        return;
    }
    if (!submitting_) commit();
}

QString EditableDateTimeFieldModel::effectiveLanguage() const {
    if (!languageCode_.isEmpty()) return languageCode_;
    const LocaleId locale = LocalizationManager::current() ? LocalizationManager::current()->locale()
                                                           : LocaleId{QStringLiteral("en"), {}};
    return locale.region.isEmpty() ? locale.language : locale.language + u'-' + locale.region;
}

DateTimeFieldMode EditableDateTimeFieldModel::fieldMode() const {
    return mode_ == Mode::Date ? DateTimeFieldMode::Date : DateTimeFieldMode::Time;
}

void EditableDateTimeFieldModel::commit() {
    const QString typed = text_.trimmed();
    if (typed.isEmpty()) {
        // Emptying the field does not clear the value: the old text comes back and nothing is
        // emitted.
        showValue();
        setErrorText(QString());
        return;
    }
    const QString code = effectiveLanguage();
    // Read once, so the parse and the example in the error message use the same moment.
    const QDateTime now = Clock::instance().now();
    const AppLocalizations texts = LocalizationManager::forCodeOrCurrent(code);
    QDateTime next;
    if (mode_ == Mode::Date) {
        const std::optional<QDateTime> day = parseDateTimeFieldDate(typed, value_, now, code);
        if (!day) {
            setErrorText(texts.invalidDateFormat(dateTimeFieldHint(DateTimeFieldMode::Date, now, code)));
            return;
        }
        next = *day;
    } else {
        const std::optional<QTime> time = parseDateTimeFieldTime(typed, code);
        if (!time) {
            setErrorText(texts.invalidTimeFormat(dateTimeFieldHint(DateTimeFieldMode::Time, now, code)));
            return;
        }
        next = withTimeOfDay(value_, *time);
    }
    setErrorText(QString());
    // The entry is rewritten in the locale's form: "9:05 pm" shows as "21:05" where the clock has
    // 24 hours.
    setText(dateTimeFieldText(fieldMode(), next, code));
    // Retyping the same moment emits nothing. Validity is checked apart, since an invalid value's
    // milliseconds do not tell that it is missing.
    if (next.toMSecsSinceEpoch() != value_.toMSecsSinceEpoch() || !value_.isValid()) emit valueCommitted(next);
}

void EditableDateTimeFieldModel::showValue() {
    setText(value_.isValid() ? dateTimeFieldText(fieldMode(), value_, effectiveLanguage()) : QString());
}

void EditableDateTimeFieldModel::setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

void EditableDateTimeFieldModel::setErrorText(const QString &text) {
    if (errorText_ == text) return;
    errorText_ = text;
    emit errorTextChanged();
}
