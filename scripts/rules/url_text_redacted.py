"""A URL or a network error text reaches a log line or the UI only through
UrlRedaction: signed URLs carry their signature in the query and user info, and
the network layer's error texts quote the request URL decoded."""
import re

import _common

NAME = "url-text-redacted"
SUMMARY = ("URLs and network error texts are written through UrlRedaction (forLog, withoutUrlSecrets, "
           "requestFailure) or ReplyGuard::failure, never as they are")

HOMES = ("src/logging/UrlRedaction.",)

# A URL turned into text: QUrl::toString, toDisplayString, toEncoded, url(),
# on anything named as a URL.
URL_TEXT = (r"([uU]rl\w*(\(\))?|\.url\(\))\s*(\.|->)\s*"
            r"(toString|toDisplayString|toEncoded|url|path|query|userInfo|password|fragment)\s*\(")
# A URL value streamed into a log line as it is.
URL_STREAMED = r"<<\s*(\w+(\.|->))*\w*[uU]rl\w*(\(\))?\s*(<<|;|\))"
# The network layer's error text of a reply or socket on a connection to a server.
REPLY_ERROR_TEXT = r"\b\w*([rR]eply|[nN]am|[mM]anager|[sS]sl\w*)\w*\s*(->|\.)\s*errorString\s*\("

ALLOWED = {
    "src/update/AppUpdaterDelegate.cpp":
        "hands the signed feed URL to the update framework, which fetches it; nothing is logged",
    "src/update/VerifiedDownloader.cpp":
        "reads the URL's path for the file name and the archive check, never for a text",
    "src/update/SignedUrlResolver.cpp":
        "reads the query item and the path of an asset URL to name the asset, never for a text",
    "src/app/ui/TintedSvgImageProvider.cpp":
        "icon URLs of the resource tree, no server's",
}

BYPASS_EXAMPLES = [
    ("src/update/Example.cpp",
     'void f(const QUrl& url) { qCWarning(lc) << "Download failed:" << url.toString(); }\n'),
    ("src/update/Example2.cpp",
     'void f(QNetworkReply* reply) { emit failed(reply->errorString()); }\n'),
    ("src/app/logging/Example3.cpp",
     'void f(const QUrl& signedUrl) { qCInfo(lc) << "Fetching" << signedUrl; }\n'),
    ("src/daw/Example4.cpp",
     'void f(QNetworkReply* r) { log(r->url().toDisplayString()); }\n'),
    ("src/update/Example5.cpp",
     'void f(const QUrl& m_downloadUrl) { text = m_downloadUrl.query(); }\n'),
]


def check(root):
    findings = []
    for pattern in (URL_TEXT, URL_STREAMED, REPLY_ERROR_TEXT):
        findings.extend(_common.scan(root, pattern, HOMES, ALLOWED))
    # One finding per line, whichever pattern found it.
    seen = set()
    unique = []
    for finding in findings:
        if finding.where in seen:
            continue
        seen.add(finding.where)
        unique.append(finding)
    return unique
