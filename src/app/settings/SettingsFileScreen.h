#pragma once

#include <QString>
#include <QStringList>

// Qt's settings reader trusts its file. It decodes every "@Variant(" value of a
// section (of the whole file, on a write) with no bound on the counts it
// declares, so one such value makes it reserve gigabytes; a quote left open or
// a backslash at a line's end makes it read the rest of the file as one value,
// and its next write drops every group after it; a file of any size is read
// whole on the GUI thread and written back whole.
//
// Run before anything reads the settings, the screen reads the file as Qt's
// reader does and leaves out only the lines it cannot read within bounds: a
// stored variant past its bytes; a line that runs on over a group or key a line
// scan finds on its own line (the damaged line goes, what it swallowed stays);
// a group without its ']', a line with no '=', a line holding control bytes no
// settings writer writes. A file past kMaxFileBytes is set aside whole and the
// start goes on with defaults. Either way the file as it was is kept beside it.
class SettingsFileScreen
{
public:
    // Beside the settings file, the file as it was before lines were left out.
    static inline const QString kSetAsideSuffix = QStringLiteral(".unreadable");
    // Ours is about 5 KB. The largest values are the Logic and Cubase marker
    // stores and ten saved Logic marker lists: ten lists of 120 markers (the
    // unit's setlist) with long names, and stores of 1000 markers each, come
    // to 1.6 MB; this bound still holds ten saved lists of about 900 markers
    // each. A larger file is no settings file of ours, and reading it holds
    // the start for seconds.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
    // A key name from the file is cut to this many characters for the user.
    static constexpr int kMaxNameChars = 64;

    struct Outcome
    {
        QString path;
        // The keys ("section/key", as written in the file) left out of it, and
        // "line N" for damaged lines that name no key.
        QStringList leftOut;
        // The file was past kMaxFileBytes: it was moved aside whole.
        bool tooLarge = false;
        qint64 size = 0;
        // Where the file as it was is kept; empty when nothing was set aside.
        QString setAside;
        // The keys the file still holds.
        int keptSettings = 0;
        // NUL bytes: UTF-16 text or binary data, no file a settings writer wrote.
        bool notText = false;
        // Why the file could not be repaired; it was left as it was then.
        QString repairError;

        bool changedFile() const { return tooLarge || !leftOut.isEmpty(); }
    };

    SettingsFileScreen() = delete;

    static Outcome screen(const QString& path);
    // What the user is told of an outcome that changedFile(), in printable text.
    static QString noticeText(const Outcome& outcome);
    // The files QSettings() reads for the user: the application's and the
    // organisation's. Those it had to change are kept for userSettingsOutcomes().
    static QList<Outcome> screenUserSettings();
    // What the last screenUserSettings() changed, for the user's notice.
    static QList<Outcome> userSettingsOutcomes();
};
