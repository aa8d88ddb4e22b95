#pragma once

// Saved session documents as a user's own tools see them: a save that writes into a temporary
// folder (as the dialog's chosen file would be), the output of a checking program (unzip, xmllint,
// pdfinfo, pdffonts, pdftotext), which must succeed, and texts expected in order.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/files/file_delivery_service.h"

namespace rozi::test {

struct FolderSave {
    std::shared_ptr<QTemporaryDir> dir = std::make_shared<QTemporaryDir>();
    std::shared_ptr<std::vector<SaveRequest>> requests = std::make_shared<std::vector<SaveRequest>>();

    SaveFunction function() const {
        return [dir = dir, requests = requests](SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            requests->push_back(request);
            const QString path = dir->filePath(request.fileName);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(request.bytes);
            return [](QString saved) -> QCoro::Task<std::optional<QString>> { co_return saved; }(path);
        };
    }
};

inline QString checkingTool(const QString &program, const QStringList &arguments) {
    const QString path = QStandardPaths::findExecutable(program);
    EXPECT_FALSE(path.isEmpty()) << program.toStdString() << " is not installed";
    if (path.isEmpty()) return {};
    QProcess process;
    process.start(path, arguments);
    EXPECT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline void expectInOrder(const QString &text, const QStringList &inOrder) {
    qsizetype at = 0;
    for (const QString &expected : inOrder) {
        const qsizetype found = text.indexOf(expected, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << expected.toStdString() << "\n" << text.toStdString();
        at = found + expected.size();
    }
}

}  // namespace rozi::test
