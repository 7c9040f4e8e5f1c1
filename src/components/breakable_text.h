#pragma once

#include <QString>

// `text` with line-break chances (zero-width spaces) in its long stretches that have none of their
// own: a word-wrapping label breaks a long name or quoted line there instead of cutting off the
// rest of the message.
QString breakableText(const QString &text);
