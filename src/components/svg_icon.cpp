#include "components/svg_icon.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

QPixmap tintedSvg(const QString &path, QSize size, const QColor &color, qreal devicePixelRatio)
{
    // Every card asks for the same few icons, and reading and drawing their SVGs anew was a good
    // part of adding a card.
    const QString key = QStringLiteral("tintedSvg:%1:%2x%3:%4:%5")
                            .arg(path)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba())
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(size * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}
