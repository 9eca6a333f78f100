#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A python3 stand-in for dfu-util that does what the test tells it: writes output
// chunks (by default the transcript of a complete dfu-util 0.11 run for its
// arguments), hangs, repeats a line, exits with a code, dies by a signal or
// uploads given bytes. It
// records the arguments of each run and keeps a copy of the file it was given.
// The plan is read when the tool starts, so set it before the operation begins.
class FakeDfuUtil
{
public:
    FakeDfuUtil();
    ~FakeDfuUtil();
    FakeDfuUtil(const FakeDfuUtil&) = delete;
    FakeDfuUtil& operator=(const FakeDfuUtil&) = delete;

    // The executable to hand to the controller.
    static QString path();
    // One redraw of dfu-util's progress bar: "\r%s\t[%s] %3d%% %12d bytes".
    static QByteArray progressLine(const QString& phase, int percent, int bytes = 0);

    // Each call replaces the plan; the chunks go out one by one.
    FakeDfuUtil& output(const QList<QByteArray>& chunks);
    FakeDfuUtil& standardError(const QString& text);
    FakeDfuUtil& exitWith(int code);
    FakeDfuUtil& hang();
    // After the output, writes its last chunk again every `pauseMs` until killed.
    FakeDfuUtil& repeatLast(int pauseMs);
    FakeDfuUtil& dieBySignal(int signalNumber);
    FakeDfuUtil& upload(const QByteArray& bytes);
    // For run `index` (0 first) only: exit with `code` in place of the plan's end.
    FakeDfuUtil& exitRunWith(int index, int code);
    // A fresh plan: a complete run's transcript, then exit 0.
    FakeDfuUtil& reset();

    QList<QStringList> runs() const;
    QStringList lastArguments() const;
    QByteArray keptFile() const;

private:
    void save();

    QTemporaryDir m_dir;
    QJsonObject m_plan;
};
