/*
 * Loads a shared library the first time its factory is asked for and remembers the outcome, so
 * later requests return the same pointer, or null, without a second attempt.
 */
#include "runtime/platform_layer.h"

#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>

PlatformLayer::PlatformLayer(QString path, const char *factory) : path_(std::move(path)), factoryName_(factory) {}

QString PlatformLayer::besideProgram(const QString &fileName) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

QFunctionPointer PlatformLayer::factory() {
    if (tried_) return factory_;
    tried_ = true;
    library_.setFileName(path_);
    if (!library_.load()) {
        error_ = library_.errorString();
    } else if (!(factory_ = library_.resolve(factoryName_))) {
        error_ = QStringLiteral("%1 has no %2").arg(path_, QString::fromLatin1(factoryName_));
    }
    // Either failure above leaves factory_ null and error_ filled in.
    if (!factory_) logger().w(QStringLiteral("[PlatformLayer] A platform layer cannot be loaded: %1").arg(error_.left(500)));
    return factory_;
}
