pragma Singleton
import QtQuick

// Widths of the modal frame: small 400, medium 560, large 760.
QtObject {
    readonly property int small: 0
    readonly property int medium: 1
    readonly property int large: 2
    function maxWidth(size) { return size === large ? 760 : (size === medium ? 560 : 400) }
}
