#pragma once

// The App's Qt Quick Controls style "Rozi.Style" and what its controls read from C++: the colours
// of the theme in effect and the pointer rule.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

class QQuickItem;
#include <QVariantMap>

class RoziStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit RoziStyle(QObject *parent = nullptr);

    // The style name given to the controls: the URI of the style module.
    static QString name();
    // Makes the Rozi look the style of every standard control, and turns off Alt mnemonics. Must
    // run before the first QML engine imports QtQuick.Controls (the controls module resolves the
    // style once per process).
    static void apply();
    // Gives the programs the App starts the controls' style variable as the session had it, once
    // the controls have read the App's; false (nothing changed) while they have not loaded yet.
    static bool restoreEnvironment();

    // clickCursor() for QML: `cursorShape: RoziStyle.clickCursor(enabled)`.
    Q_INVOKABLE Qt::CursorShape clickCursor(bool enabled) const;
    // Scrolls each view around `item` (lists, scrolling bodies) just enough to show it whole, as
    // far as its content allows: a row or field the keyboard moved into is never left off screen.
    Q_INVOKABLE void revealInView(QQuickItem *item) const;
    // The colours of the light or dark theme by role, for the style's controls
    // ("primary", "switchThumbOff", "inputBorder", …).
    Q_INVOKABLE QVariantMap palette(bool dark) const;
};

// Per-button look of the style: `Button { ButtonStyle.outlined: true }` draws the outlined button
// (primary text and a 1.5-px primary border) instead of the elevated one.
class ButtonStyleAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool outlined READ outlined WRITE setOutlined NOTIFY outlinedChanged)
public:
    explicit ButtonStyleAttached(QObject *parent = nullptr) : QObject(parent) {}
    bool outlined() const { return outlined_; }
    void setOutlined(bool outlined);
signals:
    void outlinedChanged();

private:
    bool outlined_ = false;
};

class ButtonStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ButtonStyle only offers attached properties")
    QML_ATTACHED(ButtonStyleAttached)
public:
    static ButtonStyleAttached *qmlAttachedProperties(QObject *object);
};

// Per-field look of the style's text inputs: `TextField { InputStyle.label: qsTr("Name") }` gives the
// field a floating label. It sits inside the field in the label colour while the field is empty and
// unfocused, and floats onto the top edge, smaller, once the field has focus or text; it aligns to
// the start of the layout direction. `placeholderText` stays the plain hint in the hint colour: with
// a label it shows only while the label floats over an empty field.
class InputStyleAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
public:
    explicit InputStyleAttached(QObject *parent = nullptr) : QObject(parent) {}
    QString label() const { return label_; }
    void setLabel(const QString &label);
signals:
    void labelChanged();

private:
    QString label_;
};

class InputStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("InputStyle only offers attached properties")
    QML_ATTACHED(InputStyleAttached)
public:
    static InputStyleAttached *qmlAttachedProperties(QObject *object);
};
