#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// What the language screens need of the rest of the App: the device's region, the app language
// chosen earlier and the store of a choice. The shell implements it.
namespace language_ports {

class LanguageSources {
public:
    virtual ~LanguageSources() = default;
    // The region the device region service reports, when known.
    virtual std::optional<QString> deviceRegion() = 0;
    // The app language chosen earlier (the meeting screen's suggestion), when known.
    virtual std::optional<QString> chosenAppLanguage() = 0;
    // Stores the choice of `mode` ("app" or "meeting"); failures reach the screen.
    virtual QCoro::Task<void> store(QString mode, QString code) = 0;
};

}  // namespace language_ports
