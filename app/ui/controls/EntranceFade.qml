import QtQuick
import Rozi

// Fades and slides a whole view in when it is first shown (8 pixels, 180 ms).
FadeIn {
    delayMs: 0
    durationMs: 180
    offsetY: 8
}
