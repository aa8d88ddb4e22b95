#pragma once

// French, Spanish and Hindi sentences to phonemes: the text cleaned, numbers read with each
// language's rules, words looked up in per-language lexicons (context first) and the rest
// predicted together by the multilingual network.
#include "features/read_aloud/orvane_ctc_network.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

class OrvaneMultilingualG2p {
public:
    // One word to predict: its language, the context characters around it and its text.
    struct Request {
        QString language;
        QString before;
        QString word;
        QString after;
    };

    // The network's errors come first; then OrvaneFormatError("Invalid Orvane multilingual
    // vocabulary") for a vocabulary of the wrong size or without a required symbol.
    OrvaneMultilingualG2p(QByteArray networkBytes, nlohmann::ordered_json config,
                          QString expectedSourceSha256 = QString::fromLatin1(kMultilingualSourceSha256));

    QString normalize(const QString &text) const { return network_.nfc(text); }
    // Throws OrvaneArgumentError("language"), OrvaneFormatError, OrvaneStateError("Speech request
    // cancelled") and OrvaneTypeError for a data file without what the language needs.
    QString phonemize(const QString &sentence, const QString &language, const std::function<bool()> &isCancelled) const;
    std::vector<QString> predict(const std::vector<Request> &requests) const;
    QString number(quint64 n, const QString &language, const QString &before = QStringLiteral("#")) const;

private:
    std::vector<QString> read(quint64 n, const QString &language, bool top) const;
    QString table(const QString &language, const QString &key) const;
    int symbol(const QString &s) const;

    nlohmann::ordered_json config_;
    CtcNetwork network_;
    QHash<QString, int> inputIds_;
    std::vector<QString> outputs_;
};

}  // namespace orvane
