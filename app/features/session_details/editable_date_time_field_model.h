#pragma once

// The state of one typed date or time field (`EditableDateTimeField.qml`): the text it shows, the
// error under it, and the commit of what was typed when the user presses Enter or leaves the field.
// It keeps no copy of the value: after `valueCommitted` the owner passes the new value back.

#include "features/session_details/date_time_field.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class EditableDateTimeFieldModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QDateTime value READ value WRITE setValue NOTIFY valueChanged)
    // An app-language code ("en", "en-GB"); empty follows the app's language.
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)
public:
    enum class Mode { Date, Time };
    Q_ENUM(Mode)

    explicit EditableDateTimeFieldModel(QObject *parent = nullptr);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    QDateTime value() const { return value_; }
    void setValue(const QDateTime &value);
    QString languageCode() const { return languageCode_; }
    void setLanguageCode(const QString &code);
    QString text() const { return text_; }
    QString errorText() const { return errorText_; }
    QString hint() const;

    // The user changed the text.
    Q_INVOKABLE void edit(const QString &text);
    // Enter: commits now; a focus loss in the same turn of the event loop commits nothing more.
    Q_INVOKABLE void submit();
    // Focus gained or lost; losing it commits what was typed.
    Q_INVOKABLE void setFocused(bool focused);

signals:
    void modeChanged();
    void valueChanged();
    void languageCodeChanged();
    void textChanged();
    void errorTextChanged();
    void hintChanged();
    // A commit that changed the moment: the new local date-time.
    void valueCommitted(const QDateTime &value);

private:
    QString effectiveLanguage() const;
    DateTimeFieldMode fieldMode() const;
    void commit();
    void showValue();
    void setText(const QString &text);
    void setErrorText(const QString &text);

    Mode mode_ = Mode::Date;
    QDateTime value_;
    QString languageCode_;
    QString text_;
    QString errorText_;
    bool focused_ = false;
    bool submitting_ = false;
    quint64 submitTurn_ = 0;
};
