// Every symbol the views write in their texts can be drawn in the style's font
// family, with the fallbacks the font system offers: a symbol that no installed
// font has is drawn as an empty box.
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMap>
#include <QSet>
#include <QTest>

namespace {
// The family that initTestCase requires after loading the font files, and that symbolsHaveGlyphs
// measures with.
const char kStyleFamily[] = "Outfit";

QString contentFolder()
{
    // With the variable unset the path becomes /qml/TalvixLinkContent, so the font folder is
    // looked for at the file system root.
    return qEnvironmentVariable("TALVIX_TEST_SOURCE_DIR") + QStringLiteral("/qml/TalvixLinkContent");
}

// The code points outside ASCII that stand inside string literals of one QML or
// JavaScript file; comments are skipped and \uXXXX escapes decoded.
QSet<char32_t> literalSymbols(const QString& text)
{
    QSet<char32_t> symbols;
    // The literal is converted whole: toUcs4 joins a surrogate pair into one code point, which a
    // test of single QChars would see as two.
    const auto add = [&symbols](const QString& literal) {
        for (const char32_t code : literal.toUcs4()) {
            if (code > 0x7F)
                symbols.insert(code);
        }
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('/')) {
            while (i < n && text.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            QString literal;
            ++i;
            // Other kinds of quote inside the literal are plain text. The end of the line also
            // closes it, so an unpaired quote cannot swallow the rest of the file.
            while (i < n && text.at(i) != c && text.at(i) != QLatin1Char('\n')) {
                if (text.at(i) == QLatin1Char('\\') && i + 1 < n) {
                    // The four hex digits stand at i + 2 to i + 5, hence the bound. Two escapes in
                    // a row that form a surrogate pair are joined later in add.
                    if (text.at(i + 1) == QLatin1Char('u') && i + 5 < n) {
                        bool ok = false;
                        const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
                        if (ok) {
                            literal += QChar(char16_t(code));
                            i += 6;
                            continue;
                        }
                    }
                    // Any other escape keeps the character after the backslash: \" does not end
                    // the literal, and \n adds a plain n, which add drops as ASCII.
                    literal += text.at(i + 1);
                    i += 2;
                    continue;
                }
                literal += text.at(i);
                ++i;
            }
            ++i;
            add(literal);
        } else {
            ++i;
        }
    }
    return symbols;
}
} // namespace

class tst_ViewGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QDirIterator fonts(contentFolder() + QStringLiteral("/assets/fonts"), { QStringLiteral("*.ttf") });
        int loaded = 0;
        while (fonts.hasNext()) {
            if (QFontDatabase::addApplicationFont(fonts.next()) >= 0)
                ++loaded;
        }
        QVERIFY(loaded > 0);
        // QFont replaces an unknown family without an error, so the glyph test would otherwise
        // measure some other font.
        QVERIFY(QFontDatabase::families().contains(QLatin1String(kStyleFamily)));
    }

    // Makes one row for each symbol, in code point order, with the files that use it, so a failure
    // names both the symbol and where to look.
    void symbolsHaveGlyphs_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("files");
        QMap<char32_t, QStringList> where;
        QDirIterator views(contentFolder(), { QStringLiteral("*.qml"), QStringLiteral("*.js") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (views.hasNext()) {
            const QString path = views.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const char32_t code : literalSymbols(text))
                where[code] << path.mid(contentFolder().size() + 1);
        }
        QVERIFY(!where.isEmpty());
        for (auto it = where.cbegin(); it != where.cend(); ++it) {
            QTest::addRow("U+%04X %s", uint(it.key()), qPrintable(QString::fromUcs4(&it.key(), 1)))
                << uint(it.key()) << it.value().join(QLatin1String(", "));
        }
    }

    void symbolsHaveGlyphs()
    {
        QFETCH(uint, code);
        QFETCH(QString, files);
        const QFont font(QString::fromLatin1(kStyleFamily));
        const QFontMetrics metrics(font);
        // The code is padded to four hex digits: 0xB7 is reported as U+00b7.
        QVERIFY2(metrics.inFontUcs4(code),
            qPrintable(QStringLiteral("no font draws U+%1 (in %2)").arg(code, 4, 16, QLatin1Char('0')).arg(files)));
    }
};

QTEST_MAIN(tst_ViewGlyphs)
#include "tst_ViewGlyphs.moc"
