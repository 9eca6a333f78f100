// Reading Pro Tools' reply bodies and the manager's names for statuses and commands.
#include "bridge/protools/PTSLManager.h"
#include "bridge/protools/PTSLReplies.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace PTSLC_CPP;

// Feeds literal JSON bodies and strings to the functions of PTSLReplies and PTSLManager and
// compares what comes back with fixed expectations. The slots work in pairs: Qt Test runs the slot
// with the _data suffix first to fill a table, then runs its partner once per row. A pair
// therefore depends on matching slot names, and on QFETCH using the same column name and type that
// addColumn declared. Rows carry their own input and the class has no fields, so no pair relies on
// another having run.
class tst_PTSLReplies : public QObject
{
    Q_OBJECT

private slots:
    void sampleRateForms_data();
    void sampleRateForms();
    void frameRateTexts_data();
    void frameRateTexts();
    void frameRateMembers_data();
    void frameRateMembers();
    void cursorTexts_data();
    void cursorTexts();
    void playingStates_data();
    void playingStates();
    void noSessionErrors_data();
    void noSessionErrors();
    void memoryLocationCap_data();
    void memoryLocationCap();
    void statusAndCommandNames_data();
    void statusAndCommandNames();
};

void tst_PTSLReplies::sampleRateForms_data()
{
    // A plain string literal streamed into a row is stored as a QString, so the cells of a
    // QByteArray column have to be wrapped explicitly or the row's type won't match the column.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("rate");
    QTest::newRow("SR_48000") << QByteArray(R"({"sample_rate":"SR_48000"})") << 48000;
    QTest::newRow("SR_44100") << QByteArray(R"({"sample_rate":"SR_44100"})") << 44100;
    // A string counts when it is upper-case SR_ followed by digits alone. Bare digits, sr_ and the
    // 48k shorthand all give 0, the same result as an absent rate.
    QTest::newRow("bare digits") << QByteArray(R"({"sample_rate":"48000"})") << 0;
    QTest::newRow("lower-case prefix") << QByteArray(R"({"sample_rate":"sr_48000"})") << 0;
    QTest::newRow("SR_48k") << QByteArray(R"({"sample_rate":"SR_48k"})") << 0;
    // 99999999999 is above 2147483647, the largest 32-bit int, so the expected result is 0 and not
    // a wrapped number.
    QTest::newRow("beyond int") << QByteArray(R"({"sample_rate":"SR_99999999999"})") << 0;
    // A JSON number is taken as it stands, without the prefix, but it must be whole: 48000.5 in
    // the next row gives 0 and is not rounded.
    QTest::newRow("number") << QByteArray(R"({"sample_rate":96000})") << 96000;
    QTest::newRow("fraction") << QByteArray(R"({"sample_rate":48000.5})") << 0;
    QTest::newRow("true") << QByteArray(R"({"sample_rate":true})") << 0;
    QTest::newRow("null") << QByteArray(R"({"sample_rate":null})") << 0;
    QTest::newRow("missing") << QByteArray(R"({"rate":"SR_48000"})") << 0;
    QTest::newRow("array body") << QByteArray(R"(["SR_48000"])") << 0;
}

void tst_PTSLReplies::sampleRateForms()
{
    QFETCH(QByteArray, body);
    QFETCH(int, rate);
    QCOMPARE(PTSLReplies::readSampleRate(QJsonDocument::fromJson(body)), rate);
}

void tst_PTSLReplies::frameRateTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("drop");
    // Three spellings of the suffix give the same result, so the drop-frame check must ignore
    // case.
    QTest::newRow("2997Drop") << "STCR_Fps2997Drop" << 29.97 << true;
    QTest::newRow("2997DROP") << "STCR_Fps2997DROP" << 29.97 << true;
    QTest::newRow("2997drop") << "STCR_Fps2997drop" << 29.97 << true;
    QTest::newRow("30") << "STCR_Fps30" << 30.0 << false;
    QTest::newRow("23976 before 24") << "STCR_Fps23976" << 23.976 << false;
    QTest::newRow("25") << "STCR_Fps25" << 25.0 << false;
    QTest::newRow("47952") << "STCR_Fps47952" << 47.952 << false;
    QTest::newRow("5994Drop") << "STCR_Fps5994Drop" << 59.94 << true;
    QTest::newRow("11988 before 120") << "STCR_Fps11988" << 119.88 << false;
    QTest::newRow("120") << "STCR_Fps120" << 120.0 << false;
    QTest::newRow("100") << "STCR_Fps100" << 100.0 << false;
    // The text holds both 30 and 24, and 24 wins although 30 comes first. The order in which the
    // parser tries its rates decides, not the position in the text.
    QTest::newRow("earlier row wins") << "STCR_Fps30_24" << 24.0 << false;
    QTest::newRow("none") << "STCR_Unknown" << 0.0 << false;
    QTest::newRow("empty") << "" << 0.0 << false;
}

void tst_PTSLReplies::frameRateTexts()
{
    QFETCH(QString, text);
    QFETCH(double, fps);
    QFETCH(bool, drop);
    const FrameRateInfo info = PTSLReplies::parseFrameRateEnum(text);
    // QCOMPARE on doubles allows a tiny relative difference, so 23.976 need not match bit for bit.
    // Against 0.0 that tolerance shrinks to nothing, and an unrecognised text must give exactly
    // zero.
    QCOMPARE(info.fps, fps);
    QCOMPARE(info.dropFrame, drop);
    // The input text must come back unchanged, even where no rate was recognised.
    QCOMPARE(info.raw, text);
}

void tst_PTSLReplies::frameRateMembers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("raw");
    QTest::newRow("current_setting") << QByteArray(R"({"current_setting":"STCR_Fps25"})") << 25.0
                                     << "STCR_Fps25";
    QTest::newRow("only frame_rate") << QByteArray(R"({"frame_rate":"STCR_Fps24"})") << 24.0 << "STCR_Fps24";
    // Both members are present and time_code_rate is used, giving 30 rather than 24. Their order
    // in the body plays no part, since members are looked up by name.
    QTest::newRow("time_code_rate before frame_rate")
        << QByteArray(R"({"frame_rate":"STCR_Fps24","time_code_rate":"STCR_Fps30"})") << 30.0 << "STCR_Fps30";
    // A member that is present but not a string ends the lookup. The usable frame_rate behind it
    // is not tried, so the result is 0 with an empty raw text.
    QTest::newRow("number stops the search")
        << QByteArray(R"({"current_setting":25,"frame_rate":"STCR_Fps25"})") << 0.0 << "";
    QTest::newRow("none") << QByteArray(R"({"rate":"STCR_Fps25"})") << 0.0 << "";
    QTest::newRow("not an object") << QByteArray("\"STCR_Fps25\"") << 0.0 << "";
}

void tst_PTSLReplies::frameRateMembers()
{
    QFETCH(QByteArray, body);
    QFETCH(double, fps);
    QFETCH(QString, raw);
    // The body passes through parseBody as a std::string here, so these rows cover that step as
    // well as the member lookup.
    const FrameRateInfo info = PTSLReplies::readFrameRate(PTSLReplies::parseBody(body.toStdString()));
    QCOMPARE(info.fps, fps);
    // An empty and a null QString compare equal, so the rows expecting "" accept either.
    QCOMPARE(info.raw, raw);
}

void tst_PTSLReplies::cursorTexts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("type");
    QTest::newRow("number") << QByteArray(R"({"in_time":48000})") << true << "48000"
                            << int(CursorPosition::Samples);
    QTest::newRow("digits") << QByteArray(R"({"in_time":"48000"})") << true << "48000"
                            << int(CursorPosition::Samples);
    // 17280000000 does not fit in 32 bits. The text must still show every digit, with no
    // wrap-around and no exponent.
    QTest::newRow("large number") << QByteArray(R"({"in_time":17280000000})") << true << "17280000000"
                                  << int(CursorPosition::Samples);
    QTest::newRow("timecode") << QByteArray(R"({"in_time":"01:00:02:15"})") << true << "01:00:02:15"
                              << int(CursorPosition::Timecode);
    QTest::newRow("bars and beats") << QByteArray(R"({"in_time":"12|3|000"})") << true << "12|3|000"
                                    << int(CursorPosition::BarsBeats);
    // The value contains a colon as well as a bar. The bar decides, so 1:2|3 is bars and beats,
    // not timecode.
    QTest::newRow("bars win over colons")
        << QByteArray(R"({"in_time":"1:2|3"})") << true << "1:2|3" << int(CursorPosition::BarsBeats);
    // A member of an unusable type still counts as present: the text exists but is empty, and its
    // type is Unknown. A missing member, as in the last row, gives no text at all.
    QTest::newRow("neither string nor number")
        << QByteArray(R"({"in_time":[1]})") << true << "" << int(CursorPosition::Unknown);
    QTest::newRow("missing") << QByteArray(R"({"out_time":"1"})") << false << "" << 0;
}

void tst_PTSLReplies::cursorTexts()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, present);
    QFETCH(QString, value);
    QFETCH(int, type);
    const auto text = PTSLReplies::readCursorText(QJsonDocument::fromJson(body));
    QCOMPARE(text.has_value(), present);
    // Without a value there is nothing to parse, and dereferencing the empty optional below would
    // be undefined behaviour. The value and type cells of the "missing" row are therefore never
    // compared.
    if (!present)
        return;
    const CursorPosition position = PTSLReplies::parseCursorPosition(*text);
    QCOMPARE(position.value, value);
    QCOMPARE(position.type, type);
}

void tst_PTSLReplies::playingStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("playing");
    QTest::newRow("playing") << "TState_TransportPlaying" << true;
    QTest::newRow("recording") << "TState_TransportRecording" << true;
    QTest::newRow("half speed") << "TState_TransportPlayingHalfSpeed" << true;
    QTest::newRow("recording half speed") << "TState_TransportRecordingHalfSpeed" << true;
    // State names are matched with case, unlike the frame rate suffix and the no-session errors.
    QTest::newRow("other case") << "tstate_transportplaying" << false;
    QTest::newRow("stopped") << "TState_TransportStopped" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_PTSLReplies::playingStates()
{
    QFETCH(QString, state);
    QFETCH(bool, playing);
    QCOMPARE(PTSLReplies::isPlayingState(state), playing);
}

void tst_PTSLReplies::noSessionErrors_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("noSession");
    // The code sits inside a longer JSON text, so the check has to find it within the string
    // instead of comparing the whole.
    QTest::newRow("PT_NoOpenedSession") << R"({"errorType":"PT_NoOpenedSession"})" << true;
    QTest::newRow("lower case") << "pt_noopenedsession" << true;
    QTest::newRow("prose") << "No opened session" << true;
    QTest::newRow("PT_NoActiveSession") << "PT_NOACTIVESESSION" << true;
    // Without the PT_ prefix the run-together word does not count, although the same words written
    // with spaces do.
    QTest::newRow("NoOpenedSession alone") << "NoOpenedSession" << false;
    QTest::newRow("other") << "PT_InvalidParameter" << false;
}

void tst_PTSLReplies::noSessionErrors()
{
    QFETCH(QString, error);
    QFETCH(bool, noSession);
    QCOMPARE(PTSLManager::isNoSessionError(error), noSession);
}

void tst_PTSLReplies::memoryLocationCap_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("kept"); // -1: the body is left as it is
    QTest::newRow("within") << R"({"memory_locations":[1,2,3],"pagination_response":{}})" << 0 << -1;
    // Four entries equal the limit of 4, so nothing is dropped. Trimming starts with the fifth.
    QTest::newRow("at the limit") << R"({"memory_locations":[1,2,3,4]})" << 0 << -1;
    // Six entries against a limit of 4 drop 6 - 4 = 2 and keep 1 to 4.
    QTest::newRow("over") << R"({"memory_locations":[1,2,3,4,5,6],"pagination_response":{"total":6}})" << 2 << 4;
    QTest::newRow("not an array") << R"({"memory_locations":{"a":1}})" << 0 << -1;
    // Five elements exceed the limit, but they are the top-level array and not memory_locations,
    // so the body stays as it is.
    QTest::newRow("not an object") << R"([1,2,3,4,5])" << 0 << -1;
}

void tst_PTSLReplies::memoryLocationCap()
{
    QFETCH(QString, body);
    QFETCH(int, dropped);
    QFETCH(int, kept);
    // The dropped and kept columns are worked out for this limit, so changing it means changing
    // the rows too.
    constexpr int kLimit = 4;
    QJsonDocument document = PTSLReplies::parseBody(body.toStdString());
    // capMemoryLocations changes its argument in place. QJsonDocument shares data until one copy
    // is written to, so this copy keeps the original content for the comparisons below.
    const QJsonDocument before = document;
    QCOMPARE(PTSLReplies::capMemoryLocations(document, kLimit), dropped);
    if (kept < 0) {
        QCOMPARE(document, before);
        return;
    }
    const QJsonArray left = document.object().value("memory_locations").toArray();
    QCOMPARE(left.size(), kept);
    // The entries are numbered from 1, so the last value equals the count only if the end was cut.
    // Dropping the first two of six would leave 6 here, not 4.
    QCOMPARE(left.last().toInt(), kept);
    // Everything else in the reply stays.
    QCOMPARE(document.object().value("pagination_response"), before.object().value("pagination_response"));
}

void tst_PTSLReplies::statusAndCommandNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // These lambdas run while the table is being built, so each row already holds the finished
    // name and the test slot merely compares two strings. The casts allow plain numbers to be
    // passed in.
    const auto status = [](int value) { return PTSLManager::taskStatusToString(TaskStatus(value)); };
    const auto command = [](int value) { return PTSLManager::commandIdToString(CommandId(value)); };
    QTest::newRow("NoResponseReceived") << status(-1) << "NoResponseReceived (-1)";
    QTest::newRow("Queued") << status(0) << "Queued (0)";
    QTest::newRow("Pending") << status(1) << "Pending (1)";
    QTest::newRow("InProgress") << status(2) << "InProgress (2)";
    QTest::newRow("Completed") << status(3) << "Completed (3)";
    QTest::newRow("Failed") << status(4) << "Failed (4)";
    QTest::newRow("WaitingForUserInput") << status(5) << "WaitingForUserInput (5)";
    // A status always shows its number after a space, even when unknown. A named command has no
    // number, and an unnamed one gets it without the space, as in Unknown(3).
    QTest::newRow("status 7") << status(7) << "Unknown (7)";
    QTest::newRow("35") << command(35) << "GetSessionSampleRate";
    QTest::newRow("38") << command(38) << "GetSessionTimeCodeRate";
    QTest::newRow("42") << command(42) << "GetSessionName";
    QTest::newRow("44") << command(44) << "GetSessionStartTime";
    QTest::newRow("59") << command(59) << "GetTransportState";
    QTest::newRow("64") << command(64) << "TogglePlayState";
    QTest::newRow("69") << command(69) << "GetMemoryLocations";
    QTest::newRow("70") << command(70) << "RegisterConnection";
    QTest::newRow("81") << command(81) << "SetTimelineSelection";
    QTest::newRow("82") << command(82) << "GetTimelineSelection";
    QTest::newRow("84") << command(84) << "SelectMemoryLocation";
    QTest::newRow("3 is not named") << command(3) << "Unknown(3)";
    QTest::newRow("103 is not named") << command(103) << "Unknown(103)";
}

void tst_PTSLReplies::statusAndCommandNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(name, expected);
}

// This main creates no application object, so tests added here can't count on an event loop. The
// moc include after it is needed because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_APPLESS_MAIN(tst_PTSLReplies)
#include "tst_PTSLReplies.moc"
