/*
 * Hands settings texts from the callers to one worker thread and lets a caller wait until they are
 * on disk. write() puts a text in m_pending and wakes run(), which takes the whole map and writes
 * it with the mutex released. flush() waits until the map is empty and no batch is being written.
 */
#include "bridge/logic_cubase/MarkerListWriter.h"

#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>

#include <utility>

MarkerListWriter& MarkerListWriter::instance()
{
    static MarkerListWriter writer;
    return writer;
}

MarkerListWriter::MarkerListWriter()
    : m_thread([this] { run(); })
{
}

MarkerListWriter::~MarkerListWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void MarkerListWriter::write(const QString& key, const QString& text, Category category)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(key, Pending { text, category });
    }
    m_wake.notify_one();
}

void MarkerListWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.isEmpty() && !m_busy; });
}

void MarkerListWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.isEmpty(); });
        // Reached with an empty map only when stopping, so texts still pending at destruction are
        // written before the thread ends.
        if (m_pending.isEmpty())
            return;
        const QHash<QString, Pending> batch = std::exchange(m_pending, {});
        // Set under the lock that emptied m_pending; without it flush() would return while the
        // batch is still being written.
        m_busy = true;
        lock.unlock();
        {
            QSettings settings;
            for (auto it = batch.cbegin(); it != batch.cend(); ++it)
                settings.setValue(it.key(), it->text);
            if (!SettingsWriteCheck::commit(settings, QStringLiteral("markers"))) {
                for (auto it = batch.cbegin(); it != batch.cend(); ++it)
                    qCWarning(it->category) << "Could not write the markers to" << settings.fileName();
            }
        }
        lock.lock();
        m_busy = false;
        if (m_pending.isEmpty())
            m_idle.notify_all();
    }
}
