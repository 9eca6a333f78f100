#include "DeviceLogContext.h"

namespace {

// The tag lives on the heap behind a trivially destructible pointer, so a line
// logged while the thread is being torn down still finds a valid (null) state.
thread_local QString* t_tag = nullptr;

struct TagCleanup
{
    ~TagCleanup()
    {
        delete t_tag;
        t_tag = nullptr;
    }
};

QString& tagStorage()
{
    thread_local TagCleanup cleanup;
    (void)cleanup;
    if (!t_tag)
        t_tag = new QString;
    return *t_tag;
}

} // namespace

void DeviceLogContext::set(const QString& tag)
{
    tagStorage() = tag;
}

void DeviceLogContext::clear()
{
    if (t_tag)
        t_tag->clear();
}

QString DeviceLogContext::current()
{
    return t_tag ? *t_tag : QString();
}

DeviceLogScope::DeviceLogScope(const QString& tag)
    : m_previousTag(DeviceLogContext::current())
{
    DeviceLogContext::set(tag);
}

DeviceLogScope::~DeviceLogScope()
{
    if (m_previousTag.isEmpty())
        DeviceLogContext::clear();
    else
        DeviceLogContext::set(m_previousTag);
}
