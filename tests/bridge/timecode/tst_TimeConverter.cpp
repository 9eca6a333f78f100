/*
 * Checks the conversions between samples, seconds, timecode labels, text and bar|beat|tick
 * positions. Most tests pair a table of rows with a body that runs each row through one
 * conversion, while two wider ones go there and back over every frame rate, one of them from
 * seeded random positions. Two rules run through the expected values: apart from a one-sample
 * allowance in positionToComponents, an instant belongs to the frame already begun, and drop-frame
 * counting skips labels, not frames. Expected warnings are registered before the call that logs
 * them.
 */
#include "bridge/timecode/TimeConverter.h"

#include <QRegularExpression>
#include <QtTest>

using TC = TimeConverter;

// Sample, second, SMPTE and text conversions over the frame rates.
class tst_TimeConverter : public QObject
{
    Q_OBJECT
private slots:
    void secondsToSamples_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<qint64>("samples");
        // A rate of 3 makes an exact half: 0.5 * 3 = 1.5 gives 2, and the next row's -1.5 gives
        // -2.
        QTest::newRow("half rounds away from zero") << 0.5 << 3 << qint64(2);
        QTest::newRow("negative half rounds away from zero") << -0.5 << 3 << qint64(-2);
        QTest::newRow("one second at 48k") << 1.0 << 48000 << qint64(48000);
        QTest::newRow("invalid rate") << 1.0 << 0 << qint64(0);
    }
    void secondsToSamples()
    {
        QFETCH(double, seconds);
        QFETCH(int, sampleRate);
        QFETCH(qint64, samples);
        // Has to come before the conversion. It also makes the row fail if the warning is not
        // logged.
        if (sampleRate <= 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid sample rate: 0"));
        QCOMPARE(TC::secondsToSamples(seconds, sampleRate), samples);
        // The way back is checked only for usable rates, as the expected value itself divides by
        // the rate.
        if (sampleRate > 0)
            QCOMPARE(TC::samplesToSeconds(samples, sampleRate), double(samples) / sampleRate);
    }

    void secondsToTimecode_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("text");
        const QString zero = TC::zeroTimecode();
        QTest::newRow("one hour at 25") << 3600.0 << 25.0 << zero << "01:00:00:00";
        // 360000 s is 100 hours, and 100 modulo 24 is 4.
        QTest::newRow("hours wrap at 24") << 360000.0 << 25.0 << zero << "04:00:00:00";
        // The frame that holds the instant: 0.6 of frame 24 is still frame 24.
        QTest::newRow("frame begun, not rounded") << 3599.984 << 25.0 << zero << "00:59:59:24";
        // 600 s hold 17982 whole frames. Ten minutes of 30 labels a second make 18000, less 2 in
        // each of nine minutes, 17982, so the label lands exactly on the tenth minute.
        QTest::newRow("29.97 ten minutes") << 600.0 << 29.97 << zero << "00:10:00;00";
        // Frame 1800 is the first of minute 1, where labels 00 and 01 don't exist, so it is called
        // 02. The next row is the frame just before the gap.
        QTest::newRow("29.97 1800 frames") << 1800 / 29.97 << 29.97 << zero << "00:01:00;02";
        QTest::newRow("29.97 1799 frames") << 1799 / 29.97 << 29.97 << zero << "00:00:59;29";
        // Four labels go in each of nine minutes here: 36000 - 36 = 35964 frames, the whole frames
        // in 600 s.
        QTest::newRow("59.94 is drop too") << 600.0 << 59.94 << zero << "00:10:00;00";
        QTest::newRow("negative") << -3.0 << 25.0 << zero << "00:00:00:00";
        // The offset is added before negative results are cut to zero: -7200 + 3600 is still below
        // zero. Cutting first would have given 01:00:00:00.
        QTest::newRow("negative after offset") << -7200.0 << 25.0 << "01:00:00:00"
                                               << "00:00:00:00";
        QTest::newRow("offset added") << 1.0 << 25.0 << "01:00:00:10"
                                      << "01:00:01:10";
        // An offset without four fields is dropped as a whole. In the next row the field count is
        // right, so only the unreadable field counts as 0 and the 2 seconds still apply.
        QTest::newRow("offset of three fields ignored") << 1.0 << 25.0 << "01:00:00"
                                                        << "00:00:01:00";
        QTest::newRow("offset field not a number") << 1.0 << 25.0 << "xx:00:02:00"
                                                   << "00:00:03:00";
        // 01:00:00:00 at 23.976 labels frame 86400, which plays at 3603.6 s.
        QTest::newRow("offset at 23.976 in labels") << 0.0 << 23.976 << "01:00:00:00"
                                                    << "01:00:00:00";
        QTest::newRow("drop offset at 29.97") << 0.0 << 29.97 << "01:00:00;00"
                                              << "01:00:00;00";
        // A rate of 30 given as a plain number has no drop numbering, so the ";" changes neither
        // how the offset is read nor how the result is written.
        QTest::newRow("drop-style offset at 30") << 0.0 << 30.0 << "01:00:00;00"
                                                 << "01:00:00:00";
        // From here on, inputs that can't name a frame (a zero or negative rate, NaN, infinity)
        // give the zero timecode.
        QTest::newRow("rate 0") << 10.0 << 0.0 << zero << "00:00:00:00";
        QTest::newRow("negative rate") << 10.0 << -25.0 << zero << "00:00:00:00";
        QTest::newRow("not a number") << qQNaN() << 25.0 << zero << "00:00:00:00";
        QTest::newRow("infinite") << qInf() << 25.0 << zero << "00:00:00:00";
    }
    void secondsToTimecode()
    {
        QFETCH(double, seconds);
        QFETCH(double, rate);
        QFETCH(QString, offset);
        QFETCH(QString, text);
        QCOMPARE(TC::secondsToTimecode(seconds, rate, offset), text);
    }

    void samplesToTimecode_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offset");
        const QString zero = TC::zeroTimecode();
        // The same 17982 frames as in the next row, but with no labels skipped: 599 * 30 = 17970
        // leaves frame 12 of 00:09:59.
        QTest::newRow("29.97 non-drop labels")
            << qint64(600 * 48000) << 48000 << int(TC::FPS_29_97) << "00:09:59:12" << zero;
        QTest::newRow("29.97 drop") << qint64(600 * 48000) << 48000 << int(TC::FPS_29_97_DROP)
                                    << "00:10:00;00" << zero;
        // This rate really runs at 30 frames a second, so 60 s is frame 1800, the first label
        // after the gap. The two rows below reach theirs at frames 3600 and 7200, with 4 and 8
        // labels skipped.
        QTest::newRow("30 drop counts 30 a second")
            << qint64(60 * 48000) << 48000 << int(TC::FPS_30_DROP) << "00:01:00;02" << zero;
        QTest::newRow("60 drop skips four")
            << qint64(60 * 48000) << 48000 << int(TC::FPS_60_DROP) << "00:01:00;04" << zero;
        QTest::newRow("120 drop skips eight")
            << qint64(60 * 48000) << 48000 << int(TC::FPS_120_DROP) << "00:01:00;08" << zero;
        QTest::newRow("negative position") << qint64(-48000) << 48000 << int(TC::FPS_25) << "00:00:00:00" << zero;
        QTest::newRow("sample rate 0") << qint64(48000) << 0 << int(TC::FPS_25) << "00:00:00:00" << zero;
        // 19 stands for no known rate. Like a zero sample rate, it gives the zero timecode without
        // a warning, since the body fails on any.
        QTest::newRow("rate out of range") << qint64(48000) << 48000 << 19 << "00:00:00:00" << zero;
        // A ";" in an offset only separates: the conversion's own numbering reads it.
        QTest::newRow("drop-style offset, non-drop rate")
            << qint64(0) << 48000 << int(TC::FPS_30) << "01:00:00:00" << "01:00:00;00";
        // Read in drop labels, 00:01:00:02 is frame 1800, and zero samples later it is written
        // back with ";". Read as plain labels it would be frame 1802 and come out as 00:01:00;04.
        QTest::newRow("offset read in drop labels at a drop rate")
            << qint64(0) << 48000 << int(TC::FPS_29_97_DROP) << "00:01:00;02" << "00:01:00:02";
    }
    void samplesToTimecode()
    {
        QFETCH(qint64, samples);
        QFETCH(int, sampleRate);
        QFETCH(int, frameRate);
        QFETCH(QString, text);
        QFETCH(QString, offset);
        // The pattern matches any warning with text in it, so bad input in these rows has to be
        // handled silently.
        QTest::failOnWarning(QRegularExpression("."));
        QCOMPARE(TC::samplesToTimecode(samples, sampleRate, TC::FrameRate(frameRate), offset), text);
    }

    void samplesToTimecodeDoubleRate()
    {
        // A rate passed as a double carries no drop flag, so 29.97 alone selects drop numbering.
        // The enum's FPS_29_97 calls the same position 00:09:59:12.
        QCOMPARE(TC::samplesToTimecode(qint64(600) * 48000, 48000, 29.97), QStringLiteral("00:10:00;00"));
        QCOMPARE(
            TC::samplesToTimecode(qint64(48000), 48000, 25.0, "00:00:10:00"), QStringLiteral("00:00:11:00"));
        // Unlike the enum version, the overload taking a double warns about a bad sample rate,
        // though both return the zero timecode.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid sample rate: -1"));
        QCOMPARE(TC::samplesToTimecode(qint64(48000), -1, 25.0), TC::zeroTimecode());
    }

    // Every label of every rate survives text -> seconds -> text.
    void textRoundTripsOverEveryRate_data()
    {
        QTest::addColumn<int>("frameRate");
        // One row for each value below FrameRateCount, so a rate added to that range is tested
        // without a change here.
        for (int r = 0; r < TC::FrameRateCount; ++r)
            QTest::addRow("rate %d", r) << r;
    }
    void textRoundTripsOverEveryRate()
    {
        QFETCH(int, frameRate);
        double rate = 0;
        bool drop = false;
        TC::getFrameRateParams(TC::FrameRate(frameRate), rate, drop);
        // The whole number of labels in a second, 30 for 29.97. The label limits below follow from
        // it, not from the real rate.
        const int nominal = TC::nominalRate(rate);
        const QChar sep = drop ? u';' : u':';
        const int firstLabel = drop ? nominal / 15 : 0; // 2, 4 or 8 labels dropped
        // Every field gets two digits, and only the separator before the frames varies, because
        // that character tells timecodeToSeconds which numbering a text uses.
        auto label = [sep](int h, int m, int s, int f) {
            return QStringLiteral("%1:%2:%3%4%5")
                .arg(h, 2, 10, QChar(u'0'))
                .arg(m, 2, 10, QChar(u'0'))
                .arg(s, 2, 10, QChar(u'0'))
                .arg(sep)
                .arg(f, 2, 10, QChar(u'0'));
        };
        // The picks sit where counting can slip: either side of a skipped label pair, a tenth
        // minute that skips nothing, and the last frame before midnight. Each must be a label that
        // exists, hence firstLabel in minute 1.
        const QList<QString> texts = {
            label(0, 0, 0, 0),
            label(0, 0, 59, nominal - 1),
            label(0, 1, 0, firstLabel),
            label(0, 10, 0, 0),
            label(1, 0, 0, 0),
            label(9, 59, 59, nominal - 1),
            label(23, 17, 41, nominal / 2 + 1),
            label(23, 59, 59, nominal - 1),
        };
        for (const QString& text : texts) {
            const double seconds = TC::timecodeToSeconds(text, rate);
            // A text that can't be read gives -1. Checking that first names the text, instead of
            // failing later on a puzzling comparison.
            QVERIFY2(seconds >= 0, qPrintable(text));
            QCOMPARE(TC::internalSecondsToTimecode(seconds, rate, drop), text);
            // And through an offset, which is read the same way.
            const QString offset = TC::internalSecondsToTimecode(3600.0 * 24 / 23.976, rate, drop);
            // The offset is turned into seconds and taken off, then handed over as text to be
            // added again. For texts earlier than the offset the first argument is negative, so
            // this also relies on the offset being added before the cut at zero.
            const double offsetSeconds = TC::timecodeToSeconds(offset, rate);
            QCOMPARE(TC::internalSecondsToTimecode(seconds - offsetSeconds, rate, drop, offset), text);
        }
        // Seconds -> text -> seconds gives the start of the frame that holds them.
        for (double s = 0; s < 4000; s += 7.3) {
            // The result may not lie after s, nor a whole frame or more before it; 1e-9 allows for
            // rounding in the doubles. Running to 4000 s passes the hour and many skipped labels.
            const double back = TC::timecodeToSeconds(TC::internalSecondsToTimecode(s, rate, drop), rate);
            QVERIFY2(back <= s + 1e-9 && s < back + 1.0 / rate, qPrintable(QString::number(s)));
        }
    }

    void timecodeToSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("warning");
        const QString zero = TC::zeroTimecode();
        // 17982 frames of 30000/1001 a second.
        QTest::newRow("drop ten minutes") << "00:10:00;00" << 29.97 << zero << 17982 * 1001 / 30000.0 << "";
        // The offset is taken off here, the reverse of secondsToTimecode: 3600 - 3600 = 0.
        QTest::newRow("at 25 with offset") << "01:00:00:00" << 25.0 << "01:00:00:00" << 0.0 << "";
        QTest::newRow("frames at 25") << "00:00:01:05" << 25.0 << zero << 1.2 << "";
        QTest::newRow("drop text at 25 is plain") << "00:00:01;05" << 25.0 << zero << 1.2 << "";
        // Without a rate the frames field has no length, so 05 is left out and 1 min 1 s gives 61.
        QTest::newRow("rate 0 takes whole seconds") << "00:01:01:05" << 0.0 << zero << 61.0 << "";
        QTest::newRow("offset not four fields") << "00:00:02:00" << 25.0 << "1:2" << 2.0 << "";
        // The text's own separator decides how both are read. As plain labels both are frame 1800
        // and cancel out; an offset read in drop labels would fall 2 frames earlier and leave a
        // remainder.
        QTest::newRow("drop-style offset of a non-drop text") << "00:01:00:00" << 29.97 << "00:01:00;00" << 0.0 << "";
        // A wrong number of fields is logged, while four fields with one unreadable fail silently.
        // All of them return -1, which a valid text without an offset can't give.
        QTest::newRow("three fields") << "00:10:00" << 25.0 << zero << -1.0 << "Invalid timecode format";
        QTest::newRow("five fields") << "00:00:10:00:00" << 25.0 << zero << -1.0 << "Invalid timecode format";
        QTest::newRow("letters") << "00:1x:00:00" << 25.0 << zero << -1.0 << "";
        QTest::newRow("empty field") << "00::00:00" << 25.0 << zero << -1.0 << "";
        QTest::newRow("empty") << "" << 25.0 << zero << -1.0 << "Invalid timecode format";
    }
    void timecodeToSeconds()
    {
        QFETCH(QString, text);
        QFETCH(double, rate);
        QFETCH(QString, offset);
        QFETCH(double, seconds);
        QFETCH(QString, warning);
        // An empty warning column is a check of its own: the row then fails on any warning with
        // text.
        if (warning.isEmpty())
            QTest::failOnWarning(QRegularExpression("."));
        else
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QCOMPARE(TC::timecodeToSeconds(text, rate, offset), seconds);
    }

    // Where a marker lies, after a start named at one rate, labelled at another.
    void positionToComponents_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("startRate");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("on a frame's start") << qint64(48000) << 48000 << "00:00:00:00" << int(TC::FPS_30)
                                            << int(TC::FPS_24) << "00:00:01:00";
        // A frame at 24 fps is 2000 samples, so 47999 strictly lies in frame 23. One sample of
        // allowance counts it as frame 24, so a marker rounded down to a whole sample keeps its
        // label; the next row shows that two samples are too many.
        QTest::newRow("one sample short of it is that frame")
            << qint64(47999) << 48000 << "00:00:00:00" << int(TC::FPS_30) << int(TC::FPS_24) << "00:00:01:00";
        QTest::newRow("two samples short is the frame before")
            << qint64(47998) << 48000 << "00:00:00:00" << int(TC::FPS_30) << int(TC::FPS_24) << "00:00:00:23";
        // The start label is frame 107892, which plays at 107892 * 1001 / 30000 = 3599.9964 s. At
        // 25 fps that is 89999.91 frames, so frame 89999, the last one before the hour.
        QTest::newRow("a drop-frame start, 25 fps labels") << qint64(0) << 48000 << "01:00:00:00"
                                                          << int(TC::FPS_29_97_DROP) << int(TC::FPS_25)
                                                          << "00:59:59:24";
        // 3600 s of start plus 60 s of position make 3660 s, or 109690.3 frames at 30000/1001.
        // Less the 107892 of the first hour that leaves 1798 = 59 * 30 + 28, still short of the
        // minute.
        QTest::newRow("24 fps start, drop-frame labels")
            << qint64(60 * 44100) << 44100 << "01:00:00:00" << int(TC::FPS_24) << int(TC::FPS_29_97_DROP)
            << "01:00:59:28";
        // 23:30 plus one hour is 24:30, which is shown as 00:30.
        QTest::newRow("past midnight wraps") << qint64(3600) * 48000 << 48000 << "23:30:00:00" << int(TC::FPS_25)
                                             << int(TC::FPS_30) << "00:30:00:00";
    }
    void positionToComponents()
    {
        QFETCH(qint64, samples);
        QFETCH(int, sampleRate);
        QFETCH(QString, start);
        QFETCH(int, startRate);
        QFETCH(int, rate);
        QFETCH(QString, expected);
        TC::TimecodeComponents from;
        // A start that can't be parsed ends the row here, before its components are used.
        QVERIFY(TC::parseTimecode(start, from));
        const TC::TimecodeComponents c
            = TC::positionToComponents(samples, sampleRate, from, TC::FrameRate(startRate), TC::FrameRate(rate));
        // Written with ":" for each rate, so the comparison covers the four numbers and not the
        // choice of separator.
        QCOMPARE(QString::asprintf("%02d:%02d:%02d:%02d", c.hours, c.minutes, c.seconds, c.frames), expected);
    }

    void samplesToComponents_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<QList<int>>("hmsfs");
        // 01:01:01:00 at 25 fps is frame 91525; 48000 / 25 = 1920 samples a frame.
        const qint64 base = qint64(91525) * 1920;
        // Subframes count hundredths of a frame: 960 of 1920 samples is 50, and 768 in the next
        // row is 40. Half a frame doesn't round up to the next.
        QTest::newRow("half a frame stays in its frame")
            << base + 960 << 48000 << int(TC::FPS_25) << QList<int> { 1, 1, 1, 0, 50 };
        QTest::newRow("0.4 of a frame")
            << base + 768 << 48000 << int(TC::FPS_25) << QList<int> { 1, 1, 1, 0, 40 };
        // 60 s at 30000/1001 is 1798.2 frames. Frame 1798 is 59 * 30 + 28, and the 0.2 left over
        // gives 20 subframes.
        QTest::newRow("drop frame labels")
            << qint64(60 * 48000) << 48000 << int(TC::FPS_29_97_DROP) << QList<int> { 0, 0, 59, 28, 20 };
        // Bad rates and negative positions give all zeros, subframes included, and not a partly
        // filled result.
        QTest::newRow("sample rate 0") << base << 0 << int(TC::FPS_25) << QList<int> { 0, 0, 0, 0, 0 };
        QTest::newRow("negative") << qint64(-5) << 48000 << int(TC::FPS_25) << QList<int> { 0, 0, 0, 0, 0 };
        QTest::newRow("rate out of range") << base << 48000 << -1 << QList<int> { 0, 0, 0, 0, 0 };
    }
    void samplesToComponents()
    {
        QFETCH(qint64, samples);
        QFETCH(int, sampleRate);
        QFETCH(int, frameRate);
        QFETCH(QList<int>, hmsfs);
        const TC::TimecodeComponents c
            = TC::samplesToComponents(samples, sampleRate, TC::FrameRate(frameRate));
        QCOMPARE((QList<int> { c.hours, c.minutes, c.seconds, c.frames, c.subframes }), hmsfs);
    }

    // Positions worked out by hand at 48 kHz. A 25 fps frame is 1920 samples, a
    // 23.976 frame 48000 * 1001 / 24000 = 2002, a 29.97 frame 1601.6; an hour of
    // 29.97 drop-frame labels is 107892 frames.
    void exactPositions_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<qint64>("startFrame");
        QTest::addColumn<QList<int>>("hmsfs");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.6 into 00:59:59:24 at 25")
            << qint64(89999) * 1920 + 1152 << int(TC::FPS_25) << qint64(0) << QList<int> { 0, 59, 59, 24, 60 }
            << "00:59:59:24";
        // Frame 1000 is 41 * 24 + 16. Zero subframes show that the position hits the frame's start
        // exactly, where a small error downwards would give frame 15 and 99.
        QTest::newRow("23.976 frame 1000 starts it")
            << qint64(1000) * 2002 << int(TC::FPS_23_976) << qint64(0) << QList<int> { 0, 0, 41, 16, 0 }
            << "00:00:41:16";
        QTest::newRow("23.976 08:00:00:00")
            << qint64(691200) * 2002 << int(TC::FPS_23_976) << qint64(0) << QList<int> { 8, 0, 0, 0, 0 }
            << "08:00:00:00";
        // 539460 * 1601.6 = 863999136 exactly.
        QTest::newRow("29.97 drop 05:00:00;00")
            << qint64(863999136) << int(TC::FPS_29_97_DROP) << qint64(0) << QList<int> { 5, 0, 0, 0, 0 }
            << "05:00:00;00";
        // One sample of the 1601.6 is missing, so 0.9994 of the frame has passed. Cutting gives
        // 99; rounding would give 100, which is no valid subframe.
        QTest::newRow("29.97 drop, a sample before 05:00:00;00")
            << qint64(863999135) << int(TC::FPS_29_97_DROP) << qint64(0)
            << QList<int> { 4, 59, 59, 29, 99 } << "04:59:59;29";
        // 2589407 * 1601.6 = 4147194251.2: its first sample is the next whole one.
        QTest::newRow("29.97 drop 23:59:59;29")
            << qint64(4147194252) << int(TC::FPS_29_97_DROP) << qint64(0)
            << QList<int> { 23, 59, 59, 29, 0 } << "23:59:59;29";
        // The hours wrap at 24 and everything below them is kept.
        QTest::newRow("25 hours wrap to 1") << qint64(25) * 3600 * 48000 << int(TC::FPS_25) << qint64(0)
                                            << QList<int> { 1, 0, 0, 0, 0 } << "01:00:00:00";
        QTest::newRow("72 hours wrap to 0") << qint64(72) * 3600 * 48000 << int(TC::FPS_30) << qint64(0)
                                            << QList<int> { 0, 0, 0, 0, 0 } << "00:00:00:00";
        // 86398.92 s: frame 2159973.
        QTest::newRow("23.9997 hours at 25") << qint64(4147148160) << int(TC::FPS_25) << qint64(0)
                                             << QList<int> { 23, 59, 58, 23, 0 } << "23:59:58:23";
        // A session that starts at 00:59:50:00 (frame 89750 at 25).
        QTest::newRow("session start") << qint64(0) << int(TC::FPS_25) << qint64(89750)
                                       << QList<int> { 0, 59, 50, 0, 0 } << "00:59:50:00";
        // 480000 / 1920 = 250 frames, added to the start's 89750, give 90000, which is one hour at
        // 25. The start is a count of frames, not of samples.
        QTest::newRow("ten seconds into the session")
            << qint64(480000) << int(TC::FPS_25) << qint64(89750) << QList<int> { 1, 0, 0, 0, 0 }
            << "01:00:00:00";
    }
    void exactPositions()
    {
        QFETCH(qint64, samples);
        QFETCH(int, frameRate);
        QFETCH(qint64, startFrame);
        QFETCH(QList<int>, hmsfs);
        QFETCH(QString, text);
        const auto rate = TC::FrameRate(frameRate);
        const TC::TimecodeComponents c = TC::samplesToComponents(samples, 48000, rate, startFrame);
        QCOMPARE((QList<int> { c.hours, c.minutes, c.seconds, c.frames, c.subframes }), hmsfs);
        // Only samplesToComponents is given the start frame. The conversions below count from
        // zero, so rows with a start would not match them.
        if (startFrame == 0) {
            QCOMPARE(TC::samplesToTimecode(samples, 48000, rate), text);
            double real = 0;
            bool drop = false;
            TC::getFrameRateParams(rate, real, drop);
            // 29.97 passed as a double selects drop numbering, so a row for the non-drop 29.97
            // could not share its text with this call once past the first minute.
            QCOMPARE(TC::samplesToTimecode(samples, 48000, real), text.replace(u';', drop ? u';' : u':'));
            // The plain split counts real seconds: the same labels only at whole rates.
            if (!drop && real == std::round(real)) {
                int h = -1, m = -1, s = -1, f = -1;
                TC::samplesToSMPTE(samples, 48000, real, 0, 0, 0, 0, h, m, s, f);
                // samplesToSMPTE gives no subframes, so only the first four numbers are compared.
                QCOMPARE((QList<int> { h, m, s, f }), hmsfs.mid(0, 4));
            }
        }
    }

    // For every rate and sample rate, 10,000 random positions over more than a day:
    // samples -> time code -> samples gives the first sample of the frame that holds
    // the position, and time code -> samples -> time code gives the labels back.
    // The frame is found here in exact arithmetic of its own, from the rate's fraction.
    void seededRoundTrip_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("sampleRate");
        for (int r = 0; r < TC::FrameRateCount; ++r) {
            // Pairs every frame rate with rates from both the 44100 and the 48000 family, so
            // frames of whole and of fractional sample length both occur.
            for (int sampleRate : { 44100, 48000, 88200, 96000, 176400, 192000 })
                QTest::addRow("rate %d at %d", r, sampleRate) << r << sampleRate;
        }
    }
    void seededRoundTrip()
    {
        QFETCH(int, frameRate);
        QFETCH(int, sampleRate);
        const auto rate = TC::FrameRate(frameRate);
        double real = 0;
        bool drop = false;
        TC::getFrameRateParams(rate, real, drop);
        // The rate as a fraction, from its decimal: NTSC rates are 1000/1001 of a whole one.
        const qint64 whole = qRound(real);
        const bool ntsc = qAbs(real - whole) > 1e-9;
        // For 29.97 this gives 30000/1001 and for 25 it gives 25/1. Keeping the rate as two
        // integers leaves the expected values free of rounding.
        const qint64 num = ntsc ? whole * 1000 : whole;
        const qint64 den = ntsc ? 1001 : 1;
        const int nominal = int(whole);
        const int dropped = drop ? nominal / 15 : 0;

        // The seed depends only on the row, so a failing row draws the same positions on every
        // run. The failure texts print it.
        const quint32 seed = 0x7c0de + quint32(frameRate) * 977 + quint32(sampleRate);
        QRandomGenerator random(seed);
        // A day and a quarter, so the 24-hour wrap is crossed.
        const quint64 span = quint64(sampleRate) * 86400 * 5 / 4;
        for (int i = 0; i < 10000; ++i) {
            const qint64 samples = qint64(random.bounded(span));
            // All multiplication comes before the one division, so the result is the exact frame,
            // cut down to the one that holds the sample.
            const qint64 frame = qint64(__int128(samples) * num / (__int128(sampleRate) * den));
            const TC::TimecodeComponents c = TC::samplesToComponents(samples, sampleRate, rate);
            const qint64 back = TC::componentsToSamples(c, sampleRate, rate);
            // The first sample of the same frame, within the day.
            const qint64 perDay = qint64(nominal) * 86400 - qint64(dropped) * 9 * 144;
            // perDay leaves out the skipped labels: a day has 144 blocks of ten minutes with nine
            // skipping minutes each, so 2592000 - 2 * 9 * 144 = 2589408 at 29.97 drop. Adding num
            // - 1 rounds the division up, since a frame's first sample is the next whole one: at
            // 48 kHz frame 1 starts at 1601.6, so sample 1602.
            const qint64 firstInDay = qint64(
                (__int128(frame % perDay) * sampleRate * den + num - 1) / num);
            if (back != firstInDay)
                QFAIL(qPrintable(QStringLiteral("seed %1: samples %2 (frame %3) came back as %4, not %5")
                                     .arg(seed)
                                     .arg(samples)
                                     .arg(frame)
                                     .arg(back)
                                     .arg(firstInDay)));

            // Labels -> samples -> labels.
            TC::TimecodeComponents labels;
            // The draws share one generator with the positions above. Adding, removing or
            // reordering one changes the values that follow for the same seed.
            labels.hours = int(random.bounded(24));
            labels.minutes = int(random.bounded(60));
            labels.seconds = int(random.bounded(60));
            labels.frames = int(random.bounded(nominal));
            // A skipped label names no frame and could not come back unchanged. So 00:01:00;01
            // becomes 00:01:00;02, while minutes 0, 10, 20 and so on keep labels 00 and 01.
            if (dropped > 0 && labels.seconds == 0 && labels.minutes % 10 != 0 && labels.frames < dropped)
                labels.frames = dropped; // a label drop-frame counting skips
            const qint64 at = TC::componentsToSamples(labels, sampleRate, rate);
            const TC::TimecodeComponents again = TC::samplesToComponents(at, sampleRate, rate);
            // Subframes must be 0 because the samples point at the frame's first whole sample. At
            // 120 fps and 44100 Hz a frame has 367.5 samples, so being less than one sample late
            // is under a third of a hundredth and is cut off.
            const QList<int> want { labels.hours, labels.minutes, labels.seconds, labels.frames, 0 };
            const QList<int> got { again.hours, again.minutes, again.seconds, again.frames, again.subframes };
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("seed %1: labels %2 gave samples %3, read as %4")
                                     .arg(seed)
                                     .arg(TC::smpteToTimecode(labels.hours, labels.minutes, labels.seconds,
                                         labels.frames, real))
                                     .arg(at)
                                     .arg(TC::smpteToTimecode(
                                         again.hours, again.minutes, again.seconds, again.frames, real))));
        }
    }

    void samplesToSMPTE_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QList<int>>("offset");
        QTest::addColumn<QList<int>>("hmsf");
        QTest::newRow("25 hours wrap")
            << qint64(25) * 3600 * 48000 << 25.0 << QList<int> { 0, 0, 0, 0 } << QList<int> { 1, 0, 0, 0 };
        // 72000 samples are 1.5 s: one second is added to the offset's 3, and half a second at 30
        // fps gives frame 15.
        QTest::newRow("with offset") << qint64(48000 + 24000) << 30.0 << QList<int> { 1, 2, 3, 0 }
                                     << QList<int> { 1, 2, 4, 15 };
        // The split takes whole real seconds first, so 61 s reads 1:01. Counting frames in plain
        // 30-a-second labels would give 00:01:00:28.
        QTest::newRow("29.97 plain split")
            << qint64(61) * 48000 << 29.97 << QList<int> { 0, 0, 0, 0 } << QList<int> { 0, 1, 1, 0 };
        // 0.3 would round to zero frames a second. The row expects frame 0 and a normal count of
        // seconds for such a rate.
        QTest::newRow("rate below half")
            << qint64(48000 + 24000) << 0.3 << QList<int> { 0, 0, 0, 0 } << QList<int> { 0, 0, 1, 0 };
    }
    void samplesToSMPTE()
    {
        QFETCH(qint64, samples);
        QFETCH(double, rate);
        QFETCH(QList<int>, offset);
        QFETCH(QList<int>, hmsf);
        // Starting at -1 exposes an output that the call leaves unwritten, as 0 is a valid
        // expected value.
        int h = -1, m = -1, s = -1, f = -1;
        TC::samplesToSMPTE(samples, 48000, rate, offset[0], offset[1], offset[2], offset[3], h, m, s, f);
        QCOMPARE((QList<int> { h, m, s, f }), hmsf);
    }

    void smpteToTimecode()
    {
        // The numbers are only formatted; the rate's part is to choose the separator, ";" at 29.97
        // and 59.94 and ":" at 25 and 30.
        QCOMPARE(TC::smpteToTimecode(1, 2, 3, 4, 25.0), QStringLiteral("01:02:03:04"));
        QCOMPARE(TC::smpteToTimecode(1, 2, 3, 4, 29.97), QStringLiteral("01:02:03;04"));
        QCOMPARE(TC::smpteToTimecode(1, 2, 3, 4, 59.94), QStringLiteral("01:02:03;04"));
        QCOMPARE(TC::smpteToTimecode(1, 2, 3, 4, 30.0), QStringLiteral("01:02:03:04"));
    }

    void frameRateFromFloat_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("expected");
        // 0.005 away from 29.97 still counts as that rate. In the next row 29.985 is 0.015 from
        // both 29.97 and 30, which is too far for either.
        QTest::newRow("29.975 drop") << 29.975 << true << int(TC::FPS_29_97_DROP);
        // The fallback is told apart by the drop flag: a match with 30 would have given
        // FPS_30_DROP, while the fallback is plain FPS_30.
        QTest::newRow("29.985 outside both") << 29.985 << true << int(TC::FPS_30);
        // A drop request is dropped quietly where the rate has no drop variant.
        QTest::newRow("24 has no drop") << 24.0 << true << int(TC::FPS_24);
        QTest::newRow("12 unknown") << 12.0 << false << int(TC::FPS_30);
        QTest::newRow("unknown ignores drop") << 12.0 << true << int(TC::FPS_30);
        QTest::newRow("23.98") << 23.98 << false << int(TC::FPS_23_976);
        QTest::newRow("30 drop") << 30.0 << true << int(TC::FPS_30_DROP);
        QTest::newRow("119.88 drop") << 119.88 << true << int(TC::FPS_119_88_DROP);
        QTest::newRow("120") << 120.0 << false << int(TC::FPS_120);
    }
    void frameRateFromFloat()
    {
        QFETCH(double, rate);
        QFETCH(bool, drop);
        QFETCH(int, expected);
        QCOMPARE(int(TC::frameRateFromFloat(rate, drop)), expected);
    }

    void frameRateParamsMatchLookup()
    {
        for (int r = 0; r < TC::FrameRateCount; ++r) {
            double rate = 0;
            // Starts as true so that a non-drop rate has to clear it; a value left unwritten would
            // fail the lookup.
            bool drop = true;
            TC::getFrameRateParams(TC::FrameRate(r), rate, drop);
            // Each rate and drop pair must lead back to its own index, so no two enum values may
            // share both.
            QCOMPARE(int(TC::frameRateFromFloat(rate, drop)), r);
        }
        double rate = 7.0;
        bool drop = true;
        // An unknown rate leaves the rate variable as it was but still clears drop, so callers
        // should set their own default rate first.
        TC::getFrameRateParams(TC::FrameRate(19), rate, drop);
        QCOMPARE(rate, 7.0);
        QCOMPARE(drop, false);
    }

    void barBeatTickToSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("tempo");
        QTest::addColumn<int>("beatsPerBar");
        QTest::addColumn<int>("ticksPerBeat");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("warning");
        // Bars and beats count from 1 and ticks from 0, so this is time zero.
        QTest::newRow("start") << "1|1|0" << 120.0 << 4 << 480 << 0.0 << "";
        // A beat at tempo 120 lasts 60 / 120 = 0.5 s, and 240 of 480 ticks is half of it. In the
        // next row one bar of four beats is 2 s.
        QTest::newRow("half a beat") << "1|1|240" << 120.0 << 4 << 480 << 0.25 << "";
        QTest::newRow("second bar") << "2|1|0" << 120.0 << 4 << 480 << 2.0 << "";
        QTest::newRow("bar 0") << "0|1|0" << 120.0 << 4 << 480 << -1.0 << "Invalid bar value";
        QTest::newRow("beat 0") << "1|0|0" << 120.0 << 4 << 480 << -1.0 << "Invalid beat value";
        QTest::newRow("negative tick") << "1|1|-1" << 120.0 << 4 << 480 << -1.0 << "Invalid tick value";
        // The bars are escaped because the text is used as a regular expression, where a plain "|"
        // would mean "or" and let a partial message match.
        QTest::newRow("two fields") << "1|1" << 120.0 << 4 << 480 << -1.0
                                    << "Invalid bar\\|beat\\|tick format";
        QTest::newRow("tempo 0") << "1|1|0" << 0.0 << 4 << 480 << -1.0 << "Invalid tempo";
        QTest::newRow("numerator 0") << "1|1|0" << 120.0 << 0 << 480 << -1.0
                                     << "Invalid time signature numerator";
        QTest::newRow("ticks 0") << "1|1|0" << 120.0 << 4 << 0 << -1.0 << "Invalid ticks per beat";
        // Both the bar and the tempo are bad, and the bar's warning is the one expected, which
        // fixes the order of the checks: text before settings.
        QTest::newRow("bar checked before tempo")
            << "x|1|0" << 0.0 << 4 << 480 << -1.0 << "Invalid bar value";
    }
    void barBeatTickToSeconds()
    {
        QFETCH(QString, text);
        QFETCH(double, tempo);
        QFETCH(int, beatsPerBar);
        QFETCH(int, ticksPerBeat);
        QFETCH(double, seconds);
        QFETCH(QString, warning);
        // Rows that fail must log their reason as well as return -1, since an expected message
        // that doesn't come fails the test.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QCOMPARE(TC::barBeatTickToSeconds(text, tempo, beatsPerBar, ticksPerBeat), seconds);
    }
};

QTEST_GUILESS_MAIN(tst_TimeConverter)
#include "tst_TimeConverter.moc"
