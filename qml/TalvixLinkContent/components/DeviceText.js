.pragma library

// How every view writes a unit's serial: a serial of decimal digits only shows as
// upper-case hexadecimal, at least 8 digits, never cut; anything else unchanged.
// The decimal text is converted digit by digit, so serials of any length stay
// exact (plain numbers lose digits above 2^53).

const kHexDigits = "0123456789ABCDEF"
const kMinHexDigits = 8
const kDigitsOnly = /^[0-9]+$/

function serialToHex(s) {
    if (s === undefined || s === null)
        return ""
    const text = String(s)
    if (text.length === 0)
        return ""
    if (!kDigitsOnly.test(text))
        return text
    let digits = []
    for (let i = 0; i < text.length; ++i)
        digits.push(text.charCodeAt(i) - 48)
    let hex = ""
    // Long division of the decimal digits by 16; each remainder is one hex digit.
    while (digits.length > 0) {
        let remainder = 0
        const quotient = []
        for (let j = 0; j < digits.length; ++j) {
            const current = remainder * 10 + digits[j]
            const q = Math.floor(current / 16)
            remainder = current % 16
            if (quotient.length > 0 || q > 0)
                quotient.push(q)
        }
        hex = kHexDigits.charAt(remainder) + hex
        digits = quotient
    }
    while (hex.length < kMinHexDigits)
        hex = "0" + hex
    return hex
}
