#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// A language model that can run on the device, as the catalogue describes it.
struct LocalLlmModel {
    QString name;
    QString provider;
    QString parameterCount;  // "2B", "500M", "7000000000", …
    double minRamGb = 0;
    double recommendedRamGb = 0;
    double minVramGb = 0;
    std::optional<double> iosMinRamGb;
    std::optional<double> iosRecommendedRamGb;
    QString quantization;
    int bitDepth = 4;
    int contextLength = 4096;
    QString useCase;
    QString releaseDate;

    // The stored form: fixed key order, the phone values only when set.
    nlohmann::ordered_json toJson() const;
};
