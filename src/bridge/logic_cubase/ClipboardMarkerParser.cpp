/*
 * Turns tab-separated clipboard text into markers, by two paths. A clipboard signal or a timer
 * tick leads to onClipboardChanged(), which splits the text into a table, guesses which columns
 * hold names and positions, and also tries each line by itself for a marker; updateState() then
 * publishes the outcome. Once columns are chosen, mappedMarkers() builds markers from the stored
 * table, so a table must have been split first. Both paths make their markers through markerAt(),
 * and so share one conversion from time code to samples.
 */
#include "ClipboardMarkerParser.h"

#include "bridge/timecode/TimeConverter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcClipboardParser, "ClipboardMarkerParser")

namespace {

constexpr int kPollIntervalMs = 1000;
// Limits what is classified, previewed and suggested. m_tableRows keeps the cells beyond it, so a
// mapping may still name a later column.
constexpr int kMaxColumns = 4;
constexpr int kPreviewRows = 5;
constexpr int kMaxHours = 23;
constexpr int kMaxMinutesOrSeconds = 59;
constexpr int kMaxFramesOrSubframes = 99;
// Orders labels of any rate: no frame label reaches 100.
constexpr int kCompareFps = 100;
constexpr double kFixedFps = 25.0;
constexpr double kFixedSubframesPerSecond = 2500.0; // 25 frames of 100 subframes
constexpr double kFixedSampleRate = 48000.0;
constexpr int kSubframesPerFrame = 100;
// The share must be exceeded, not just reached: two time codes in three cells pass, one in two
// does not.
constexpr double kSmpteShareNeeded = 0.5;

const QString kLockCharacters = QStringLiteral("[\\x{1F512}\\x{1F513}\\x{1F510}\\x{1F511}]");

// Relies on the group order of m_timecodePattern: 1 to 3 are hours, minutes and seconds, 4 the
// separator, 5 the frames, 6 the optional subframes. The digits after the point are a plain count,
// so ".5" is 5 subframes, not 50. Ranges are not checked here; callers ask isValid().
ClipboardMarkerParser::SMPTETime timeFromMatch(const QRegularExpressionMatch& match)
{
    ClipboardMarkerParser::SMPTETime time;
    time.hours = match.captured(1).toInt();
    time.minutes = match.captured(2).toInt();
    time.seconds = match.captured(3).toInt();
    time.dropFrame = match.captured(4) == QLatin1String(";");
    time.frames = match.captured(5).toInt();
    const QString fraction = match.captured(6);
    time.subframes = fraction.isEmpty() ? 0 : fraction.toInt();
    return time;
}

Marker markerAt(const QString& name, int number, const ClipboardMarkerParser::SMPTETime& time)
{
    Marker marker;
    marker.name = name;
    marker.number = number;
    marker.startSamples = ClipboardMarkerParser::timecodeToSamples(time);
    marker.smpteHours = time.hours;
    marker.smpteMinutes = time.minutes;
    marker.smpteSeconds = time.seconds;
    marker.smpteFrames = time.frames;
    marker.smpteSubframes = time.subframes;
    return marker;
}

// Null when the application is not a GUI one or does not exist yet, so callers must test the
// result.
QClipboard* applicationClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

bool ClipboardMarkerParser::SMPTETime::isValid() const
{
    // The cast to unsigned turns a negative value into a huge one, so one comparison checks both
    // ends of the range.
    return unsigned(hours) <= kMaxHours && unsigned(minutes) <= kMaxMinutesOrSeconds
        && unsigned(seconds) <= kMaxMinutesOrSeconds && unsigned(frames) <= kMaxFramesOrSubframes
        && unsigned(subframes) <= kMaxFramesOrSubframes;
}

bool ClipboardMarkerParser::SMPTETime::isZero() const
{
    return hours == 0 && minutes == 0 && seconds == 0 && frames == 0 && subframes == 0;
}

// The result is in subframes, not frames. At 100 fps 00:00:01:02.03 gives (1 * 100 + 2) * 100 + 3
// = 10203. The hours and minutes are widened to 64 bits before they are multiplied.
qint64 ClipboardMarkerParser::SMPTETime::toTotalFrames(int fps) const
{
    return ((qint64(hours) * 3600 + qint64(minutes) * 60 + seconds) * fps + frames) * kSubframesPerFrame
        + subframes;
}

// Orders by the written label, not by samples, and leaves dropFrame out: two times that differ
// only in ":" and ";" compare as equal.
bool ClipboardMarkerParser::SMPTETime::operator<(const SMPTETime& other) const
{
    return toTotalFrames(kCompareFps) < other.toTotalFrames(kCompareFps);
}

ClipboardMarkerParser::ClipboardMarkerParser(QObject* parent)
    : QObject(parent)
    , m_statusMessage(QStringLiteral("Clipboard empty"))
    // ";" before the frames is drop-frame notation (29.97 drop frame).
    , m_timecodePattern(QStringLiteral("(\\d{1,2}):(\\d{2}):(\\d{2})([:;])(\\d{2})(?:\\.(\\d{1,2}))?"))
    , m_timecodeShapePattern(QStringLiteral("\\d{1,2}:\\d{2}:\\d{2}[:;]\\d{2}"))
    , m_beatBarPattern(QStringLiteral("^\\s*\\d+\\s+\\d+\\s+\\d+(?:\\s+\\d+)?\\s*$"))
    , m_lockPattern(kLockCharacters)
{
    qCInfo(lcClipboardParser) << "Clipboard marker parser created";
    // Without a clipboard no timer is made, so m_pollTimer stays null and setEnabled() has to test
    // it. With one, the timer runs from here on, but its ticks do nothing until setEnabled(true),
    // as m_enabled starts false.
    if (QClipboard* clipboard = applicationClipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, &ClipboardMarkerParser::onClipboardChanged);
        m_pollTimer = new QTimer(this);
        m_pollTimer->setObjectName(QStringLiteral("clipboardPollTimer"));
        connect(m_pollTimer, &QTimer::timeout, this, &ClipboardMarkerParser::checkClipboard);
        m_pollTimer->start(kPollIntervalMs);
    }
}

ClipboardMarkerParser::~ClipboardMarkerParser()
{
    qCInfo(lcClipboardParser) << "Clipboard marker parser destroyed";
}

void ClipboardMarkerParser::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    qCInfo(lcClipboardParser) << "Clipboard watching" << (enabled ? "enabled" : "disabled");
    if (enabled) {
        if (m_pollTimer)
            m_pollTimer->start(kPollIntervalMs);
        // Reads at once rather than at the next tick. m_lastText outlives a pause, so text already
        // handled before it is not parsed or announced again.
        onClipboardChanged();
    } else if (m_pollTimer) {
        // Only the timer stops. The clipboard's own signal stays connected, and the m_enabled test
        // in onClipboardChanged() is what holds it off.
        m_pollTimer->stop();
    }
}

void ClipboardMarkerParser::checkClipboard()
{
    if (m_enabled)
        onClipboardChanged();
}

void ClipboardMarkerParser::applyInvalid(const QString& message)
{
    updateState(false, 0, message);
}

void ClipboardMarkerParser::onClipboardChanged()
{
    if (!m_enabled)
        return;
    QClipboard* clipboard = applicationClipboard();
    if (!clipboard) {
        applyInvalid(tr("Clipboard not available"));
        return;
    }
    const QString text = clipboard->text(QClipboard::Clipboard);
    // The signal and the poll both arrive here, and this test lets one clipboard text through
    // once. m_lastText starts empty, so a clipboard that is empty from the start leaves the
    // initial status standing.
    if (text == m_lastText)
        return;
    // Stored before parsing, so text that holds no table is also turned down once and not again on
    // each tick.
    m_lastText = text;
    qCDebug(lcClipboardParser) << "Clipboard changed:" << text.size() << "characters";
    if (text.isEmpty()) {
        applyInvalid(tr("Clipboard empty"));
        return;
    }
    if (parseClipboardText(text) && m_columnCount >= 2) {
        // The count follows the table now on the clipboard; a heading line is no row.
        const int count = int(m_tableRows.size()) - m_headerRows;
        // These are the markers found line by line, not by column mapping. When there are none,
        // the status falls back to counting rows and the suggested columns are tried to find out
        // why.
        const qsizetype markers = m_lineMarkers.size();
        QString status = markers == 0
            ? (count == 1 ? tr("1 row detected") : tr("%1 rows detected").arg(count))
            : (markers == 1 ? tr("1 marker ready") : tr("%1 markers ready").arg(markers));
        // Rows that will give no marker say so where the user looks, not in the log alone.
        const QString reason
            = markers == 0 ? noMarkerReason(m_suggestedNameColumn, m_suggestedPositionColumn) : QString();
        if (!reason.isEmpty())
            status = tr("%1 - %2").arg(status, reason);
        qCInfo(lcClipboardParser) << "Clipboard table:" << m_columnCount << "columns," << count << "rows";
        // The count passed on is that of the data rows, even where fewer gave a marker: a heading
        // and four rows, one of them at zero, can give a count of 4 with "3 markers ready".
        updateState(true, count, status);
        return;
    }
    qCDebug(lcClipboardParser) << "Clipboard holds no marker table";
    applyInvalid(tr("No valid markers"));
}

// All three values are stored before the first signal goes out, so a slot that reads the
// properties never meets a mix of old and new. The change signals fire only on a difference, but
// markersReady goes out on each valid call that has line markers.
void ClipboardMarkerParser::updateState(bool valid, int count, const QString& message)
{
    const bool validChanged = valid != m_clipboardValid;
    const bool countChanged = count != m_markerCount;
    const bool messageChanged = message != m_statusMessage;
    m_clipboardValid = valid;
    m_markerCount = count;
    m_statusMessage = message;
    if (validChanged)
        emit clipboardValidChanged(valid);
    if (countChanged)
        emit markerCountChanged(count);
    if (messageChanged)
        emit statusMessageChanged(message);
    if (valid && !m_lineMarkers.isEmpty())
        emit markersReady(m_lineMarkers);
}

// Brings the three line endings down to "\n" and drops empty lines, so row numbers count only the
// lines that are left. A line of nothing but tabs is not empty and stays as a row.
QStringList ClipboardMarkerParser::splitLines(const QString& text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool ClipboardMarkerParser::parseClipboardText(const QString& text)
{
    // Cleared before any return, so a text that fails leaves no markers of the one before.
    m_lineMarkers.clear();
    if (text.isEmpty())
        return false;
    const QStringList lines = splitLines(text);
    if (lines.isEmpty())
        return false;
    // The table comes first: text without a tab gives no markers, even if its lines hold names and
    // time codes.
    if (!splitAndClassify(text)) {
        qCDebug(lcClipboardParser) << "No tab-separated table on the clipboard";
        return false;
    }
    for (const QString& line : lines) {
        Marker marker;
        if (parseMarkerLine(line, marker)) {
            // Numbers follow the accepted lines, so a skipped line leaves no gap. True is returned
            // even when no line was accepted, since the table alone is enough for a mapping.
            marker.number = int(m_lineMarkers.size()) + 1;
            m_lineMarkers.append(marker);
        }
    }
    return true;
}

bool ClipboardMarkerParser::splitAndClassify(const QString& text)
{
    const QStringList lines = splitLines(text);
    QList<QStringList> rows;
    rows.reserve(lines.size());
    qsizetype width = 0;
    for (const QString& line : lines) {
        // Empty cells are kept so that columns stay aligned: "A", two tabs and "B" make three
        // cells, with B at index 2.
        rows.append(line.split(QLatin1Char('\t'), Qt::KeepEmptyParts));
        width = std::max(width, rows.last().size());
    }
    // Leaves before any member is touched, so a refused text keeps the earlier table and
    // suggestions.
    if (width < 2 || rows.isEmpty())
        return false;

    const int columnCount = int(std::min<qsizetype>(width, kMaxColumns));
    QVariantList previewRows;
    QVariantList allRows;
    for (QStringList& row : rows) {
        // Short rows are filled up to the widest one. The column loop below reads row.at(column)
        // without a check and depends on this.
        while (row.size() < width)
            row.append(QString());
        const QStringList shown = row.mid(0, columnCount);
        if (previewRows.size() < kPreviewRows)
            previewRows.append(shown);
        allRows.append(shown);
    }

    QStringList types;
    int nameColumn = -1;
    int positionColumn = -1;
    for (int column = 0; column < columnCount; ++column) {
        QStringList cells;
        cells.reserve(rows.size());
        for (const QStringList& row : rows)
            cells.append(row.at(column));
        const QString kind = classifyColumn(cells);
        types.append(kind);
        // The first column of a kind wins, and -1 stays when there is none. With kinds "lock",
        // "smpte", "text", "smpte" the position column is 1 and the name column 2.
        if (nameColumn < 0 && kind == QLatin1String("text"))
            nameColumn = column;
        if (positionColumn < 0 && kind == QLatin1String("smpte"))
            positionColumn = column;
    }

    // The differences are taken while the members still hold the old table. The signals wait until
    // all members are assigned, so a slot called by the first one already sees the whole new
    // table.
    const bool countChanged = columnCount != m_columnCount;
    const bool nameChanged = nameColumn != m_suggestedNameColumn;
    const bool positionChanged = positionColumn != m_suggestedPositionColumn;
    const bool previewChanged = previewRows != m_previewRows;
    const bool allChanged = allRows != m_allRows;
    const bool typesChanged = types != m_columnTypes;
    // A first line without a time code above lines with one is the table's heading.
    const auto hasTimecode = [this](const QStringList& row) {
        return std::any_of(row.begin(), row.end(),
            [this](const QString& cell) { return m_timecodeShapePattern.match(cell).hasMatch(); });
    };
    // Needs at least two rows, so a single line is never taken for a heading. The row stays in
    // m_tableRows; only the row count leaves it out.
    m_headerRows = rows.size() > 1 && !hasTimecode(rows.first())
            && std::any_of(rows.begin() + 1, rows.end(), hasTimecode)
        ? 1
        : 0;
    m_tableRows = rows;
    m_columnCount = columnCount;
    m_suggestedNameColumn = nameColumn;
    m_suggestedPositionColumn = positionColumn;
    m_previewRows = previewRows;
    m_allRows = allRows;
    m_columnTypes = types;
    if (countChanged)
        emit columnCountChanged(columnCount);
    if (nameChanged)
        emit suggestedNameColumnChanged(nameColumn);
    if (positionChanged)
        emit suggestedPositionColumnChanged(positionColumn);
    if (previewChanged)
        emit clipboardPreviewRowsChanged();
    if (allChanged)
        emit clipboardAllRowsChanged();
    if (typesChanged)
        emit columnTypesChanged();
    qCDebug(lcClipboardParser) << "Table of" << rows.size() << "rows and" << width << "columns; kinds"
                               << types << "name column" << nameColumn << "position column" << positionColumn;
    return true;
}

QString ClipboardMarkerParser::classifyColumn(const QStringList& cells) const
{
    if (cells.isEmpty())
        return QStringLiteral("unknown");
    int nonEmpty = 0;
    int timecodes = 0;
    int beatBars = 0;
    int locks = 0;
    for (const QString& raw : cells) {
        const QString cell = raw.trimmed();
        if (cell.isEmpty())
            continue;
        ++nonEmpty;
        // Each filled cell counts for one kind at most, tested in this order. The time code test
        // finds its shape anywhere in the cell, while the beat test must fit the whole cell.
        if (m_timecodeShapePattern.match(cell).hasMatch())
            ++timecodes;
        else if (m_beatBarPattern.match(cell).hasMatch())
            ++beatBars;
        else if (m_lockPattern.match(cell).hasMatch())
            ++locks;
    }
    if (nonEmpty == 0)
        return QStringLiteral("unknown");
    if (double(timecodes) / double(nonEmpty) > kSmpteShareNeeded)
        return QStringLiteral("smpte");
    // Unlike time codes, beats and locks need every filled cell to agree; one cell of another kind
    // makes the column "text".
    if (beatBars == nonEmpty)
        return QStringLiteral("beatbar");
    if (locks == nonEmpty)
        return QStringLiteral("lock");
    return QStringLiteral("text");
}

// Accepts three or four whole numbers parted by white space and nothing else: "5 1 1" and "5 1 1
// 1" pass, "5 1" does not.
bool ClipboardMarkerParser::isBeatBar(const QString& text) const
{
    return m_beatBarPattern.match(text.trimmed()).hasMatch();
}

bool ClipboardMarkerParser::parseSMPTE(const QString& text, SMPTETime& time) const
{
    const QRegularExpressionMatch match = m_timecodePattern.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    // The output is written before the range check, so after false it may hold an out-of-range
    // time; without a match it is left untouched.
    time = timeFromMatch(match);
    return time.isValid();
}

qint64 ClipboardMarkerParser::timecodeToSamples(const SMPTETime& time)
{
    if (time.dropFrame) {
        // Drop-frame labels run at 30000/1001 frames a second: the frame's first
        // sample, then the subframes' share of a frame (1601.6 samples at 48 kHz).
        constexpr qint64 kNtscNum = 30000;
        constexpr qint64 kNtscDen = 1001;
        // The converter gets 0 subframes, because their share is added separately below.
        const qint64 frameStart
            = TimeConverter::componentsToSamples({ time.hours, time.minutes, time.seconds, time.frames, 0 },
                int(kFixedSampleRate), TimeConverter::FPS_29_97_DROP);
        // Multiplies before dividing to keep the fraction until the end: 50 subframes are 50 *
        // 48000 * 1001 / 3000000 = 800.8, cut to 800. The product passes 32 bits, hence qint64.
        return frameStart
            + qint64(time.subframes) * qint64(kFixedSampleRate) * kNtscDen / (kNtscNum * kSubframesPerFrame);
    }
    // Here a second is 48000 samples, a frame 1920 and a subframe 19.2; the cast at the end drops
    // what is left of a sample.
    const qint64 wholeSeconds = qint64(time.hours) * 3600 + qint64(time.minutes) * 60 + time.seconds;
    const double seconds
        = double(wholeSeconds) + (time.subframes / kFixedSubframesPerSecond + time.frames / kFixedFps);
    return qint64(seconds * kFixedSampleRate);
}

// Takes the earliest valid time code that is not zero as the position, and the text around the
// time codes as the name. "Verse", 00:01:20:00 and 00:01:30:00 in one line give Verse at
// 00:01:20:00. The marker is written only on success.
bool ClipboardMarkerParser::parseMarkerLine(const QString& line, Marker& marker)
{
    const QRegularExpression lockPattern(kLockCharacters);
    QString cleaned = line;
    cleaned.remove(lockPattern);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return false;

    QList<QRegularExpressionMatch> matches;
    bool found = false;
    SMPTETime earliest;
    bool sawOnlyZero = false;
    auto it = m_timecodePattern.globalMatch(cleaned);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Kept before the checks, so that zero and out-of-range time codes are cut out of the name
        // as well.
        matches.append(match);
        const SMPTETime time = timeFromMatch(match);
        if (!time.isValid())
            continue;
        if (time.isZero()) {
            sawOnlyZero = sawOnlyZero || !found;
            continue;
        }
        if (!found || time < earliest) {
            earliest = time;
            found = true;
        }
    }
    if (!found) {
        if (sawOnlyZero)
            qCDebug(lcClipboardParser) << "Line holds only zero timecodes";
        return false;
    }

    QString name = cleaned;
    // Cuts from the last match to the first, because a removal shifts everything behind it and
    // would spoil the offsets of later matches.
    for (qsizetype i = matches.size() - 1; i >= 0; --i)
        name.remove(matches.at(i).capturedStart(0), matches.at(i).capturedLength(0));
    // Tabs and runs of spaces become single spaces, so text from several columns joins into one
    // name: "A", a time code and "B" give "A B".
    name = name.simplified().trimmed();
    name.remove(QLatin1Char('\t'));
    name = name.trimmed();
    if (name.isEmpty()) {
        qCDebug(lcClipboardParser) << "Line without a name";
        return false;
    }

    // The number 0 is a placeholder; parseClipboardText() sets the real one on accepting the line.
    marker = markerAt(name, 0, earliest);
    return true;
}

QString ClipboardMarkerParser::noMarkerReason(int nameColumn, int positionColumn) const
{
    if (positionColumn < 0)
        return tr("no column of time code positions (HH:MM:SS:FF)");
    if (nameColumn < 0 || nameColumn == positionColumn)
        return tr("no column of marker names");
    // Runs the real mapping, without its log lines, so the reason cannot disagree with what
    // getParsedMarkersWithMapping() returns.
    if (!mappedMarkers(nameColumn, positionColumn, false).isEmpty())
        return {};
    return tr("no row has a name and a position after 00:00:00:00");
}

QList<Marker> ClipboardMarkerParser::getParsedMarkersWithMapping(int nameColumn, int positionColumn) const
{
    return mappedMarkers(nameColumn, positionColumn, true);
}

QList<Marker> ClipboardMarkerParser::mappedMarkers(int nameColumn, int positionColumn, bool logged) const
{
    QList<Marker> markers;
    if (nameColumn < 0 || positionColumn < 0 || nameColumn == positionColumn) {
        if (logged)
            qCWarning(lcClipboardParser)
                << "Invalid column mapping: name" << nameColumn << "position" << positionColumn;
        return markers;
    }
    const int needed = std::max(nameColumn, positionColumn);
    for (qsizetype rowIndex = 0; rowIndex < m_tableRows.size(); ++rowIndex) {
        const QStringList& row = m_tableRows.at(rowIndex);
        // Rows were filled to one width, so this catches a column index past the table: all rows
        // are skipped and the list comes back empty.
        if (row.size() <= needed)
            continue;
        const QString name = row.at(nameColumn).trimmed();
        if (name.isEmpty())
            continue;
        SMPTETime time;
        // A heading row needs no special case: it holds no time code and drops out here.
        if (!parseSMPTE(row.at(positionColumn), time)) {
            if (logged)
                qCDebug(lcClipboardParser) << "Row" << rowIndex + 1 << "has no usable position";
            continue;
        }
        if (time.isZero()) {
            if (logged)
                qCDebug(lcClipboardParser) << "Row" << rowIndex + 1 << "is at zero, skipped";
            continue;
        }
        // Numbered by markers built, not by row: if rows 2 and 4 are the first usable ones, they
        // become 1 and 2.
        markers.append(markerAt(name, int(markers.size()) + 1, time));
    }
    if (logged)
        qCInfo(lcClipboardParser) << "Built" << markers.size() << "markers from name column" << nameColumn
                                  << "and position column" << positionColumn;
    return markers;
}
