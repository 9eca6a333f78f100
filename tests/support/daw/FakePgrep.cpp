/*
 * Puts a fake pgrep first on PATH while the object lives and steers it through a JSON control
 * file. Each setter changes the settings in memory and rewrites the whole file, so a later run
 * finds the new ones. The runs are read back from a record file, on which the counting methods
 * build. The environment belongs to the whole process, so objects that overlap must go in reverse
 * order of creation.
 */
#include "support/daw/FakePgrep.h"

#include "support/daw/FakeAppTree.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>

namespace {

const char kControlVariable[] = "FAKE_PGREP_CONTROL";
const char kRecordFile[] = "runs.jsonl";
const char kControlFile[] = "control.json";
const char kBinFolder[] = "bin";
constexpr int kArgumentCount = 3;

} // namespace

FakePgrep::FakePgrep(Mode mode)
    : m_oldPath(qgetenv("PATH"))
    , m_oldControl(qgetenv(kControlVariable))
{
    // The environment is still untouched here.
    if (!m_dir.isValid())
        return;
    const QString bin = m_dir.filePath(QLatin1String(kBinFolder));
    QDir().mkpath(bin);
    if (mode == Mode::Missing) {
        // PATH holds nothing but an empty folder, so the system's pgrep cannot be found, nor can
        // any other program looked up by name.
        qputenv("PATH", QFile::encodeName(bin));
        m_valid = true;
        return;
    }
    QFile wrapper(bin + QStringLiteral("/pgrep"));
    // With exec the script takes over the shell's process, so a kill reaches it directly. The
    // quoted "$@" passes a pattern with spaces on as one argument.
    m_valid = wrapper.open(QIODevice::WriteOnly)
        && wrapper.write("#!/bin/sh\nexec '" + QFile::encodeName(FakeAppTree::python3())
               + "' '" FAKE_PGREP_SCRIPT "' \"$@\"\n")
            > 0
        && wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner);
    wrapper.close();
    m_control.insert(QStringLiteral("record"), m_dir.filePath(QLatin1String(kRecordFile)));
    save();
    qputenv(kControlVariable, QFile::encodeName(m_dir.filePath(QLatin1String(kControlFile))));
    qputenv("PATH", QFile::encodeName(bin) + ':' + m_oldPath);
}

FakePgrep::~FakePgrep()
{
    qputenv("PATH", m_oldPath);
    // qgetenv() gives an empty array for an unset variable and for an empty one; both end up
    // unset.
    if (m_oldControl.isEmpty())
        qunsetenv(kControlVariable);
    else
        qputenv(kControlVariable, m_oldControl);
}

FakePgrep& FakePgrep::processes(const QStringList& names)
{
    // Replaces the whole list of the previous call, as hang() does too.
    m_control.insert(QStringLiteral("processes"), QJsonArray::fromStringList(names));
    save();
    return *this;
}

FakePgrep& FakePgrep::hang(const QStringList& patterns)
{
    m_control.insert(QStringLiteral("hang"), QJsonArray::fromStringList(patterns));
    save();
    return *this;
}

FakePgrep& FakePgrep::exitWith(const QString& pattern, int code)
{
    // Adds to the codes already set: "A" with 2 and then "B" with 3 keeps both, while "A" again
    // overwrites its code. The object is a copy and has to be inserted back.
    QJsonObject codes = m_control.value(QStringLiteral("exitCodes")).toObject();
    codes.insert(pattern, code);
    m_control.insert(QStringLiteral("exitCodes"), codes);
    save();
    return *this;
}

FakePgrep& FakePgrep::flood(const QString& pattern, qint64 bytes)
{
    QJsonObject floods = m_control.value(QStringLiteral("flood")).toObject();
    floods.insert(pattern, bytes);
    m_control.insert(QStringLiteral("flood"), floods);
    save();
    return *this;
}

QList<QStringList> FakePgrep::runs() const
{
    QList<QStringList> result;
    QFile file(m_dir.filePath(QLatin1String(kRecordFile)));
    // No record file means no recorded run, so the list is empty.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splitting leaves an empty piece after the final newline.
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue& arg :
            QJsonDocument::fromJson(line).object().value(QStringLiteral("args")).toArray())
            args << arg.toString();
        result << args;
    }
    return result;
}

int FakePgrep::runsFor(const QString& pattern) const
{
    // The monitor anchors its patterns at the start of a name.
    const QString anchored = QLatin1Char('^') + pattern;
    int count = 0;
    // Only a whole match counts: for "Abc" the last argument must be "Abc" or "^Abc", not "Abcd".
    for (const QStringList& args : runs())
        count += args.size() == kArgumentCount && (args.last() == pattern || args.last() == anchored);
    return count;
}

int FakePgrep::refusedRuns() const
{
    int count = 0;
    // The size is tested first, so a run with fewer arguments is counted without reading past its
    // end.
    for (const QStringList& args : runs())
        count += !(args.size() == kArgumentCount && args[0] == QLatin1String("-i")
            && args[1] == QLatin1String("-l"));
    return count;
}

void FakePgrep::save()
{
    // Whole or not at all: a run may be reading it right now.
    QSaveFile file(m_dir.filePath(QLatin1String(kControlFile)));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(m_control).toJson());
        // QSaveFile writes to a temporary file, and the control file changes only with this
        // commit.
        file.commit();
    }
}
