#pragma once

#include <QColor>

// The brand colours every screen takes its colours from.
extern const QColor kBrandOrange;   // #f09224
extern const QColor kBrandDark;     // #303841
extern const QColor kBrandCream;    // #fdf5ed
extern const QColor kStartRed;      // #d81f26
extern const QColor kStartRedHover; // #a8151b
