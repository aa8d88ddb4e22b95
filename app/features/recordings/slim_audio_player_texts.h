#pragma once

// The compact audio player's texts: its time ("01:05", "00:05 / 01:05", "1:02:05"), the recording's
// size in the delete dialog ("1.0 MB", "1024 KB") and the message of a recording that will not load.

#include <QString>

#include <chrono>

// Minutes and seconds padded to two digits below an hour; hours unpadded from one hour on.
QString formatPlayerDuration(std::chrono::microseconds value);
// The duration alone while the position is under one second, else "position / duration".
QString playerTimeText(std::chrono::microseconds position, std::chrono::microseconds duration);
// Whole mebibytes with one decimal and " MB", else kibibytes without decimals and " KB".
QString audioFileSizeText(qint64 bytes);
// The detail after "Failed to load audio: " for a load failure's text.
QString playerLoadErrorDetail(const QString &error);
// "Failed to load audio: " and the detail.
QString playerLoadErrorText(const QString &error);
