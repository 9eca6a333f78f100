.pragma library

// WCAG 2 relative luminance of a colour value (its r, g and b on a 0 to 1 scale).
function luminance(c) {
    const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
}

// Contrast ratio of two opaque colours, 1 to 21.
function ratio(a, b) {
    const la = luminance(a)
    const lb = luminance(b)
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

// The one of `light` and `dark` that reads better on `fill`: status fills are given
// colours, some too light for white text.
function inkOn(fill, light, dark) {
    return ratio(light, fill) >= ratio(dark, fill) ? light : dark
}
