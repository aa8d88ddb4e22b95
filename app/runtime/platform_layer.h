#pragma once

#include <QLibrary>
#include <QString>

#include <memory>
#include <type_traits>
#include <utility>

// A platform layer built as a library of its own beside the program (its system libraries are
// many, and a process that never uses the layer should not load them at start): opened on its
// first use and kept for the process. A layer that cannot be loaded is reported once and stays
// unavailable; the caller answers as it does for a missing system service. Main thread only.
class PlatformLayer {
public:
    // The library at `path` (see besideProgram); `factory` the name of its exported function that
    // makes the layer's object.
    PlatformLayer(QString path, const char *factory);
    PlatformLayer(const PlatformLayer &) = delete;
    PlatformLayer &operator=(const PlatformLayer &) = delete;

    // A new object of the layer (owned by the caller) made from `arguments`, loading the library
    // first; null when the library or its factory is missing, or the factory made nothing.
    // `Factory` is the function type the layer exports.
    template <typename Factory, typename... Arguments>
    auto create(Arguments &&...arguments) -> std::unique_ptr<std::remove_pointer_t<std::invoke_result_t<Factory *, Arguments...>>> {
        using Made = std::remove_pointer_t<std::invoke_result_t<Factory *, Arguments...>>;
        auto *make = reinterpret_cast<Factory *>(factory());
        return std::unique_ptr<Made>(make ? make(std::forward<Arguments>(arguments)...) : nullptr);
    }

    // Why the layer is unavailable (empty while it is not known to be).
    QString error() const { return error_; }
    QString path() const { return path_; }

    // The path of a library beside the running program ("librozi_calendar_layer.so"), in the build
    // tree as where the program is installed.
    static QString besideProgram(const QString &fileName);

private:
    QFunctionPointer factory();

    QString path_;
    const char *factoryName_;
    QLibrary library_;
    QFunctionPointer factory_ = nullptr;
    bool tried_ = false;
    QString error_;
};
