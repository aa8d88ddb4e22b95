#pragma once

#include <QByteArray>
#include <QImage>

// A picture as an 8-bit grayscale PNG written for speed: rows unfiltered, deflated at zlib's
// fastest level. A page rendered for text recognition is decoded again at once, so a larger file
// costs less than the encoder's search for a small one (several times the rendering itself).
// Empty when the picture is null or cannot be encoded.
QByteArray fastGrayPng(const QImage &picture);
