#pragma once

#include <QSizeF>

struct WindowGeometry {
    QSizeF size;
    QSizeF minimumSize;
};

// What a window's title bar and frame take above its content, at most.
constexpr double kTitleBarAllowance = 36;

// The main window's content size for a screen whose area free of panels and taskbars is
// `available` (logical pixels): 80 % of the width within [1024, 1500], or 90 % where that would
// not fit; 80 % of the height within [768, 1028], but never more than the available height less
// the title bar. The minimum is 90 % of that, at most 1350 x 900.
WindowGeometry windowGeometryFor(QSizeF available);
