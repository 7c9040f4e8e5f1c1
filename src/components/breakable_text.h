#pragma once

#include <QString>

// `text` with line-break chances in its long runs without a space: a word-wrapping label breaks
// a long path, name or quoted line there instead of cutting off the rest of the message.
QString breakableText(const QString &text);
