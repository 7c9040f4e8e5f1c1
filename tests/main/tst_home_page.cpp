#include "app/app_context.h"
#include "app/core_front.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/animated_indexed_stack.h"
#include "components/copy_field.h"
#include "components/elided_label.h"
#include "components/side_rail.h"
#include "components/snack_bar.h"
#include "components/tavolin_dialogs.h"
#include "components/url_launcher.h"
#include "main/home_page.h"
#include "main/tavolin_app.h"
#include "pages/coding_page.h"
#include "pages/server_notice.h"
#include "pages/status_line.h"
#include "support/log_capture.h"
#include "utils/libusb/usb_device.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebSocket>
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
    std::unique_ptr<CoreFront> m_front;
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
        options.ownThread = true; // as the window runs it
        m_context = AppContext::start(options);
        m_front = std::make_unique<CoreFront>(*m_context);
        m_window = std::make_unique<TavolinApp>(*m_front, m_launcher);
        m_window->resize(1280, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        waitUntilSettled();
    }
    void cleanup()
    {
        m_window.reset();
        m_front.reset();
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

    void statusLineShowsTheDataServer()
    {
        Localization::instance().setLocale(QStringLiteral("en-US"));
        auto *status = m_window->findChild<StatusLine *>();
        QVERIFY(status && status->isVisible());
        const QString address =
            QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_context->serverPort());
        QCOMPARE(status->address()->text(), address);
        QTRY_COMPARE(status->serving()->text(), QStringLiteral("● Serving"));
        QCOMPARE(status->clients()->text(), QStringLiteral("Scratch clients: 0"));
        QCOMPARE(status->rate()->text(), QStringLiteral("0 samples/s"));
        QTest::mouseClick(status->address()->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), address);

        QWebSocket client;
        client.open(QUrl(address));
        QTRY_COMPARE_WITH_TIMEOUT(status->clients()->text(), QStringLiteral("Scratch clients: 1"),
                                  3000);
        client.close();
        QTRY_COMPARE_WITH_TIMEOUT(status->clients()->text(), QStringLiteral("Scratch clients: 0"),
                                  3000);

        // A server whose port is taken says why, under the pages and above the cards, in the
        // user's language; once it listens, both show it.
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        const quint16 port = holder->serverPort();
        EventChannel samples;
        TavServer second(samples, Clock::system());
        QCOMPARE(second.start(QHostAddress::LocalHost, port), quint16(0));
        ServerFront secondFront(second);
        StatusLine failed(secondFront, m_front->devices());
        ServerNotice notice(secondFront);
        QCOMPARE(failed.serving()->text(),
                 QStringLiteral("● Not serving: its port is used by another program; close the "
                                "other Tavolin App and this one takes over"));
        QVERIFY(failed.address()->isHidden());
        QVERIFY(!notice.isHidden());
        QVERIFY(notice.text().startsWith(
            QStringLiteral("Scratch cannot receive data yet: another program is using")));
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        QTRY_VERIFY(failed.serving()->text().startsWith(QStringLiteral("● 無法提供資料")));
        QVERIFY(notice.text().startsWith(QStringLiteral("Scratch 暫時無法接收資料")));
        Localization::instance().setLocale(QStringLiteral("en-US"));

        // A later try that fails for another reason says that one.
        QCOMPARE(second.start(QHostAddress(QStringLiteral("192.0.2.1")), port), quint16(0));
        QTRY_VERIFY(notice.text().startsWith(
            QStringLiteral("Scratch cannot receive data: the data server")));
        QVERIFY(notice.text().contains(second.errorString()));
        QVERIFY(!failed.serving()->text().contains(QStringLiteral("another program")));

        holder.reset();
        QCOMPARE(second.start(QHostAddress::LocalHost, port), port);
        QTRY_COMPARE(failed.serving()->text(), QStringLiteral("● Serving"));
        QCOMPARE(failed.address()->text(), QStringLiteral("ws://127.0.0.1:%1/tav").arg(port));
        QVERIFY(!failed.address()->isHidden());
        QVERIFY(notice.isHidden());
    }

    // The close button asks while Scratch reads the sensors or a recording runs; Cancel keeps the
    // window, Quit closes it. With nothing in use it closes at once.
    void closingWhileInUseAsksFirst_data()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("sensors");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("question");
        QTest::newRow("idle") << 0 << 2 << false << QString();
        QTest::newRow("three sensors, recording")
            << 1 << 3 << true
            << QStringLiteral("Scratch is receiving data from 3 sensors and a recording is "
                              "running. Quit Tavolin App?");
        QTest::newRow("one sensor, two clients")
            << 2 << 1 << false
            << QStringLiteral("Scratch is receiving data from 1 sensor. Quit Tavolin App?");
        QTest::newRow("no sensor")
            << 1 << 0 << false << QStringLiteral("Scratch is connected. Quit Tavolin App?");
        QTest::newRow("recording alone")
            << 0 << 0 << true << QStringLiteral("A recording is running. Quit Tavolin App?");
    }
    void closingWhileInUseAsksFirst()
    {
        QFETCH(int, clients);
        QFETCH(int, sensors);
        QFETCH(bool, recording);
        QFETCH(QString, question);
        Localization::instance().setLocale(QStringLiteral("en-US"));
        for (int i = 0; i < sensors; ++i) {
            auto record = std::make_shared<Tavolin>(
                QStringLiteral("Tavolin %1").arg(i), QString::number(1000 + i),
                std::make_shared<UsbDevice>(QString::number(i), 1, 2, 1), Transport::Ble);
            record->isConnected = true; // no start-up chain
            callOn(m_context->coreObject(),
                   [this, record] { m_context->devices().addConnectedDevice(record); });
        }
        QTRY_COMPARE(m_front->devices().devices().state().size(), qsizetype(sensors));
        std::vector<std::unique_ptr<QWebSocket>> scratch;
        for (int i = 0; i < clients; ++i) {
            scratch.push_back(std::make_unique<QWebSocket>());
            scratch.back()->open(
                QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_context->serverPort())));
        }
        QTRY_COMPARE(m_front->server().clientCount(), clients);
        if (recording)
            QVERIFY(!m_front->recorder().start(
                m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".csv")));

        QVERIFY(!m_window->close() || question.isEmpty());
        if (question.isEmpty()) {
            QVERIFY(!m_window->isVisible());
            return;
        }
        auto *dialog = m_window->findChild<TavQuestionDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->question(), question);
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Quit"));
        m_window->close(); // pressed again: still one question
        QCOMPARE(m_window->findChildren<TavQuestionDialog *>().size(), 1);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_front->recorder().isRecording(), recording);

        // In the other language, asked again and confirmed.
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        m_window->close();
        dialog = m_window->findChild<TavQuestionDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->question().endsWith(QStringLiteral("要結束 Tavolin App 嗎？")));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("結束"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_window->isVisible());
    }

    // Settings that cannot be saved are said once, as the window shows, and why.
    void settingsThatCannotBeSavedAreSaid()
    {
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = m_dir.filePath(QStringLiteral("blocker/settings.ini"));
        Settings::useFile(path);
        auto restore = qScopeGuard(
            [this] { Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini"))); });
        TavolinApp window(*m_front, m_launcher);
        window.showWhenReady();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SnackBar *bar = SnackBar::current(&window);
        QVERIFY(bar && bar->isPersistent());
        QCOMPARE(bar->text(),
                 QStringLiteral("Names and language will not be kept after Tavolin App closes: "
                                "the settings file %1 cannot be written.")
                     .arg(path));
        // Where they can be saved, nothing is said.
        restore.dismiss();
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
        TavolinApp saved(*m_front, m_launcher);
        saved.showWhenReady();
        QVERIFY(QTest::qWaitForWindowExposed(&saved));
        QVERIFY(!SnackBar::current(&saved));
    }

    // A stop signal closes without the question.
    void stopSignalClosesWithoutAsking()
    {
        QVERIFY(!m_front->recorder().start(m_dir.filePath(QStringLiteral("signal.csv"))));
        QVERIFY(!m_window->quitQuestion().isEmpty());
        m_window->closeWithoutAsking();
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_window->findChild<TavQuestionDialog *>());
    }

    // No Scratch client within the wait after START: the status line and the coding page say
    // that the browser may be holding it back, in the user's language, until one connects.
    void aMissingScratchPointsAtTheBrowser()
    {
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        auto *status = m_window->findChild<StatusLine *>();
        auto *coding = m_window->findChild<CodingPage *>();
        tapStop(1);
        waitUntilSettled();
        QTest::mouseClick(coding->startButton(), Qt::LeftButton);
        QVERIFY(!coding->browserPrompt()->isVisible());
        status->expectScratch(std::chrono::milliseconds(50)); // as START did, with a short wait
        QTRY_VERIFY(coding->browserPrompt()->isVisible());
        QVERIFY(status->browserHint()->isVisible());
        QCOMPARE(status->browserHint()->fullText(), trKey("status.browserHint"));
        QVERIFY(coding->browserPrompt()->text().contains(QStringLiteral("Chrome")));
        QVERIFY(coding->browserPrompt()->text().contains(QStringLiteral("Firefox")));
        QVERIFY(coding->browserPrompt()->text().startsWith(QStringLiteral("Scratch 尚未連上")));
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QTRY_VERIFY(coding->browserPrompt()->text().startsWith(
            QStringLiteral("Scratch has not reached Tavolin App yet.")));
        // The hint fits in the line as it is, rather than asking for a window wider than the
        // screen (the window is made 1280 px wide here, as on many a school laptop).
        QVERIFY2(status->minimumSizeHint().width() <= status->width(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(status->minimumSizeHint().width())
                                .arg(status->width())));

        QWebSocket client;
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_context->serverPort())));
        QTRY_VERIFY_WITH_TIMEOUT(!coding->browserPrompt()->isVisible(), 3000);
        QVERIFY(!status->browserHint()->isVisible());

        // A client already there: nothing to explain.
        status->expectScratch(std::chrono::milliseconds(10));
        QTest::qWait(100);
        QVERIFY(!coding->browserPrompt()->isVisible());
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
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
        // The page says what happened, and hands the address over in case the browser does
        // not come up.
        const bool noBrowser = !launches || throws;
        QVERIFY(coding->feedback()->isVisibleTo(coding));
        QCOMPARE(coding->feedback()->text(),
                 noBrowser ? trKey("coding.noBrowser") : trKey("coding.opening"));
        QVERIFY(coding->editorAddress()->isVisibleTo(coding));
        QCOMPARE(coding->editorAddress()->text(),
                 QString::fromLatin1(Settings::kDefaultScratchEditorUrl));
        QTest::mouseClick(coding->editorAddress()->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString::fromLatin1(Settings::kDefaultScratchEditorUrl));
    }
};

QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
