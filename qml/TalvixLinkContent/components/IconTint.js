.pragma library

// Address of an icon drawn in one colour by the "tinted" image provider: only the
// icon's shape shows. Tinting at load draws on every scene graph back end.
function tintedSource(iconUrl, colour) {
    var url = String(iconUrl)
    if (url === "")
        return ""
    return "image://tinted/" + String(colour).substring(1) + "/" + url
}
