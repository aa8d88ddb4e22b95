#pragma once

// Helpers of the extraction tests: a scratch directory per test and files with given bytes.
#include "features/attachments/extraction/document_extractor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace rozi::test {

struct ExtractionFixture {
    QTemporaryDir temp;
    QString scratch = temp.path() + QStringLiteral("/extract-1");

    ExtractionFixture() { QDir().mkpath(scratch); }

    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("input")) {
        const QString path = temp.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    StagedDir dir() const {
        return StagedDir(scratch, [](const QString &path) { removeDirectoryTree(path); });
    }
    bool scratchExists() const { return QDir(scratch).exists(); }
};

// Every passage of every unit, in order, as the indexing queue asks for them.
inline QList<ExtractedPassage> drain(ExtractionSession &session, CancelToken &token, qint64 count) {
    QList<ExtractedPassage> out;
    for (qint64 i = 0; i < count; ++i) {
        for (int guard = 0; guard < 100000; ++guard) {
            UnitBatch batch = session.next(i, token);
            if (std::holds_alternative<UnitEnd>(batch)) break;
            if (const auto *p = std::get_if<PassageBatch>(&batch)) out += p->passages();
        }
    }
    return out;
}

inline std::string reasonOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const ExtractionException &e) {
        return attachmentFailureReasonName(e.reason()).toStdString() + (e.fatal() ? "/fatal" : "/unit");
    } catch (const ExtractionCancelled &) {
        return "cancelled";
    } catch (const std::out_of_range &) {
        return "range";
    } catch (const std::invalid_argument &e) {
        return std::string("invalid: ") + e.what();
    }
    return "ok";
}

}  // namespace rozi::test
