#pragma once

#include <QString>

// A tooltip that shows `text` as it is. Qt reads a tooltip that looks like HTML as HTML, and a
// sensor's name, a file's path or a device's error may look like it.
inline QString plainToolTip(const QString &text)
{
    return text.isEmpty() ? QString() : QStringLiteral("<span>%1</span>").arg(text.toHtmlEscaped());
}
