#include "components/breakable_text.h"

namespace
{

// Runs up to this long are left whole; longer ones get a chance after each separator and at the
// latest after this many characters.
constexpr int kLongestRun = 24;
const QChar kZeroWidthSpace(0x200B);

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\' || c == u',' || c == u'.' || c == u'_' || c == u'-' ||
           c == u';' || c == u':';
}

} // namespace

QString breakableText(const QString &text)
{
    QString broken;
    broken.reserve(text.size() + text.size() / kLongestRun);
    qsizetype runStart = 0;
    while (runStart < text.size()) {
        qsizetype runEnd = runStart;
        while (runEnd < text.size() && !text[runEnd].isSpace())
            ++runEnd;
        int sinceChance = 0;
        for (qsizetype i = runStart; i < runEnd; ++i) {
            broken += text[i];
            const bool last = i + 1 == runEnd;
            if (runEnd - runStart > kLongestRun && !last && !text[i].isHighSurrogate() &&
                (isSeparator(text[i]) || ++sinceChance >= kLongestRun)) {
                broken += kZeroWidthSpace;
                sinceChance = 0;
            }
        }
        // The space (or spaces) after the run.
        for (runStart = runEnd; runStart < text.size() && text[runStart].isSpace(); ++runStart)
            broken += text[runStart];
    }
    return broken;
}
