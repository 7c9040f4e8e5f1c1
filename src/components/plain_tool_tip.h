#pragma once

#include "components/breakable_text.h"

#include <QString>

// A tooltip that shows `text` as it is. Qt reads a tooltip that looks like HTML as HTML, and a
// sensor's name, a file's path or a device's error may look like it. A long name or path wraps
// rather than running off the screen.
inline QString plainToolTip(const QString &text)
{
    return text.isEmpty()
               ? QString()
               : QStringLiteral("<span>%1</span>").arg(breakableText(text).toHtmlEscaped());
}
