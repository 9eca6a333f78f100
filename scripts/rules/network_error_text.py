"""A network error text reaches a log line or the UI only through UrlRedaction
or ReplyGuard: Qt's texts of a reply or a socket quote the request URL, decoded,
with its signature. The linker cannot tell these from a file's error text (one
QIODevice::errorString for all), so this knows the project's network objects:
names declared in the file or its header with a network type, and names that
say what they hold (reply, socket, tcp, udp, ssl, nam)."""
import re

import scanner

NAME = "network-error-text"
SUMMARY = ("a reply's or socket's errorString() is written through UrlRedaction (requestFailure, "
           "withoutUrlSecrets) or ReplyGuard::failure, never as it is")
HOMES = ("src/logging/UrlRedaction.", "src/network/ReplyGuard.")
UNDER = ("src",)

NETWORK_TYPES = ("QNetworkReply", "QAbstractSocket", "QTcpSocket", "QUdpSocket", "QSslSocket", "QLocalSocket",
                 "QWebSocket", "QNetworkAccessManager", "QTcpServer", "QSslServer", "QLocalServer", "QDtls")
DECLARED = re.compile(r"\b(?:%s)\b(?: const)?(?: \*| &)* (\w+)\b" % "|".join(NETWORK_TYPES))
NAMED = r"\w*(?:[rR]eply|[sS]ocket|[tT]cp|[uU]dp|[sS]sl|[nN]am\b|NAM)\w*"
CALL = r"\b(%s)(?: \( \))? (?:\.|->) errorString \("

BYPASS_EXAMPLES = [
    ("src/update/Example.cpp", 'void f(QNetworkReply* reply) { emit failed(reply->errorString()); }\n'),
    ("src/osc/Example.cpp", 'void f(QTcpSocket* socket)\n{\n    qCWarning(lc) << socket\n        ->errorString();\n}\n'),
    ("src/bridge/Example.cpp", 'void f(QAbstractSocket* peer) { log(peer->errorString()); }\n'),
    ("src/daw/Example.cpp", 'void f() { log(m_manager.reply()->errorString()); }\n'),
]

CLEAN_EXAMPLES = [
    ("src/app/settings/File.cpp", "void f(QFile& file) { log(file.errorString()); }\n"),
    ("src/daw/Child.cpp", "void f(QProcess* process) { log(process->errorString()); }\n"),
    ("src/update/Routed.cpp",
     "void f(QNetworkReply* reply) { log(UrlRedaction::requestFailure(status, name, reply->url())); }\n"),
]


def find(code):
    names = set(DECLARED.findall(code.text))
    header = code.path.with_suffix(".h")
    if header != code.path and header.is_file():
        names |= set(DECLARED.findall(scanner.code(header).text))
    alternatives = [NAMED] + [re.escape(n) for n in sorted(names)]
    return code.find(CALL % "|".join(alternatives))
