#include "app/app_context.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/animated_indexed_stack.h"
#include "components/side_rail.h"
#include "components/url_launcher.h"
#include "main/home_page.h"
#include "main/tavolin_app.h"
#include "pages/coding_page.h"
#include "support/log_capture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace
{

class FakeLauncher : public UrlLauncher
{
public:
    bool can = true;
    bool launches = true;
    bool throws = false;
    mutable QList<QUrl> opened;

    bool canLaunch(const QUrl &) const override
    {
        if (throws)
            throw std::runtime_error("no handler for web addresses");
        return can;
    }
    bool launch(const QUrl &url) const override
    {
        opened << url;
        return launches;
    }
};

bool hasLabel(const QWidget *root, const QString &text)
{
    const auto labels = root->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == text; });
}

} // namespace

class TstHomePage : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::shared_ptr<FakeLauncher> m_launcher;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<TavolinApp> m_window;

    HomePage *home() const { return m_window->homePage(); }
    void tapStop(int index)
    {
        QTest::mouseClick(home()->sideRail()->stopWidgets()[index], Qt::LeftButton);
    }
    void waitUntilSettled() { QTRY_COMPARE(home()->pageStack()->progress(), 1.0); }

private slots:
    void initTestCase()
    {
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
    }

    void init()
    {
        m_launcher = std::make_shared<FakeLauncher>();
        AppContext::Options options;
        options.logPath = m_dir.filePath(QStringLiteral("debug.log"));
        options.oldLogPath = m_dir.filePath(QStringLiteral("debug.log.old"));
        options.port = 0;
        options.bleBackend = QStringLiteral("simulated");
        m_context = AppContext::start(options);
        m_window = std::make_unique<TavolinApp>(*m_context, m_launcher);
        m_window->resize(1280, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        waitUntilSettled();
    }
    void cleanup()
    {
        m_window.reset();
        m_context.reset();
    }

    void stopSelectionDrivesRailAndPages()
    {
        AnimatedIndexedStack *stack = home()->pageStack();
        QCOMPARE(home()->sideRail()->selected(), 0);
        QCOMPARE(stack->shownIndex(), 0);
        QWidget *devicesPage = stack->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(devicesPage);

        tapStop(1);
        QCOMPARE(home()->sideRail()->selected(), 1);
        QCOMPARE(stack->index(), 1);
        QTRY_VERIFY(stack->progress() < 1.0); // fading out first
        QCOMPARE(stack->shownIndex(), 0);
        QTRY_COMPARE(stack->shownIndex(), 1);
        waitUntilSettled();

        QSignalSpy shown(stack, &AnimatedIndexedStack::shownIndexChanged);
        tapStop(1); // the selected stop again: nothing changes
        QCOMPARE(stack->progress(), 1.0);
        QTest::qWait(2 * AnimatedIndexedStack::kFadeMs);
        QCOMPARE(shown.count(), 0);

        tapStop(0);
        QTRY_COMPARE(stack->shownIndex(), 0);
        waitUntilSettled();
        QCOMPARE(home()->sideRail()->selected(), 0);
    }

    void switchingBackDuringTheFadeNeverShowsTheOtherPage()
    {
        AnimatedIndexedStack *stack = home()->pageStack();
        QSignalSpy shown(stack, &AnimatedIndexedStack::shownIndexChanged);
        tapStop(1);
        QVERIFY(QTest::qWaitFor([stack] { return stack->progress() < 1.0; })); // fading out
        tapStop(0);
        QVERIFY(stack->progress() < 1.0);
        waitUntilSettled();
        QCOMPARE(shown.count(), 0);
        QCOMPARE(stack->shownIndex(), 0);
        QCOMPARE(home()->sideRail()->selected(), 0);
    }

    void lastRequestDuringTheFadeWins()
    {
        AnimatedIndexedStack *stack = home()->pageStack();
        QSignalSpy shown(stack, &AnimatedIndexedStack::shownIndexChanged);
        tapStop(1);
        tapStop(0);
        tapStop(1);
        QTRY_COMPARE(stack->shownIndex(), 1);
        waitUntilSettled();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(stack->shownIndex(), 1);
    }

    void languageSwitchRetranslatesLiveAndPersists()
    {
        QVERIFY(hasLabel(home(), QStringLiteral("裝置")));
        QToolButton *language = home()->languageButton();
        QCOMPARE(language->text(), QStringLiteral("繁體中文"));
        const QList<QAction *> entries = language->menu()->actions();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0]->isChecked());

        entries[1]->trigger();
        QTRY_VERIFY(hasLabel(home(), QStringLiteral("Devices")));
        QCOMPARE(language->text(), QStringLiteral("English"));
        QCOMPARE(language->toolTip(), QStringLiteral("Switch language"));
        QVERIFY(entries[1]->isChecked());
        QVERIFY(!entries[0]->isChecked());

        Settings::instance().sync();
        QSettings saved(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("interface/locale")).toString(),
                 QStringLiteral("en-US"));

        entries[0]->trigger();
        QTRY_VERIFY(hasLabel(home(), QStringLiteral("裝置")));
    }

    void startOpensTheEditor_data()
    {
        QTest::addColumn<bool>("can");
        QTest::addColumn<bool>("launches");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("expected");
        const QString opening = QStringLiteral("INFO|START pressed, opening ") +
                                QString::fromLatin1(Settings::kDefaultScratchEditorUrl);
        QTest::newRow("opened") << true << true << false
                                << QStringList{opening, "INFO|canLaunchUrl -> true",
                                               "INFO|launchUrl -> true"};
        QTest::newRow("platform refuses")
            << false << false << false
            << QStringList{opening, "INFO|canLaunchUrl -> false", "INFO|launchUrl -> false"};
        QTest::newRow("platform fails")
            << true << true << true
            << QStringList{opening,
                           QStringLiteral("WARNING|Failed to open %1: no handler for web addresses")
                               .arg(QString::fromLatin1(Settings::kDefaultScratchEditorUrl))};
    }
    void startOpensTheEditor()
    {
        QFETCH(bool, can);
        QFETCH(bool, launches);
        QFETCH(bool, throws);
        QFETCH(QStringList, expected);
        m_launcher->can = can;
        m_launcher->launches = launches;
        m_launcher->throws = throws;
        tapStop(1);
        waitUntilSettled();
        auto *coding = m_window->findChild<CodingPage *>();
        QVERIFY(coding);
        QCOMPARE(coding->startButton()->cursor().shape(), Qt::PointingHandCursor);
        LogCapture log;
        QTest::mouseClick(coding->startButton(), Qt::LeftButton);
        QCOMPARE(log.linesOf(QStringLiteral("CodingPage")), expected);
        QCOMPARE(m_launcher->opened.size(), throws ? 0 : 1);
    }
};

QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
