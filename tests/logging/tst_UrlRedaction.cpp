/*
 * Pins down what is left of a text once URLs and credentials are taken out of it for a log. One
 * table gives exact expected results for withoutUrlSecrets, so it fixes which harmless words stay
 * as well as what goes. Another runs a shared list of shapes and asks only that the token be gone.
 * The remaining tests cover the short form of a URL, the message for a failed request and the
 * length limit on long input. Nothing is registered beforehand: the rules have only the text or
 * URL they are given.
 */
#include "logging/UrlRedaction.h"
#include "support/logging/SecretShapes.h"

#include <QTest>

class tst_UrlRedaction : public QObject
{
    Q_OBJECT

private slots:
    void urlsInTextKeepSchemeHostAndPort_data();
    void urlsInTextKeepSchemeHostAndPort();
    void noShapeKeepsItsToken_data();
    void noShapeKeepsItsToken();
    void aUrlForLogKeepsSchemeHostAndPort();
    void aRequestFailureQuotesNoQuery();
    void aTextPastTheBoundComesOutBounded_data();
    void aTextPastTheBoundComesOutBounded();
};

void tst_UrlRedaction::urlsInTextKeepSchemeHostAndPort_data()
{
    // Comparing the whole text catches both a secret that stays and a cut that goes too far. In
    // the URL rows scheme, host and port stay, the path goes up to the first blank or similar
    // character, and a query or fragment takes everything after it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("network layer's HTTP error")
        << QStringLiteral(
               "Error transferring https://storage.example.com/firmware/k.kfw?X-Goog-Signature=ab12"
               "&X-Goog-Expires=900 - server replied: Forbidden")
        << QStringLiteral("Error transferring https://storage.example.com");
    // Where a quoted query ends cannot be told: the rest of the text goes with it.
    QTest::newRow("port kept, fragment and user info cut")
        << QStringLiteral("see http://user:pw@127.0.0.1:8443/a/b#token=1 now")
        << QStringLiteral("see http://127.0.0.1:8443");
    // The first URL has a query, so its cut runs to the end and takes the second URL with it.
    QTest::newRow("two URLs, quoted")
        << QStringLiteral("from \"https://a.example/x?s=1\" to 'https://b.example?s=2'")
        << QStringLiteral("from \"https://a.example");
    // Without a query, /x ends at the blank and reading goes on. The second URL is then cut at its
    // own query, which takes the closing words too.
    QTest::newRow("two URLs, the first without query")
        << QStringLiteral("from https://a.example/x to https://b.example/y?s=2 - done")
        << QStringLiteral("from https://a.example to https://b.example");
    // A quoted URL decoded: %20 as a blank, %3B as ";", %22 as a quote, before the signature.
    QTest::newRow("decoded blank") << QStringLiteral(
        "Error transferring https://s.example/fw.kfw?response-content-disposition="
        "attachment; filename=fw.kfw&X-Goog-Signature=5ec7e7 - server replied: Forbidden")
                                   << QStringLiteral("Error transferring https://s.example");
    QTest::newRow("decoded quote") << QStringLiteral(
        "Error transferring https://s.example/fw.kfw?d=attachment;filename=\"fw.kfw\""
        "&X-Goog-Signature=5ec7e7 - server replied: Forbidden")
                                   << QStringLiteral("Error transferring https://s.example");
    // The signature follows both a blank and a late ?, so the cut has to start at the # already.
    QTest::newRow("blank in the fragment")
        << QStringLiteral("at https://s.example/fw.kfw#part two?X-Goog-Signature=5ec7e7")
        << QStringLiteral("at https://s.example");
    // A line break does not end a query, although it does end the value of a header line in the
    // rows further down.
    QTest::newRow("line break in the query")
        << QStringLiteral("at https://s.example/fw.kfw?a=b\n&X-Goog-Signature=5ec7e7")
        << QStringLiteral("at https://s.example");
    // Qt's own texts quote a URL with its path decoded: the path goes as far as
    // it can be told, and whatever follows it, the query after it.
    const struct
    {
        const char* name;
        const char* inPath;
    } pathCharacters[] = { { "blank", " " }, { "quote", "\"" }, { "apostrophe", "'" },
        { "angle bracket", "<" }, { "closing angle bracket", ">" }, { "tab", "\t" }, { "line break", "\n" },
        { "carriage return", "\r" } };
    // Each character gets two rows, one where a query follows the path and one where a fragment
    // does, as either must start the cut to the end.
    for (const auto& row : pathCharacters) {
        const QString path
            = QStringLiteral("/storage/Talvix%1Link 1.3.zip/403").arg(QLatin1String(row.inPath));
        // What has to remain of the path. With a blank, /storage/Talvix goes as the part that can
        // be told to be path, " Link 1.3.zip/403" stays as ordinary text, and the cut starts again
        // at the ? or #.
        const QString rest = QStringLiteral("%1Link 1.3.zip/403").arg(QLatin1String(row.inPath));
        QTest::addRow("decoded path holds a %s", row.name)
            << QStringLiteral("Error transferring https://127.0.0.1:4443%1?X-Goog-Signature=5ec7e7"
                              "&X-Goog-Expires=900 - server replied: Forbidden")
                   .arg(path)
            << QStringLiteral("Error transferring https://127.0.0.1:4443%1").arg(rest);
        QTest::addRow("decoded path holds a %s, then a fragment", row.name)
            << QStringLiteral("at https://s.example%1#X-Goog-Signature=5ec7e7").arg(path)
            << QStringLiteral("at https://s.example%1").arg(rest);
    }
    // User info is cut up to the @ even across blanks, while the path ends at its first blank: /fw
    // goes and 1.kfw stays.
    QTest::newRow("blank in the user info") << QStringLiteral("at https://us er:p w@s.example/fw 1.kfw now")
                                            << QStringLiteral("at https://s.example 1.kfw now");
    // The @ belongs to the second URL. Looking for it from the first one without stopping would
    // swallow a.example and the words between.
    QTest::newRow("user info of a second URL")
        << QStringLiteral("from https://a.example/x to https://u:pw@b.example/y")
        << QStringLiteral("from https://a.example to https://b.example");
    QTest::newRow("user info without a path")
        << QStringLiteral("at https://u:pw@s.example") << QStringLiteral("at https://s.example");
    // The scheme is recognised in either case but left as it was written.
    QTest::newRow("upper-case scheme") << QStringLiteral("at HTTPS://s.example/a b?X-Goog-Signature=1")
                                       << QStringLiteral("at HTTPS://s.example b");
    // Taking the @ for the end of user info would report q as the host instead of a.example.
    QTest::newRow("an @ in the path is no user info")
        << QStringLiteral("https://a.example/p@q?s=1 u@host") << QStringLiteral("https://a.example");
    QTest::newRow("a mail address is no user info")
        << QStringLiteral("sent to bob@example.com") << QStringLiteral("sent to bob@example.com");
    // A question mark in plain text must not start a cut; that takes a URL before it.
    QTest::newRow("no URL") << QStringLiteral("Host a.example not found?")
                            << QStringLiteral("Host a.example not found?");
    // A credential goes by its name wherever it stands; the rest of the text stays.
    QTest::newRow("header") << QStringLiteral("X-Goog-Signature: 5ec7e7")
                            << QStringLiteral("X-Goog-Signature: <redacted>");
    // Outside a URL just the value goes, here up to the &, so the parameter after it stays
    // readable.
    QTest::newRow("parameters on their own")
        << QStringLiteral("sig=5ec7e7&se=2026-01-01") << QStringLiteral("sig=<redacted>&se=2026-01-01");
    QTest::newRow("header line among others")
        << QStringLiteral("x-amz-security-token: 5ec7e7\r\nServer: s3")
        << QStringLiteral("x-amz-security-token: <redacted>\r\nServer: s3");
    // Unlike the row with p@q, a colon and password come before the slash here, so the @ does end
    // the user info and the host is s.example.
    QTest::newRow("password holding a slash") << QStringLiteral("at https://u:p/w@s.example/fw.kfw now")
                                              << QStringLiteral("at https://s.example now");
    // The encoded separators have to be recognised as they stand, and what is kept stays encoded.
    QTest::newRow("wholly encoded URL") << QStringLiteral("next=https%3A%2F%2Fs.example%2Fp%3Fa%3D1")
                                        << QStringLiteral("next=https%3A%2F%2Fs.example");
    // Words that merely end like a credential's name, and a port, are no credential.
    QTest::newRow("not a credential") << QStringLiteral("monkey=3 hotkey: F1 at https://s.example:8443/p")
                                      << QStringLiteral("monkey=3 hotkey: F1 at https://s.example:8443");
    QTest::newRow("a scheme word is no credential")
        << QStringLiteral("Basic mode, bearer of news, session: 4, pass: 2")
        << QStringLiteral("Basic mode, bearer of news, session: 4, pass: 2");
    // The indented line continues the Authorization header, so it goes with the value, while the
    // headers around it stay.
    QTest::newRow("a credential's value, the rest kept")
        << QStringLiteral("Cookie: sid=abc1\nServer: s3\nAuthorization: Bearer x\n folded\nDate: today")
        << QStringLiteral("Cookie: <redacted>\nServer: s3\nAuthorization: <redacted>\nDate: today");
    // The words "file: /" look much like the start of a file URL, yet this is a plain message and
    // its path must stay whole.
    QTest::newRow("a local path after a colon")
        << QStringLiteral("Firmware path is not a regular file: /Users/me/Talvix Controllers/fw.kfw")
        << QStringLiteral("Firmware path is not a regular file: /Users/me/Talvix Controllers/fw.kfw");
    // A name and password before the @ are enough without a scheme. The mail address above has no
    // password and is left alone.
    QTest::newRow("user info without a scheme") << QStringLiteral("via admin:pw@127.0.0.1:3128 refused")
                                                << QStringLiteral("via 127.0.0.1:3128 refused");
    QTest::newRow("empty") << QString() << QString();
}

void tst_UrlRedaction::urlsInTextKeepSchemeHostAndPort()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(UrlRedaction::withoutUrlSecrets(text), expected);
}

// However a signed URL or a credential is written (escaped, encoded, split,
// without its scheme), its token goes.
void tst_UrlRedaction::noShapeKeepsItsToken_data()
{
    QTest::addColumn<QString>("text");
    // Rows come from the shared support list, so a shape added there is tested here as well.
    for (const SecretShapes::Shape& shape : SecretShapes::all())
        QTest::newRow(shape.name) << shape.text;
}

void tst_UrlRedaction::noShapeKeepsItsToken()
{
    QFETCH(QString, text);
    // Makes sure the token can be found before redaction; otherwise the check after it would pass
    // without proving anything.
    QVERIFY(SecretShapes::holdsToken(text));
    const QString redacted = UrlRedaction::withoutUrlSecrets(text);
    QVERIFY2(!SecretShapes::holdsToken(redacted), qPrintable(redacted));
}

void tst_UrlRedaction::aUrlForLogKeepsSchemeHostAndPort()
{
    QCOMPARE(UrlRedaction::forLog(QUrl(QStringLiteral("https://u:p@h.example:444/a%20b?sig=1#f"))),
        QStringLiteral("https://h.example:444"));
}

void tst_UrlRedaction::aRequestFailureQuotesNoQuery()
{
    // The query holds an encoded semicolon, blank and quotes. Printed decoded, they could look
    // like the end of the URL with the signature still to come.
    const QUrl signedUrl(QStringLiteral(
        "https://s.example/fw.kfw?response-content-disposition=attachment%3B%20filename%3D%22fw.kfw%22"
        "&X-Goog-Signature=5ec7e7#part%20two"));
    QCOMPARE(UrlRedaction::requestFailure(403, QStringLiteral("ContentAccessDenied"), signedUrl),
        QStringLiteral("HTTP 403 (ContentAccessDenied) for https://s.example"));
    // A status of 0 stands for a request that got no HTTP answer, so the message starts with the
    // error's name and has no "HTTP 0".
    QCOMPARE(UrlRedaction::requestFailure(0, QStringLiteral("ConnectionRefusedError"), signedUrl),
        QStringLiteral("ConnectionRefusedError for https://s.example"));
}

// Whatever a peer or a child sends, what reaches a line is at most the bound
// and a short note; the note says how much was left out when no rule took it.
void tst_UrlRedaction::aTextPastTheBoundComesOutBounded_data()
{
    // When noteShown is false, a redaction rule may take the overlong part itself, so only the
    // length is checked and not the note.
    QTest::addColumn<QString>("piece");
    QTest::addColumn<bool>("noteShown");
    QTest::newRow("plain") << QStringLiteral("x") << true;
    QTest::newRow("words and lines") << QStringLiteral("a line of words\n") << true;
    // The piece is three UTF-16 units, a surrogate pair and an a. A cut at a fixed index splits a
    // pair when that index leaves a remainder of 1 on division by 3.
    QTest::newRow("a surrogate pair across the bound") << QStringLiteral("\U0001D41Aa") << true;
    // From here on the pieces imitate the start of something the rules look for, repeated without
    // end, so the rules themselves face the long input.
    QTest::newRow("key:") << QStringLiteral("key:") << false;
    QTest::newRow("https:") << QStringLiteral("https:") << false;
    QTest::newRow("escapes of escapes") << QStringLiteral("%25") << false;
    QTest::newRow("user info everywhere") << QStringLiteral("a:b@c ") << false;
    QTest::newRow("XML element") << QStringLiteral("<password a=\"") << false;
}

void tst_UrlRedaction::aTextPastTheBoundComesOutBounded()
{
    QFETCH(QString, piece);
    QFETCH(bool, noteShown);
    // Whole pieces up to 1024 * 1024 characters: "key:" is repeated 262144 times, while the
    // three-unit piece gives 349525 repeats and one unit less.
    const QString text = piece.repeated(int(1024 * 1024 / piece.size()));
    const qsizetype kNote = 64;
    // The input for forLines loses its line breaks so that it is one line longer than the bound.
    // For the row of words that removes one character in sixteen, which still leaves well over
    // twice the bound from three times its length.
    for (const QString& out : { UrlRedaction::forText(text), UrlRedaction::withoutUrlSecrets(text),
             UrlRedaction::forLines(text.left(UrlRedaction::kMaxTextChars * 3).remove(QLatin1Char('\n'))) }) {
        QVERIFY2(out.size() <= UrlRedaction::kMaxTextChars + kNote, qPrintable(QString::number(out.size())));
        if (noteShown) {
            QVERIFY2(out.endsWith(QLatin1String(" more characters not shown)")), qPrintable(out.right(80)));
            // The character before the note is the last one kept. A high surrogate there would
            // mean that the cut went through a pair and left half a character in the log.
            QVERIFY(!out.at(out.indexOf(QStringLiteral("… (")) - 1).isHighSurrogate());
        }
    }
}

QTEST_GUILESS_MAIN(tst_UrlRedaction)
#include "tst_UrlRedaction.moc"
