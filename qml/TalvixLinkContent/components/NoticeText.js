.pragma library

// Text that comes from outside (a settings key, a file path, a unit's name) and
// that a notice or tip shows: bounded, so no single name can fill the panel. A
// run without blanks longer than kMaxRun keeps its start and its end around an
// ellipsis; the whole text ends with an ellipsis past kMaxChars. Cuts never split
// a surrogate pair, so an emoji is kept or left out whole.

const kMaxRun = 160
const kRunHead = 100
const kRunTail = 50
const kMaxChars = 4000
const kEllipsis = "\u2026"

function _isLowSurrogate(code) {
    return code >= 0xDC00 && code <= 0xDFFF
}

// The largest cut at or before `index` that does not fall inside a pair.
function _cutBefore(text, index) {
    return index > 0 && index < text.length && _isLowSurrogate(text.charCodeAt(index)) ? index - 1 : index
}

// The smallest cut at or after `index` that does not fall inside a pair.
function _cutAfter(text, index) {
    return index > 0 && index < text.length && _isLowSurrogate(text.charCodeAt(index)) ? index + 1 : index
}

function boundedRun(run) {
    if (run.length <= kMaxRun)
        return run
    const head = _cutBefore(run, kRunHead)
    const tail = _cutAfter(run, run.length - kRunTail)
    return run.slice(0, head) + kEllipsis + run.slice(tail)
}

function bounded(text) {
    if (text === undefined || text === null)
        return ""
    let s = String(text).replace(/\S+/g, boundedRun)
    if (s.length > kMaxChars)
        s = s.slice(0, _cutBefore(s, kMaxChars - 1)) + kEllipsis
    return s
}
