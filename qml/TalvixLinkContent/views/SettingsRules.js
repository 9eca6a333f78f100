.pragma library

// Decisions of the settings page.

// The maker's addresses, fixed with the build.
const kWebsiteUrl = "https://www.talvixcontrollers.com/"
const kSupportUrl = "https://www.talvixcontrollers.com/pages/support"

const kStyleBlock = /<style[\s\S]*?<\/style>/gi
const kLinkStyle = "<style>a { color: #a855f7; }</style>"
const kOpenableLink = /^(https?:|mailto:)/i

// The licence page without its own layout and colours: every style block becomes
// the one that keeps links in the accent purple.
function rewriteLicence(html) {
    return String(html).replace(kStyleBlock, kLinkStyle)
}

// Only web and mail addresses leave the application; anything else a page could
// carry (file:, javascript:, custom schemes) is not handed to the desktop.
function isOpenableLink(link) {
    return kOpenableLink.test(String(link))
}
