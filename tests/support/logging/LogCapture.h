#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtMessageHandler>

// Records every log line while it lives, from any thread, so a test can check
// what was logged (and that nothing was). One capture at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Entry> entries() const;
    // Lines of that level whose message contains the fragment.
    qsizetype count(QtMsgType type, const QString& fragment) const;
    bool contains(QtMsgType type, const QString& fragment) const { return count(type, fragment) > 0; }
    // Messages of one category, of any level, oldest first.
    QStringList messages(const QString& category) const;
    bool containsMessage(const QString& category, const QString& fragment) const
    {
        return messages(category).join(QLatin1Char('\n')).contains(fragment);
    }
    // Lines of warning level or worse.
    qsizetype problemCount() const;
    void clear();

private:
    QtMessageHandler m_previous = nullptr;
};
