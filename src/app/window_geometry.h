#pragma once

#include <QSizeF>

struct WindowGeometry {
    QSizeF size;
    QSizeF minimumSize;
};

// The main window's size for a display of `logical` size (physical pixels / device pixel ratio):
// 80 % of the display within [1024, 1500] x [768, 1028], or 90 % where that would not fit;
// the minimum is 90 % of that, at most 1350 x 900.
WindowGeometry windowGeometryFor(QSizeF logical);
