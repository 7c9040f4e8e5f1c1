#include "base/localization.h"
#include "base/settings.h"
#include "components/brand_colors.h"
#include "components/breakable_text.h"
#include "components/color_snippet.h"
#include "support/log_capture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TstUiSupport : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini"))); }

    void colorConvert_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("six digits") << "#f09224" << QColor(240, 146, 36, 255);
        QTest::newRow("without #") << "f09224" << QColor(240, 146, 36, 255);
        QTest::newRow("upper case, # inside") << "#F0#9224" << QColor(240, 146, 36, 255);
        QTest::newRow("eight digits") << "#80f09224" << QColor(240, 146, 36, 128);
        QTest::newRow("three digits") << "#fff" << QColor(255, 255, 255, 255);
        QTest::newRow("empty") << "" << QColor(255, 255, 255, 255);
        QTest::newRow("seven digits") << "#f092241" << QColor(255, 255, 255, 255);
    }
    void colorConvert()
    {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(::colorConvert(text), colour);
    }

    void colorConvertRejectsNonHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("0x prefix") << "0xf09224";
        QTest::newRow("not hex") << "#f0922g";
        QTest::newRow("sign") << "+f0922";
    }
    void colorConvertRejectsNonHex()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(ColorFormatError, ::colorConvert(text));
    }

    // A word-wrapping label breaks only where the text lets it: long runs get chances.
    void breakableText_data()
    {
        const QString z(QChar(0x200B));
        const QString w24(24, QLatin1Char('W'));
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("broken");
        QTest::newRow("words left whole") << "Cannot record: no space left on device"
                                          << "Cannot record: no space left on device";
        QTest::newRow("24 letters left whole") << w24 + " x" << w24 + " x";
        QTest::newRow("a long name, every 24") << w24 + w24 + "WW?" << w24 + z + w24 + z + "WW?";
        QTest::newRow("a path, after its separators")
            << "at /home/teacher/Documents/lesson.csv."
            << "at /" + z + "home/" + z + "teacher/" + z + "Documents/" + z + "lesson." + z +
                   "csv.";
        // 30 characters outside the basic plane: never between the halves of one.
        QTest::newRow("emoji kept whole")
            << QString::fromUtf8("😀").repeated(30)
            << QString::fromUtf8("😀").repeated(24) + z + QString::fromUtf8("😀").repeated(6);
    }
    void breakableText()
    {
        QFETCH(QString, text);
        QFETCH(QString, broken);
        QCOMPARE(::breakableText(text), broken);
    }

    void brandColours()
    {
        QCOMPARE(kBrandOrange, QColor(240, 146, 36));
        QCOMPARE(kBrandDark, QColor(48, 56, 65));
        QCOMPARE(kBrandCream, QColor(253, 245, 237));
        QCOMPARE(kStartRed, QColor(216, 31, 38));
        QCOMPARE(kStartRedHover, QColor(168, 21, 27));
    }

    void translationsMatchAndCoverTheCode()
    {
        const auto zh = Localization::load(QStringLiteral("zh-TW"));
        const auto en = Localization::load(QStringLiteral("en-US"));
        QVERIFY(!zh.isEmpty());
        QCOMPARE(QSet<QString>(zh.keyBegin(), zh.keyEnd()),
                 QSet<QString>(en.keyBegin(), en.keyEnd()));
        static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
        auto placeholders = [](const QString &text) {
            QSet<QString> names;
            for (const auto &match : placeholder.globalMatch(text))
                names << match.captured(1);
            return names;
        };
        for (auto it = zh.begin(); it != zh.end(); ++it) {
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
            QVERIFY2(placeholders(it.value()) == placeholders(en.value(it.key())),
                     qPrintable(it.key()));
        }

        // Every key the code asks for exists.
        static const QRegularExpression use(QStringLiteral("(?:trKey\\(|TrText[({])\"([\\w.]+)\""));
        QDirIterator files(QStringLiteral(TAVOLIN_SOURCE_DIR "/src"), {QStringLiteral("*.cpp")},
                           QDir::Files, QDirIterator::Subdirectories);
        int uses = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const auto &match : use.globalMatch(QString::fromUtf8(file.readAll()))) {
                ++uses;
                QVERIFY2(zh.contains(match.captured(1)), qPrintable(match.captured(1)));
            }
        }
        QVERIFY(uses > 0);
    }

    void placeholdersAreFilled()
    {
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QCOMPARE(trKey("dialog.confirmDisconnect",
                       {{QStringLiteral("name"), QStringLiteral("Tavolin A")}}),
                 QStringLiteral("Disconnect Tavolin A?"));
        Localization::instance().setLocale(QStringLiteral("xx-XX")); // ignored
        QCOMPARE(Localization::instance().locale(), QStringLiteral("en-US"));
    }

    void scratchEditorAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("warned");
        const QString fallback = QString::fromLatin1(Settings::kDefaultScratchEditorUrl);
        QTest::newRow("default") << QString() << fallback << false;
        QTest::newRow("https") << "https://editor.example.org/"
                               << "https://editor.example.org/" << false;
        QTest::newRow("https without path") << "https://editor.example.org"
                                            << "https://editor.example.org/" << false;
        QTest::newRow("http") << "http://editor.example.org/" << fallback << true;
        QTest::newRow("file") << "file:///etc/passwd" << fallback << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << fallback << true;
    }
    void scratchEditorAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, used);
        QFETCH(bool, warned);
        Settings &settings = Settings::instance();
        if (stored.isEmpty())
            Settings::useFile(m_dir.filePath(QStringLiteral("fresh.ini")));
        else
            settings.setValue(Settings::Key::ScratchEditorUrl, stored);
        LogCapture log;
        QCOMPARE(Settings::instance().scratchEditorUrl().toString(), used);
        QCOMPARE(log.linesOf(QStringLiteral("main")).size(), warned ? 1 : 0);
        if (warned)
            QVERIFY(log.linesOf(QStringLiteral("main"))[0].startsWith(QStringLiteral("WARNING|")));
    }

    void anUnknownSavedLanguageIsSaid()
    {
        Settings::useFile(m_dir.filePath(QStringLiteral("french.ini")));
        Settings::instance().setInterfaceLocale(QStringLiteral("fr-FR"));
        LogCapture log;
        Localization::instance().start();
        const QStringList lines = log.linesOf(QStringLiteral("main"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("\"fr-FR\" is not one of zh-TW, en-US")),
                 qPrintable(lines[0]));
        QVERIFY(Localization::supportedLocales().contains(Localization::instance().locale()));
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }

    void qtsOwnWordsFollowTheLanguage()
    {
        // The file dialog's buttons, a text field's menu: Qt's own translations.
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QVERIFY2(cancel != QStringLiteral("Cancel") && !cancel.isEmpty(), qPrintable(cancel));
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(trKey("dialog.cancel"), QStringLiteral("Cancel")); // the app's own still win
    }

    void startingAgainWritesNoSettings()
    {
        const QString path = m_dir.filePath(QStringLiteral("again.ini"));
        Settings::useFile(path);
        Settings::instance().setInterfaceLocale(QStringLiteral("zh-TW"));
        const QDateTime longAgo(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        Localization::instance().start();
        QCOMPARE(Localization::instance().locale(), QStringLiteral("zh-TW"));
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), longAgo);
        Localization::instance().setLocale(QStringLiteral("en-US"));
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }

    void settingsThatCannotBeSavedAreSaidOnce()
    {
        const QString blocked = m_dir.filePath(QStringLiteral("blocked.ini"));
        QVERIFY(QDir().mkpath(blocked)); // a folder where the file should be
        Settings::useFile(blocked);
        LogCapture log;
        Settings::instance().setInterfaceLocale(QStringLiteral("en-US"));
        Settings::instance().setDeviceName(QStringLiteral("BLE/1"), QStringLiteral("Group 7"));
        const QStringList lines = log.linesOf(QStringLiteral("main"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("cannot be saved to ") + blocked),
                 qPrintable(lines[0]));
        // What was chosen still holds for this run.
        QCOMPARE(Settings::instance().interfaceLocale(), QStringLiteral("en-US"));
        QCOMPARE(Settings::instance().deviceName(QStringLiteral("BLE/1")),
                 QStringLiteral("Group 7"));
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
};

QTEST_GUILESS_MAIN(TstUiSupport)
#include "tst_ui_support.moc"
