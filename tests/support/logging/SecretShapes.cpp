#include "SecretShapes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace SecretShapes {

namespace {
constexpr qsizetype kTokenPieceLength = 4;
}

QList<Shape> all()
{
    const QString t = QLatin1String(kToken);
    const auto s
        = [&t](const char* text) { return QString::fromUtf8(text).replace(QLatin1String("TOK"), t); };
    return {
        { "query", s("Error transferring https://storage.example/fw.kfw?X-Goog-Signature=TOK - Forbidden") },
        { "no scheme", s("Error transferring //storage.example/p?x-goog-signature=TOK - Forbidden") },
        { "one slash after the scheme", s("fetch https:/storage.example/p?a=TOK failed") },
        { "no slash after the scheme", s("fetch https:storage.example/p?a=TOK failed") },
        { "escaped slashes of JSON", s("{\"url\":\"https:\\/\\/storage.example\\/p?a=TOK\"}") },
        { "escaped question mark", s("{\"url\":\"https://storage.example/p\\u003fa\\u003dTOK\"}") },
        { "encoded question mark", s("at https://storage.example/p%3Fa%3DTOK now") },
        { "wholly encoded URL", s("next=https%3A%2F%2Fstorage.example%2Fp%3Fa%3DTOK") },
        { "twice encoded URL", s("next=https%253A%252F%252Fstorage.example%252Fp%253Fa%253DTOK") },
        { "encoded hash before a fragment", s("at https://storage.example/p%23TOK now") },
        { "fragment", s("at https://storage.example/p#TOK now") },
        { "password holding a slash", s("at https://user:pa/ssTOK@storage.example/p now") },
        { "password holding an at", s("at https://user:p@ssTOK@storage.example/p now") },
        { "password holding both", s("at https://user:p@s/sTOK@storage.example/p now") },
        { "user info of a scheme-less URL", s("at //user:TOK@storage.example/p now") },
        { "scheme-less URL before a later one",
            s("from //storage.example/p?a=TOK to https://other.example/q") },
        { "line break inside ://", s("at https:\n//storage.example/p?a=TOK") },
        { "line break between the slashes", s("at https:/\n/storage.example/p?a=TOK") },
        { "blank before //", s("at https: //storage.example/p?a=TOK") },
        { "invisible character inside ://", s("at https:\u200B//storage.example/p?a=TOK") },
        { "header", s("X-Goog-Signature: TOK") },
        { "header in a reply dump", s("HTTP/1.1 403\r\nx-amz-security-token: TOK\r\nServer: s3") },
        { "parameters on their own", s("sig=TOK&se=2026-01-01") },
        { "token before a URL", s("token=TOK https://storage.example/p") },
        { "access token in JSON", s("{\"access_token\": \"TOK\", \"expires_in\": 3600}") },
        { "escaped JSON name", s("{\\\"password\\\":\\\"TOK\\\"}") },
        { "name in capitals", s("PASSWORD=TOK") },
        { "key", s("request refused: key=TOK") },
        { "credential", s("Credential: TOK") },
        { "authorization header", s("Authorization: Bearer TOK") },
        { "encoded name and separator", s("X%2DGoog%2DSignature%3DTOK") },
        { "value on the next line", s("X-Amz-Signature:\nTOK") },
        { "UNC path with a query", s("cannot open \\\\fileserver\\share\\fw.kfw?a=TOK") },
        { "full-width question mark", s("at https://storage.example/p\uFF1Fa=TOK") },
        { "encoded full-width question mark", s("at https://storage.example/p%EF%BC%9Fa=TOK") },
        { "full-width name", s("\uFF53\uFF49\uFF47=TOK") },
        { "HTML entity question mark", s("<a href=\"https://storage.example/p&#63;a=TOK\">") },
        { "query without a URL", s("GET /p?a=TOK HTTP/1.1") },
        { "encoded line break in a value", s("sig=abc%0ATOK") },
        { "a credential's name inside another's value, its own value on the next line",
            s("apikey\t:x {\"CLIENT_SECRET:\nTOK -") },
        { "a credential's name inside another's query value, its own value on the next line",
            s("GET /p?token=x%20\"password=\nTOK&n=1") },
        { "upper-case scheme, decoded blank in the path",
            s("Error transferring HTTPS://storage.example/Talvix Link 1.3.zip?X-Goog-Signature=TOK") },
        // A URL keeps its scheme, host and port: a key in the path goes with it.
        { "key in the path",
            s("Download failed: HTTP 403 for https://127.0.0.1/storage/AccountKey=TOK/fw.kfw") },
        { "redirect's path", s("Redirect to another host refused: https://o.example/p/AccountKey=TOK") },
        { "path parameter of the uploader's URL",
            s("Failed to upload: https://proxy.example/log;AccountKey=TOK") },
        { "bare path segment", s("at https://storage.example/TOK/fw.kfw now") },
        // Header forms.
        { "proxy authorization", s("Proxy-Authorization: Basic TOK==") },
        { "cookie", s("Cookie: theme=dark; sid=TOK") },
        { "set-cookie", s("HTTP/1.1 200\r\nSet-Cookie: sid=TOK; Path=/") },
        { "folded header", s("Authorization: Bearer\r\n TOK") },
        { "folded header, its own line", s("X-Goog-Credential:\r\n\tTOK\r\nServer: s3") },
        { "bearer token in free text", s("sent with Bearer TOK to the proxy") },
        { "basic token in free text", s("sent Basic dXNlcjpTOK= upstream") },
        { "bare JWT", s("reply eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiTOK.c2lnbmF0dXJl end") },
        // Connection strings.
        { "account key", s("DefaultEndpointsProtocol=https;AccountName=a;AccountKey=TOK;EndpointSuffix=x") },
        { "secret access key", s("aws_secret_access_key = TOK") },
        { "SecretAccessKey", s("{SecretAccessKey: TOK}") },
        { "private key", s("privatekey: TOK") },
        { "passphrase", s("passphrase=TOK") },
        // Debug prints of maps and variants, XML, bracketed names, tabs.
        { "variant map print", s("QVariantMap((\"Authorization\", QVariant(QString, \"Bearer TOK\")))") },
        { "map print", s("QMap((\"password\", \"TOK\")(\"user\", \"bob\"))") },
        { "XML element", s("<Error><Code>AccessDenied</Code><Signature>TOK</Signature></Error>") },
        { "XML element with attributes", s("<password type=\"text\">TOK</password>") },
        { "bearer token among an element's attributes", s("<key Bearer TOK>value</key>") },
        { "escaped bearer inside an element named in a tag", s("<x <key \\u0062earer  TOK>") },
        { "bracketed name", s("POST params[token]=TOK&x=1") },
        { "tab separator", s("token\tTOK") },
        // User info before any character, and without a scheme.
        { "user info before an exclamation mark", s("at https://u:TOK@host! now") },
        { "user info without a scheme", s("proxy admin:TOK@127.0.0.1:3128 refused") },
        { "encoded at without a scheme", s("proxy admin:TOK%40127.0.0.1:3128 refused") },
        // Decoding to a fixed point, marks and compatibility forms.
        { "five times encoded", s("next=https%2525252Fstorage.example%252525253Fa%252525253DTOK") },
        { "combining mark in the name", s("pass\u0301word=TOK") },
        { "variation selector in the name", s("to\uFE0Fken=TOK") },
        { "mathematical letters", s("\U0001D42D\U0001D428\U0001D424\U0001D41E\U0001D427=TOK") },
        { "encoded mathematical letters",
            s("%F0%9D%90%AD%F0%9D%90%A8%F0%9D%90%A4%F0%9D%90%9E%F0%9D%90%A7=TOK") },
    };
}

bool holdsToken(const QString& text)
{
    const QString token = QLatin1String(kToken);
    for (qsizetype i = 0; i + kTokenPieceLength <= token.size(); ++i) {
        if (text.contains(QStringView(token).sliced(i, kTokenPieceLength)))
            return true;
    }
    return false;
}

QList<NamedForm> forms()
{
    return { { "as it is", Form::AsIs }, { "percent-encoded", Form::Encoded },
        { "percent-encoded twice", Form::TwiceEncoded }, { "JSON-escaped", Form::JsonEscaped },
        { "JSON-escaped, slashes too", Form::JsonEscapedSlashes } };
}

QString written(const QString& value, Form form)
{
    switch (form) {
    case Form::AsIs:
        return value;
    case Form::Encoded:
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    case Form::TwiceEncoded:
        return QString::fromLatin1(
            QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(value))));
    case Form::JsonEscaped:
    case Form::JsonEscapedSlashes: {
        // ["…"] as a JSON writer makes it, without the brackets and quotes.
        QString json = QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact));
        json = json.mid(2, json.size() - 4);
        if (form == Form::JsonEscapedSlashes)
            json.replace(QLatin1String("/"), QLatin1String("\\/"));
        return json;
    }
    }
    return value;
}

QString findAnyForm(const QString& text, const QString& value)
{
    for (const NamedForm& f : forms()) {
        const QString needle = written(value, f.form);
        if (text.contains(needle, Qt::CaseInsensitive))
            return QStringLiteral("%1 (%2) in: %3").arg(needle, QLatin1String(f.name), text.left(2000));
    }
    return {};
}

QString floodingSignedUrl(const QString& tag, qsizetype chars)
{
    QString url = QStringLiteral("https://storage.example/b/");
    for (int i = 0; url.size() < chars - 32; ++i)
        url += QStringLiteral(";p=%1%2").arg(tag).arg(i, 6, 10, QLatin1Char('0'));
    return url + QStringLiteral("/fw.kfw");
}

} // namespace SecretShapes
