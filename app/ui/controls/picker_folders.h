#pragma once

// Where the App's file pickers open: the user's Documents folder, or the home folder where there
// is none, never the directory the App happened to be started from.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The folder a picker opens in, from the Documents location and the home folder as given.
QString pickerFolderOf(const QString &documents, const QString &home);

class PickerFolders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit PickerFolders(QObject *parent = nullptr) : QObject(parent) {}
    // `FileDialog { currentFolder: PickerFolders.documents() }`.
    Q_INVOKABLE QUrl documents() const;
};
