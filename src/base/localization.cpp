#include "base/localization.h"

#include "base/log_categories.h"
#include "base/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>

namespace
{

void flatten(const QJsonObject &object, const QString &prefix, QHash<QString, QString> &out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it->isObject())
            flatten(it->toObject(), key, out);
        else
            out.insert(key, it->toString());
    }
}

QString systemLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::English)
        return QStringLiteral("en-US");
    if (system.language() == QLocale::Chinese)
        return QStringLiteral("zh-TW");
    return QString::fromLatin1(Localization::kFallbackLocale);
}

} // namespace

const QStringList &Localization::supportedLocales()
{
    static const QStringList locales{QStringLiteral("zh-TW"), QStringLiteral("en-US")};
    return locales;
}

Localization &Localization::instance()
{
    static Localization *localization = [] {
        auto *created = new Localization;
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return *localization;
}

QHash<QString, QString> Localization::load(const QString &locale)
{
    QFile file(QStringLiteral(":/translations/%1.json").arg(locale));
    QHash<QString, QString> texts;
    if (file.open(QIODevice::ReadOnly))
        flatten(QJsonDocument::fromJson(file.readAll()).object(), QString(), texts);
    return texts;
}

void Localization::start()
{
    const QString saved = Settings::instance().interfaceLocale();
    if (!saved.isEmpty() && !supportedLocales().contains(saved))
        qCWarning(lcMain).noquote()
            << QStringLiteral("The saved language \"%1\" is not one of %2; using %3")
                   .arg(saved, supportedLocales().join(QStringLiteral(", ")), systemLocale());
    setLocale(supportedLocales().contains(saved) ? saved : systemLocale());
}

void Localization::setLocale(const QString &locale)
{
    if (!supportedLocales().contains(locale))
        return;
    Settings::instance().setInterfaceLocale(locale);
    if (locale == m_locale)
        return;
    m_locale = locale;
    m_texts = load(locale);
    // Qt's own words (the file dialog, a text field's menu) follow where Qt has them. Re-installing
    // makes Qt send LanguageChange to every widget.
    QCoreApplication::removeTranslator(&m_qtTexts);
    QCoreApplication::removeTranslator(this);
    if (m_qtTexts.load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qtTexts);
    QCoreApplication::installTranslator(this);
}

QString Localization::translate(const char *, const char *sourceText, const char *, int) const
{
    return m_texts.value(QString::fromUtf8(sourceText));
}

namespace
{

QString filled(QString text, const QHash<QString, QString> &placeholders)
{
    for (auto it = placeholders.begin(); it != placeholders.end(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    return text;
}

} // namespace

QString trKey(const char *key, const QHash<QString, QString> &placeholders)
{
    return filled(qtTrId(key), placeholders);
}

QString TrText::in(TextLanguage language) const
{
    static const QHash<QString, QString> english = Localization::load(QStringLiteral("en-US"));
    QHash<QString, QString> all = placeholders;
    for (const auto &[placeholder, part] : parts)
        all.insert(placeholder, part.in(language));
    return filled(language == TextLanguage::English ? english.value(QString::fromUtf8(key))
                                                    : qtTrId(key),
                  all);
}
