/*
 * Builds the three fronts from the objects the context hands out.
 */
#include "app/core_front.h"

#include "app/app_context.h"

CoreFront::CoreFront(AppContext &context)
    : m_devices(context.deviceManager()), m_server(context.server()), m_recorder(context.recorder())
{
}
