/*
 * Defines the brand colours through colorConvert() during static initialisation, so static
 * initialisers in other source files cannot rely on them.
 */
#include "components/brand_colors.h"

#include "components/color_snippet.h"

const QColor kBrandOrange = colorConvert(QStringLiteral("#f09224"));
const QColor kBrandDark = colorConvert(QStringLiteral("#303841"));
const QColor kBrandCream = colorConvert(QStringLiteral("#fdf5ed"));
const QColor kStartRed = colorConvert(QStringLiteral("#d81f26"));
const QColor kStartRedHover = colorConvert(QStringLiteral("#a8151b"));
