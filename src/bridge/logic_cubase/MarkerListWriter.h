#pragma once

#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

class QLoggingCategory;

// Writes the marker stores' settings values on a worker thread: a sync rewrites
// the whole settings file, which takes longer than a GUI frame once a list holds
// a thousand markers. Per key only the newest text is kept, so writes of one key
// land in the order given and the last one wins; QSettings replaces the file
// atomically, so a reader never sees half a list.
class MarkerListWriter
{
public:
    using Category = const QLoggingCategory& (*)();

    static MarkerListWriter& instance();

    void write(const QString& key, const QString& text, Category category);
    // Returns once every write handed in so far is in the settings file.
    void flush();

    MarkerListWriter(const MarkerListWriter&) = delete;
    MarkerListWriter& operator=(const MarkerListWriter&) = delete;
    ~MarkerListWriter();

private:
    struct Pending
    {
        QString text;
        Category category;
    };

    MarkerListWriter();
    void run();

    std::mutex m_mutex; // guards m_pending, m_busy and m_stopping
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    QHash<QString, Pending> m_pending;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
