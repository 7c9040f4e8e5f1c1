#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <utility>
#include <vector>

// Texts looked up by dotted key ("dialog.confirm") from the JSON translation files, with named
// placeholders in braces. Installed as a QTranslator, so qtTrId() finds the texts and a switch of
// locale sends LanguageChange to every widget.
class Localization : public QTranslator
{
    Q_OBJECT
public:
    static const QStringList &supportedLocales(); // zh-TW, en-US
    static constexpr const char *kFallbackLocale = "zh-TW";

    // The process-wide instance (created and installed on first use). One per process because Qt's
    // translators are: qtTrId() and LanguageChange go through the application object.
    static Localization &instance();

    // Loads the saved locale, or the system's when it is supported, else the fallback.
    void start();
    // Switches every text to `locale` and saves the choice. Unsupported locales are ignored.
    void setLocale(const QString &locale);
    QString locale() const { return m_locale; }

    // The flattened key -> text table of a translation file.
    static QHash<QString, QString> load(const QString &locale);

    bool isEmpty() const override { return m_texts.isEmpty(); }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override;

private:
    Localization() = default;

    QString m_locale;
    QHash<QString, QString> m_texts;
    QTranslator m_qtTexts; // Qt's own, from its translations package
};

// The text of `key` in the current locale with {placeholders} filled in.
QString trKey(const char *key, const QHash<QString, QString> &placeholders = {});

// The language a TrText is put in: the window's, or English, the language of the log and of the
// bridge's console (which has no language of its own).
enum class TextLanguage { Current, English };

// A text kept as its key and placeholders, for what stays on screen across a change of language
// and for messages that the log and the window each give in their own language.
struct TrText {
    TrText(const char *key, QHash<QString, QString> placeholders = {})
        : key(key), placeholders(std::move(placeholders))
    {
    }

    const char *key;
    QHash<QString, QString> placeholders;
    // Placeholders filled with texts of their own, put in the same language.
    std::vector<std::pair<QString, TrText>> parts;

    TrText &with(const QString &placeholder, TrText part)
    {
        parts.emplace_back(placeholder, std::move(part));
        return *this;
    }
    QString in(TextLanguage language) const;
    QString toString() const { return in(TextLanguage::Current); }
};
