#include "components/breakable_text.h"

#include <QTextBoundaryFinder>

namespace
{

// Stretches up to this long between two chances to break a line are left whole; longer ones get
// a chance after each separator and at the latest after this many characters.
constexpr int kLongestRun = 24;
const QChar kZeroWidthSpace(0x200B);

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\' || c == u',' || c == u'.' || c == u'_' || c == u'-' ||
           c == u';' || c == u':';
}

void appendWithChances(QString &out, QStringView stretch)
{
    if (stretch.size() <= kLongestRun) {
        out += stretch;
        return;
    }
    int sinceChance = 0;
    for (qsizetype i = 0; i < stretch.size(); ++i) {
        out += stretch[i];
        const bool last = i + 1 == stretch.size();
        if (!last && !stretch[i].isHighSurrogate() && !stretch[i + 1].isSpace() &&
            (isSeparator(stretch[i]) || ++sinceChance >= kLongestRun)) {
            out += kZeroWidthSpace;
            sinceChance = 0;
        }
    }
}

} // namespace

QString breakableText(const QString &text)
{
    // The chances the text has already (spaces, between Chinese characters), as a label finds
    // them; only the stretches between them that are too long get more.
    QString broken;
    broken.reserve(text.size() + text.size() / kLongestRun);
    QTextBoundaryFinder chances(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = chances.toNextBoundary(); end > 0; end = chances.toNextBoundary()) {
        appendWithChances(broken, QStringView(text).mid(start, end - start));
        start = end;
    }
    appendWithChances(broken, QStringView(text).mid(start)); // left if the finder could not run
    return broken;
}
