#pragma once

#include <QString>

// How the speech settings tell the user the outcome of what they did.
class SpeechSettingsToasts {
public:
    virtual ~SpeechSettingsToasts() = default;
    virtual void successToast(const QString &title, const QString &description) = 0;
    virtual void errorToast(const QString &title, const QString &description) = 0;
    virtual void warningToast(const QString &title, const QString &description) = 0;
    virtual void infoToast(const QString &title, const QString &description) = 0;
};
