#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

// Puts a "pgrep" of the test's making first on PATH while it lives: a python3
// stand-in that reports the processes the test names, hangs or fails on
// request, records its arguments and refuses arguments other than
// "-i", "-l" and one pattern. Missing mode puts no pgrep on PATH at all.
class FakePgrep
{
public:
    enum class Mode { Fake, Missing };

    explicit FakePgrep(Mode mode = Mode::Fake);
    ~FakePgrep();
    FakePgrep(const FakePgrep&) = delete;
    FakePgrep& operator=(const FakePgrep&) = delete;

    bool isValid() const { return m_valid; }

    // Each call replaces its part of the control file; read by every run.
    FakePgrep& processes(const QStringList& names);
    FakePgrep& hang(const QStringList& patterns);
    FakePgrep& exitWith(const QString& pattern, int code);
    // pattern's run writes bytes on stdout and on stderr, then reports found.
    FakePgrep& flood(const QString& pattern, qint64 bytes);

    // The arguments of every run so far, oldest first.
    QList<QStringList> runs() const;
    int runsFor(const QString& pattern) const;
    // Runs whose arguments were not "-i", "-l", pattern.
    int refusedRuns() const;

private:
    void save();

    QTemporaryDir m_dir;
    QJsonObject m_control;
    QByteArray m_oldPath;
    QByteArray m_oldControl;
    bool m_valid = false;
};
