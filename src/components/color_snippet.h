#pragma once

#include <QColor>
#include <QString>

#include <stdexcept>

// Raised by colorConvert for colour text of the right length that is not hexadecimal.
class ColorFormatError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// "#f09224" -> opaque (240, 146, 36); "#80f09224" -> the same at alpha 128. Every "#" is
// removed first; any length other than 6 or 8 gives opaque white.
QColor colorConvert(const QString &text);
