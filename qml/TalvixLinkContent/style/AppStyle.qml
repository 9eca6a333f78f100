pragma Singleton
import QtQuick
import TalvixLink

// Palette, fixed sizes, radii and font family of the whole user interface.
QtObject {
    readonly property color bgGradientStart: "#130f25"
    readonly property color bgGradientMid: "#251b42"
    readonly property color bgGradientEnd: "#3b2166"
    readonly property color glassBg: Qt.rgba(0, 0, 0, 0.3)
    readonly property color glassBorder: Qt.rgba(1, 1, 1, 0.08)
    readonly property color glassHighlight: Qt.rgba(1, 1, 1, 0.05)
    readonly property color textPrimary: "#f8fafc"
    readonly property color textSecondary: "#94a3b8"
    // Secondary text on a selected or hovered row or card, whose accent or white tint
    // lightens what lies behind it: 4.5:1 there, where textSecondary falls near 4:1.
    readonly property color textSecondaryOnTint: "#cbd5e1"
    // Hints in empty fields and dropdowns: the controls' own default is dark grey, unreadable here.
    readonly property color textPlaceholder: "#94a3b8"
    // States that are absent ("not installed"): apart from values, yet over 6:1 on a glass
    // panel at the window's lightest spot, so a small monospaced text still reads at 4.5:1.
    readonly property color textDimmed: "#a8a4c0"
    // Outline of an unchecked check box: 3:1 against the lightest surface a box sits on.
    readonly property color checkBoxOutline: "#857fa3"
    readonly property color accentColor: "#a855f7"
    readonly property color accentHover: "#c084fc"
    // White text needs 4.5:1 on what it sits on, which the accent itself (3.96:1) and its
    // lighter hover (2.64:1) miss: filled buttons, badges and pills use these deeper
    // shades of the same purple, lighter while hovered and darker while pressed.
    readonly property color accentFill: "#8b3ae6"
    readonly property color accentFillHover: "#9645ed"
    readonly property color accentFillPressed: "#7e22ce"
    // Accent text on the dark surfaces (selected options, "Open Settings", active states):
    // a lighter tint of the accent that keeps 4.5:1 on the window's lightest spot.
    readonly property color accentText: "#d0a8fd"
    // Error text (a failed transfer, a failed firmware update, a bridge error): a light red
    // that keeps 4.5:1 on every surface it is drawn on, the status bar and the lightest
    // spot of the window included, where the status reds read near 4:1.
    readonly property color errorText: "#fca5a5"
    // Red marks that are not text: dots, pills, borders, the fill of a destructive button.
    readonly property color errorColor: "#ef4444"
    // Translucent red behind a destructive button the pointer is over.
    readonly property color errorTint: Qt.rgba(0.94, 0.27, 0.27, 0.18)
    // Dark text for the light status pills (green, amber, red), where white reads below 4.5:1.
    readonly property color textOnLight: "#0f0a1e"
    // Text the unit will not hold as typed, and other cautions that are not failures.
    readonly property color cautionText: "#fbbf24"
    // Panel of every blocking notice and dialog pop-up: near-opaque, so cards behind
    // the scrim never show through the text.
    readonly property color dialogBg: Qt.rgba(0.08, 0.06, 0.15, 0.97)
    readonly property int sidebarWidth: 240
    readonly property int rightSidebarWidth: 300
    readonly property int statusHeight: 40
    readonly property int radiusLg: 24
    readonly property int radiusMd: 16
    readonly property int radiusSm: 8
    readonly property string fontFamily: "Outfit"
    // Monospaced values (serials, versions, ids, marker positions): the platform's own fixed
    // face, since the application ships no monospaced font.
    readonly property string monoFontFamily: typeof ViewFonts !== "undefined" ? ViewFonts.fixedFamily : "monospace"
}
