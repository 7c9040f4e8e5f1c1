/*
 * Checks the helpers beneath the interface: reading colours from text, giving long words places to
 * break, the translations, and the settings with their log messages. Settings and Localization are
 * shared by the whole process, so a test that switches the settings file or the language affects
 * those that run after it; several switch back at their end for this reason. Tests that expect a
 * message start a LogCapture just before the step that should log, and then count the lines.
 */
#include "base/localization.h"
#include "base/settings.h"
#include "components/brand_colors.h"
#include "components/breakable_text.h"
#include "components/color_snippet.h"
#include "support/log_capture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QtTest>

class TstUiSupport : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini"))); }

    // Every # is dropped, wherever it stands. Eight digits are read with alpha first: 80 f0 92 24
    // becomes alpha 128 and the colour 240, 146, 36. Empty text and a wrong number of digits give
    // opaque white and do not throw.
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
        // The leading :: is needed, since the test method of the same name hides the function.
        QCOMPARE(::colorConvert(text), colour);
    }

    // These texts have six or eight characters, so their length alone does not give them away.
    // Qt's own number parsing in base 16 accepts a 0x prefix and a sign, so each character has to
    // be checked as a digit.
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

    // A word-wrapping label breaks a line only where the text lets it (UAX #14): long stretches
    // without such a chance get some, and nothing else changes.
    void breakableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("getsChances");
        // 24 letters is the longest stretch expected to stay as it is; two of these and two more
        // letters must be broken.
        const QString w24(24, QLatin1Char('W'));
        QTest::newRow("words") << "Cannot record: no space left on device" << false;
        QTest::newRow("24 letters") << w24 + " x" << false;
        QTest::newRow("a long name") << "Disconnect " + w24 + w24 + "WW?" << true;
        QTest::newRow("a path, which breaks after its slashes")
            << "Saved: /home/teacher/Documents/lessons/lesson_1.csv." << false;
        // The quoted part is 46 characters without a space, and a comma followed directly by a
        // letter is no place to break.
        QTest::newRow("a line of a file")
            << "line 1 is \"time_us,device_id,name,transport,value,acc_x\"" << true;
        // Chinese breaks between its characters already: a word in it stays whole.
        QTest::newRow("a word in Chinese")
            << QString::fromUtf8(
                   "請在Scratch中開啟這個錄製檔案並且確認所有的感測器都已經連線完成了")
            << false;
        // Letters outside the basic plane, each two UTF-16 units: never cut in two.
        QTest::newRow("letters outside the basic plane")
            << QString::fromUtf8("𝐀").repeated(30) << true;
    }
    void breakableText()
    {
        QFETCH(QString, text);
        QFETCH(bool, getsChances);
        const QString broken = ::breakableText(text);
        // Taking out the zero-width spaces must give the text back exactly: they may be added, but
        // no character changed, moved or lost.
        QCOMPARE(QString(broken).remove(QChar(0x200B)), text);
        QCOMPARE(broken != text, getsChances);
        // Walks through the places where Qt would allow a line to end. toNextBoundary() returns -1
        // after the last one, which ends the loop.
        QTextBoundaryFinder chances(QTextBoundaryFinder::Line, broken);
        qsizetype start = 0;
        for (qsizetype end = chances.toNextBoundary(); end > 0; end = chances.toNextBoundary()) {
            // Trimming removes the spaces at a line's end but not a zero-width space, which counts
            // as a character: 24 letters and the space after them make the 25 allowed. Counting in
            // UCS-4 makes a letter of two UTF-16 units count once.
            const QStringView stretch = QStringView(broken).mid(start, end - start).trimmed();
            QVERIFY2(stretch.toUcs4().size() <= 25, qPrintable(stretch.toString()));
            // A stretch ending on a high surrogate would mean that a break went between the two
            // halves of one letter.
            QVERIFY(!broken[end - 1].isHighSurrogate());
            start = end;
        }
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
        // Equal key sets mean that a key missing in one language shows up here, and that later
        // checks need to look at one of the two only.
        QCOMPARE(QSet<QString>(zh.keyBegin(), zh.keyEnd()),
                 QSet<QString>(en.keyBegin(), en.keyEnd()));
        static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
        // Collects names into a set, so a translation may reorder or repeat its placeholders, but
        // may not drop, add or rename one.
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
        // Finds keys written as literals in the .cpp files of the source folder. A key put
        // together at run time does not match the pattern and is not checked.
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
        // With a wrong folder or a pattern that no longer fits the code, the loop would check
        // nothing and pass; this makes it fail.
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

    // The default row has to come first: it switches to a new settings file, and the rows after it
    // store their address in that same file. Only https addresses are used as stored; the others
    // give way to the default with one warning. An address without a path comes back with a slash
    // at its end.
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
        // Started after the address is stored, so that just the lines from reading it are counted.
        LogCapture log;
        QCOMPARE(Settings::instance().scratchEditorUrl().toString(), used);
        QCOMPARE(log.linesOf(QStringLiteral("main")).size(), warned ? 1 : 0);
        if (warned)
            QVERIFY(log.linesOf(QStringLiteral("main"))[0].startsWith(QStringLiteral("WARNING|")));
    }

    void anUnknownSavedLanguageIsSaid()
    {
        Settings::useFile(m_dir.filePath(QStringLiteral("french.ini")));
        // The setter is given a language the app does not have, to stand in for a settings file
        // with an unknown value; the message is expected from start().
        Settings::instance().setInterfaceLocale(QStringLiteral("fr-FR"));
        LogCapture log;
        Localization::instance().start();
        const QStringList lines = log.linesOf(QStringLiteral("main"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("\"fr-FR\" is not one of zh-TW, en-US")),
                 qPrintable(lines[0]));
        // Which language is used instead is left open here, as long as it is a supported one.
        QVERIFY(Localization::supportedLocales().contains(Localization::instance().locale()));
        // Without this, the tests that follow would go on with the unknown language in their
        // settings.
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }

    void qtsOwnWordsFollowTheLanguage()
    {
        // The file dialog's buttons, a text field's menu: Qt's own translations.
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        // Looks the word up in Qt's own context, so an answer other than "Cancel" can come only
        // from a Chinese catalogue loaded for Qt itself.
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QVERIFY2(cancel != QStringLiteral("Cancel") && !cancel.isEmpty(), qPrintable(cancel));
        // Going back has to take the Chinese words out again, not just add the English ones.
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(trKey("dialog.cancel"), QStringLiteral("Cancel")); // the app's own still win
    }

    void startingAgainWritesNoSettings()
    {
        const QString path = m_dir.filePath(QStringLiteral("again.ini"));
        Settings::useFile(path);
        Settings::instance().setInterfaceLocale(QStringLiteral("zh-TW"));
        // A time far in the past: any write during start() would replace it with the present, so
        // finding it unchanged shows that nothing was written.
        const QDateTime longAgo(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
        {
            // Qt can set the time only on an open file. The block closes it again before start()
            // reads the settings.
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
        // A folder of that name makes writing fail for any user, while file permissions would not
        // stop an administrator.
        QVERIFY(QDir().mkpath(blocked)); // a folder where the file should be
        Settings::useFile(blocked);
        LogCapture log;
        Settings::instance().setInterfaceLocale(QStringLiteral("en-US"));
        // A second value that cannot be saved either; together the two must log one line, not two.
        Settings::instance().setDeviceName(QStringLiteral("BLE/1"), QStringLiteral("Group 7"));
        const QStringList lines = log.linesOf(QStringLiteral("main"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("cannot be saved to ") + blocked),
                 qPrintable(lines[0]));
        // What was chosen still holds for this run.
        QCOMPARE(Settings::instance().interfaceLocale(), QStringLiteral("en-US"));
        QCOMPARE(Settings::instance().deviceName(QStringLiteral("BLE/1")),
                 QStringLiteral("Group 7"));
        // Later saves would fail as well if the blocked path stayed in use.
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
};

// No window is needed: QColor and the boundary finder work with a plain QCoreApplication, so these
// tests also run without a display.
QTEST_GUILESS_MAIN(TstUiSupport)
#include "tst_ui_support.moc"
