#pragma once

// The multilingual pronunciation network: a three-layer transformer encoder with 8-bit weights
// that gives three output ids per input id, and the Unicode tables its file carries for the
// normalisation to form C.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The identity of the one network file this build accepts.
inline constexpr const char *kMultilingualSourceSha256 = "5f0c7be1c3a6b4a2d9e8f7061524334a5b6c7d8e9f00112233445566778899aa";

class CtcNetwork {
public:
    static constexpr qsizetype kMaxHeaderBytes = 1'000'000;
    static constexpr int kWidth = 128;

    // Checks the file; throws OrvaneFormatError with the messages of its rules, and with "Invalid
    // multilingual decomposition" for a decomposition table that loops or nests or grows past any
    // canonical one.
    explicit CtcNetwork(QByteArray bytes, QString expectedSourceSha256 = QString::fromLatin1(kMultilingualSourceSha256));

    // Per list, three output ids per input id. Throws OrvaneFormatError("Missing multilingual
    // tensor") when the file lacks a tensor the pass reads or has too few rows for an id or position.
    std::vector<std::vector<int>> predict(const std::vector<std::vector<int>> &idLists) const;
    QString nfc(const QString &text) const;

    // The nearest integer, ties to the even one.
    static double nearest(double x);

private:
    struct View {
        std::vector<int> shape;
        const float *data = nullptr;
        qint64 count = 0;
    };
    using Batch = std::vector<std::vector<float>>;
    const View &floats(const std::string &name) const;
    Batch linear(const Batch &x, int matrix, const std::string &bias) const;
    Batch norm(const Batch &x, const std::string &name) const;
    static Batch add(const Batch &a, const Batch &b);

    QByteArray bytes_;
    std::map<std::string, View> floats_;
    std::map<std::string, std::vector<qint32>> integers_;
    QHash<char32_t, std::vector<char32_t>> decomposition_;  // each code point's full decomposition
    QHash<char32_t, int> combining_;
    QHash<quint64, char32_t> composition_;
};

}  // namespace orvane
