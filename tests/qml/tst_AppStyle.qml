import QtQuick
import QtTest
import TalvixLink as Module
import "qrc:/TalvixLink/TalvixLinkContent/style" as StyleFolder

TestCase {
    name: "AppStyle"

    function test_values_data() {
        return [
            { tag: "bgGradientStart", value: "#130f25" },
            { tag: "bgGradientMid", value: "#251b42" },
            { tag: "bgGradientEnd", value: "#3b2166" },
            { tag: "glassBg", value: Qt.rgba(0, 0, 0, 0.3) },
            { tag: "glassBorder", value: Qt.rgba(1, 1, 1, 0.08) },
            { tag: "glassHighlight", value: Qt.rgba(1, 1, 1, 0.05) },
            { tag: "textPrimary", value: "#f8fafc" },
            { tag: "textSecondary", value: "#94a3b8" },
            { tag: "textPlaceholder", value: "#94a3b8" },
            { tag: "textDimmed", value: "#a8a4c0" },
            { tag: "checkBoxOutline", value: "#857fa3" },
            { tag: "accentColor", value: "#a855f7" },
            { tag: "accentHover", value: "#c084fc" },
            { tag: "accentFill", value: "#8b3ae6" },
            { tag: "accentFillHover", value: "#9645ed" },
            { tag: "accentFillPressed", value: "#7e22ce" },
            { tag: "accentText", value: "#d0a8fd" },
            { tag: "textOnLight", value: "#0f0a1e" },
            { tag: "dialogBg", value: Qt.rgba(0.08, 0.06, 0.15, 0.97) },
            { tag: "sidebarWidth", value: 240 },
            { tag: "rightSidebarWidth", value: 300 },
            { tag: "statusHeight", value: 40 },
            { tag: "radiusLg", value: 24 },
            { tag: "radiusMd", value: 16 },
            { tag: "radiusSm", value: 8 },
            { tag: "fontFamily", value: "Outfit" }
        ]
    }

    function test_values(data) {
        const actual = StyleFolder.AppStyle[data.tag]
        if (typeof data.value === "number" || typeof data.value === "string" && !data.value.startsWith("#"))
            compare(actual, data.value)
        else
            verify(Qt.colorEqual(actual, data.value), data.tag + " is " + actual)
    }

    function test_folderAndModuleReachOneInstance() {
        verify(StyleFolder.AppStyle === Module.AppStyle)
    }
}
