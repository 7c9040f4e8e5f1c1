#pragma once

#include <QFont>

// A font of the application at `pixelSize`. Sizes are in pixels so that the desktop's text
// scaling never changes them.
inline QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
