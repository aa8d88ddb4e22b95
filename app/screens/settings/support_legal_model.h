#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The help and legal category's actions and texts: the help centre in the app language, and the
// app's version and build number once the package information has been read.
class SupportLegalModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "App Version 0.1.0 (212)"; empty until the package information is read.
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
public:
    explicit SupportLegalModel(QObject *parent = nullptr);
    QString versionText() const { return versionText_; }
    Q_INVOKABLE void openHelpCenter();

signals:
    void versionTextChanged();

private:
    QString versionText_;
};
