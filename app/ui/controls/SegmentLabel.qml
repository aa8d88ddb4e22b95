import QtQuick

// A one-line label scaled down to fit rather than cut.
Text {
    textFormat: Text.PlainText
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 6
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
