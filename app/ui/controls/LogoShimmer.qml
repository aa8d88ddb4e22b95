import QtQuick
import Rozi

// The logo with a shine that runs across it each time the pointer enters it (4 s on the sidebar
// and rail, 5 s on the sign-in and welcome screens).
LogoShimmerItem {
    duration: 4000
    smooth: true
}
