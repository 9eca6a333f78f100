.pragma library

// A count with its noun: "1 Setlist", "2 Setlists", "0 Setlists". `plural` is given
// only where adding "s" to `singular` is wrong.
function countText(count, singular, plural) {
    return count + " " + (Number(count) === 1 ? singular : (plural !== undefined ? plural : singular + "s"))
}
