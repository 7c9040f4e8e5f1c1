#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The vector image at `path` drawn at `size` (logical pixels) in a single colour.
QPixmap tintedSvg(const QString &path, QSize size, const QColor &color, qreal devicePixelRatio);
