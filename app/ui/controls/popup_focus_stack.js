.pragma library
// The focus returns of the popups open now, newest last, shared by every popup of the engine: a
// popup opened from inside another finds there what opened the other.

var open = []

function has(entry) {
    return open.indexOf(entry) >= 0
}

function add(entry) {
    if (!has(entry)) open.push(entry)
}

function remove(entry) {
    const at = open.indexOf(entry)
    if (at >= 0) open.splice(at, 1)
}

// The newest open popup whose frame (header, content, footer) holds `item`, or null.
function holderOf(item) {
    for (let i = open.length - 1; i >= 0; --i) {
        const popup = open[i] ? open[i].popup : null
        const frame = popup && popup.contentItem ? popup.contentItem.parent : null
        if (frame && within(item, frame)) return open[i]
    }
    return null
}

// The newest popup of `window` sliding away (Qt takes the keyboard out of it as its exit starts),
// other than `self`, or null.
function closing(window, self) {
    for (let i = open.length - 1; i >= 0; --i) {
        const entry = open[i]
        if (entry && entry !== self && entry.hiding && entry.popup && entry.popup.visible && entry.window === window)
            return entry
    }
    return null
}

function within(item, frame) {
    for (let at = item; at; at = at.parent)
        if (at === frame) return true
    return false
}
