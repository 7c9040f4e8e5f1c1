/*
 * Owns the one platform object of the process: instance() makes a MethodChannelQuickBluePlus when
 * the slot is empty, and setInstance() destroys the object held and puts another in its place.
 */
#include "quick_blue_plus/quick_blue_plus_platform.h"

#include "quick_blue_plus/method_channel_quick_blue_plus.h"

namespace
{

std::unique_ptr<QuickBluePlusPlatform> &slot()
{
    static std::unique_ptr<QuickBluePlusPlatform> platform;
    return platform;
}

} // namespace

QuickBluePlusPlatform &QuickBluePlusPlatform::instance()
{
    auto &platform = slot();
    if (!platform)
        platform = std::make_unique<MethodChannelQuickBluePlus>();
    return *platform;
}

void QuickBluePlusPlatform::setInstance(std::unique_ptr<QuickBluePlusPlatform> platform)
{
    slot() = std::move(platform);
}
