#include "app/window_geometry.h"

#include <algorithm>

namespace
{

double fit(double display, double low, double high)
{
    const double preferred = std::clamp(0.8 * display, low, high);
    return preferred > display ? 0.9 * display : preferred;
}

} // namespace

WindowGeometry windowGeometryFor(QSizeF logical)
{
    const double width = fit(logical.width(), 1024, 1500);
    const double height = fit(logical.height(), 768, 1028);
    return {QSizeF(width, height),
            QSizeF(std::min(0.9 * width, 1350.0), std::min(0.9 * height, 900.0))};
}
