#pragma once

#include "LogFile.h"

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QtGlobal>

// The process-wide message handler and the rotating log file "talvix_link.log"
// in the application data folder (rotated at start and within a run past
// LogFile::kDefaultMaxBytes).
class Logger
{
public:
    Logger() = delete;

    // The six default filter rules, each followed by a line feed.
    static QString defaultFilterRules();

    // Sets the default filter rules, or the value of TALVIXLINK_LOG_RULES when it
    // is set and not empty (it replaces the defaults whole).
    static void setupFilterRules();

    // Rotates, opens the log file, writes its header, installs the handler and
    // starts the cloud log uploader. Called once at start-up.
    static void init();
    // init() in two steps, for a start-up that screens the settings file in
    // between: the uploader's worker reads settings as soon as it starts.
    static void initLogFile();
    static void startCloudUploader();

    static QString logFileName();

    // One log line without its line feed: "%1 %2%3 %4".
    static QString formatLine(const QTime& time, QtMsgType type, const char* category, const QString& taggedMessage);
    // The same line in UTF-8, for a time of day in milliseconds: what the handler writes.
    static QByteArray lineBytes(int msOfDay, QtMsgType type, const char* category, const QString& taggedMessage);

    // Moves "<path>.3" to ".4", ".2" to ".3", ".1" to ".2" and the file itself
    // to ".1"; an empty file is removed instead (LogFile::rotate).
    static void rotateLogFiles(const QString& path);

    // The processor brand, or "Unknown Processor".
    static QString cpuBrandString();

    static QString headerBlock();

    // The log file (null before init); not open when it could not be made,
    // and then failing with the reason.
    static LogFile* logFile();
};

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
