#include "app/window_geometry.h"

#include <algorithm>

WindowGeometry windowGeometryFor(QSizeF available)
{
    const double preferredWidth = std::clamp(0.8 * available.width(), 1024.0, 1500.0);
    const double width =
        preferredWidth > available.width() ? 0.9 * available.width() : preferredWidth;
    // The window's frame takes its title bar from the same height.
    const double room = available.height() - kTitleBarAllowance;
    const double height = std::min(std::clamp(0.8 * available.height(), 768.0, 1028.0), room);
    return {QSizeF(width, height),
            QSizeF(std::min(0.9 * width, 1350.0), std::min(0.9 * height, 900.0))};
}
