#include "app/core_thread.h"

CoreThread::CoreThread() : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("core"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

CoreRelay::CoreRelay(const QObject *core)
    : m_core(core), m_object(callOn(core, [] { return new QObject; }))
{
}

CoreRelay::~CoreRelay()
{
    callOn(m_core, [object = m_object] { delete object; });
}

CoreThread::~CoreThread()
{
    // The context is deleted on its thread, before the loop ends.
    callOn(m_context.get(), [this] { m_context.reset(); });
    m_thread.quit();
    m_thread.wait();
}
