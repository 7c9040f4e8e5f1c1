#include "app/recorder.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/elided_label.h"
#include "components/snack_bar.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_palette.h"
#include "devices/ble_driver.h"
#include "devices/replay_driver.h"
#include "devices/usb_sensor_slots.h"
#include "main/home_page.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "pages/live_section.h"
#include "pages/new_device_card.h"
#include "pages/recording_bar.h"
#include "pages/replay_controls.h"
#include "pages/status_line.h"
#include "pages/strip_chart.h"
#include "support/await_task.h"
#include "support/device_fixture.h"
#include "tavsim_hid.h"
#include "tavsim_usb.h"
#include "utils/hidapi/hid.h"
#include "utils/libusb/usb_device.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QtTest>

namespace
{

const QString kBleDevice = QStringLiteral("187723572702975");

template <typename T> T *shown(QWidget *window)
{
    const auto all = window->findChildren<T *>();
    for (T *widget : all)
        if (widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class TstDevicesPage : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<DeviceFixture> m_fixture;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<DevicesFront> m_devices;
    std::unique_ptr<RecorderFront> m_recording;
    std::unique_ptr<QMainWindow> m_window;
    DevicesPage *m_page = nullptr;

    TavolinConnectingDialog *openDialog()
    {
        QTest::mouseClick(m_page->newDeviceCard(), Qt::LeftButton);
        auto *dialog = shown<TavolinConnectingDialog>(m_window.get());
        return dialog;
    }

    // Runs the connecting dialog for `mode` and picks the `entry`-th device found (from 1).
    void connectThroughDialog(Transport mode, int entry = 1)
    {
        TavolinConnectingDialog *dialog = openDialog();
        QVERIFY(dialog);
        QPushButton *button = dialog->modeButton(mode);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(dialog->isSearching());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isSearching(), 8000);
        QVERIFY(dialog->picker()->count() >= entry + 1);
        QVERIFY(dialog->picker()->itemText(entry).contains(QStringLiteral("Tavolin")));
        dialog->picker()->activated(entry);
        QVERIFY(dialog->confirmButton()->isEnabled());
        QPointer<TavolinConnectingDialog> guard(dialog);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 8000);
        // A new card shows on a later turn of the event loop.
        QTRY_COMPARE(m_page->cards().size(), m_fixture->manager.devices().state().size());
    }

private slots:
    void initTestCase()
    {
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
        Settings::instance().setValue(Settings::Key::HidapiLibrary,
                                      QStringLiteral(TAVSIM_HIDAPI_PATH));
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral(TAVSIM_USB_PATH));
        Localization::instance().setLocale(QStringLiteral("en-US"));
        HID::setMessageWriter([](const QString &) {});
        // Recordings go to the documents folder of this home.
        qputenv("HOME", m_dir.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
    }

    void init()
    {
        tavsim_hid_reset();
        tavsim_usb_reset();
        m_fixture = std::make_unique<DeviceFixture>(nullptr);
        m_fixture->manager.addDriver(std::make_unique<ReplayDriver>());
        m_recorder = std::make_unique<Recorder>(m_fixture->samples);
        m_window = std::make_unique<QMainWindow>();
        m_devices = std::make_unique<DevicesFront>(m_fixture->manager);
        m_recording = std::make_unique<RecorderFront>(*m_recorder);
        m_page = new DevicesPage(nullptr, *m_devices, *m_recording);
        m_window->setCentralWidget(m_page);
        m_window->resize(1400, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_recording.reset();
        m_devices.reset();
        m_recorder.reset();
        m_fixture.reset();
    }

    void recordsAndPlaysTheRecordingBackOnAMarkedCard()
    {
        connectThroughDialog(Transport::Usb);
        QTRY_VERIFY(m_page->cards()[0]->link()->eventCount() > 3);
        RecordingBar *bar = m_page->recordingBar();
        QCOMPARE(bar->status()->text(), QString());
        QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
        QVERIFY(m_recorder->isRecording());
        const QString path = m_recorder->path();
        QVERIFY(path.startsWith(m_dir.filePath(QStringLiteral("Documents/Tavolin recording "))));
        QTRY_COMPARE(bar->recordButton()->text(), QStringLiteral("Stop recording"));
        QVERIFY(
            bar->status()->text().startsWith(QStringLiteral("Recording to Tavolin recording ")));
        // The status follows the recording.
        QTRY_VERIFY(m_recorder->sampleCount() >= 5 &&
                    !bar->status()->text().endsWith(QStringLiteral(" 0 samples")));
        QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
        QVERIFY(!m_recorder->isRecording());
        QTRY_COMPARE(bar->recordButton()->text(), QStringLiteral("Record"));
        QTRY_COMPARE(SnackBar::current(m_window.get())->text(),
                     QStringLiteral("Recording saved: %1 (%2 samples)")
                         .arg(path)
                         .arg(m_recorder->sampleCount()));
        QCOMPARE(SnackBar::current(m_window.get())->actionText(), QStringLiteral("Show in folder"));

        awaitTask(m_fixture->manager.disconnectAll());
        QTRY_COMPARE(m_page->cards().size(), 0);
        awaitTask(bar->openRecording(path));
        QTRY_COMPARE(m_page->cards().size(), 1);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QCOMPARE(card->tavolin()->connectMode, Transport::Replay);
        QVERIFY(card->settingsButton()->isHidden()); // a recording's ranges cannot be changed
        QTRY_VERIFY(card->link()->eventCount() > 3);
        auto *controls = shown<ReplayControls>(m_window.get());
        QVERIFY(controls);
        QVERIFY(controls->label()->text().startsWith(
            QStringLiteral("Replay of %1 · ").arg(QFileInfo(path).fileName())));
        const auto player =
            std::dynamic_pointer_cast<const RecordedDevice>(card->tavolin()->device)->player();
        QTRY_COMPARE(card->badgeText(), QStringLiteral("Streaming"));
        QTest::mouseClick(controls->pauseButton(), Qt::LeftButton);
        QTRY_VERIFY(player->isPaused());
        QTRY_COMPARE(controls->pauseButton()->text(), QStringLiteral("Resume"));
        QVERIFY(controls->label()->text().contains(QStringLiteral("paused at")));
        QTRY_VERIFY(card->stateBadge()->text().contains(QStringLiteral("Paused")));
        const QString streamingGreen = ui::css(ui::kOkDot);
        QVERIFY(!card->stateBadge()->text().contains(streamingGreen)); // its dot is not green
        QTest::mouseClick(controls->restartButton(), Qt::LeftButton);
        QTRY_VERIFY(!player->isPaused());
        QTRY_COMPARE(controls->pauseButton()->text(), QStringLiteral("Pause"));
        QTRY_VERIFY(card->stateBadge()->text().contains(QStringLiteral("Streaming")));
        QVERIFY(card->stateBadge()->text().contains(streamingGreen));
        // Played to the end, only Restart is left.
        QTRY_VERIFY_WITH_TIMEOUT(player->isFinished(), 10000);
        QTRY_COMPARE(card->badgeText(), QStringLiteral("Played to the end"));
        QVERIFY(controls->pauseButton()->isHidden());
        QVERIFY(!controls->restartButton()->isHidden());

        // Its card goes with its controls.
        awaitTask(m_fixture->manager.disconnectAll());
        QTRY_VERIFY(!shown<ReplayControls>(m_window.get()));

        // A file that is not a recording is refused, in a message naming it.
        QFile other(m_dir.filePath(QStringLiteral("notes.csv")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("a,b\n");
        other.close();
        awaitTask(bar->openRecording(other.fileName()));
        QVERIFY(SnackBar::current(m_window.get())->isPersistent());
        QVERIFY(SnackBar::current(m_window.get())
                    ->text()
                    .startsWith(QStringLiteral("The recording could not be played. %1 is not a "
                                               "Tavolin recording: line 1 is \"a,b\"")
                                    .arg(other.fileName())));
        // The message follows a change of language, down to the line it names.
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        QTRY_COMPARE(SnackBar::current(m_window.get())->text(),
                     QStringLiteral("無法播放錄製檔。%1 不是 Tavolin 錄製檔：第 1 "
                                    "行是「a,b」，不是錄製檔的標題列「%2」。")
                         .arg(other.fileName(), QLatin1String(kRecordingHeader)));
        Localization::instance().setLocale(QStringLiteral("en-US"));
        QCOMPARE(m_page->cards().size(), 0);
    }

    // The page lets a card go a turn after its device went: what reads the device's link goes
    // with the link, so neither a timer nor a paint of the card reaches a link that is gone.
    void aCardOutlivesItsLinkSafely()
    {
        connectThroughDialog(Transport::Usb);
        const TavolinPtr record = m_page->cards()[0]->tavolin();
        // A card of its own, which the page does not take away.
        auto card = std::make_unique<ConnectedDeviceCard>(record, *m_devices);
        card->resize(1100, 220);
        card->show();
        QTRY_VERIFY(card->liveSection() && card->liveSection()->paintCount() > 0);
        QTRY_VERIFY(card->link()->eventCount() > 3);
        awaitTask(m_fixture->manager.disconnectAll());
        QTRY_VERIFY(!card->link());
        QVERIFY(!card->liveSection());
        // Its timers run out and it paints, with the link gone.
        QTest::qWait(2 * LiveSection::kNumbersMs);
        card->grab();
    }

    // A device at 5 Hz sends a sample every 200 ms: its chart joins them into one line.
    // A folder that cannot be written asks for another one, which is remembered; without one the
    // recording says why it could not start.
    void recordingAsksForAFolderItCanWrite_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("another folder chosen") << true;
        QTest::newRow("none chosen") << false;
    }
    void recordingAsksForAFolderItCanWrite()
    {
        QFETCH(bool, chosen);
        // A folder under a file: not even root can write there.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString unwritable = m_dir.filePath(QStringLiteral("blocker/recordings"));
        Settings::instance().setValue(Settings::Key::RecordingFolder, unwritable);
        auto restore = qScopeGuard(
            [] { Settings::instance().setValue(Settings::Key::RecordingFolder, QString()); });
        const QString writable = m_dir.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(writable));
        RecordingBar *bar = m_page->recordingBar();
        QCOMPARE(bar->folderButton()->text(), QStringLiteral("Folder…"));
        QStringList asked;
        bar->setFolderChooser([&](const QString &title, const QString &from) {
            asked << title << from;
            return chosen ? writable : QString();
        });
        QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
        QCOMPARE(asked, (QStringList{QStringLiteral("Recordings cannot be saved in %1: choose "
                                                    "another folder")
                                         .arg(unwritable),
                                     unwritable}));
        QCOMPARE(m_recorder->isRecording(), chosen);
        if (!chosen) {
            QVERIFY(SnackBar::current(m_window.get())
                        ->text()
                        .startsWith(QStringLiteral("The recording could not start: ")));
            return;
        }
        QVERIFY(m_recorder->path().startsWith(writable + QStringLiteral("/Tavolin recording ")));
        QCOMPARE(Settings::instance().value(Settings::Key::RecordingFolder).toString(), writable);
        m_recorder->stop();
        // The next recording goes there without a question.
        asked.clear();
        QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
        QVERIFY(m_recorder->isRecording() && asked.isEmpty());
        QVERIFY(m_recorder->path().startsWith(writable));
        m_recorder->stop();
    }

    void aSlowDeviceIsDrawnAsOneLine()
    {
        QByteArray content = QByteArray(kRecordingHeader) + '\n';
        for (int i = 0; i < 15; ++i)
            content += QByteArray::number(200'000 * i) + ",d,Slow,USB,00,0," +
                       QByteArray::number(i % 3) + ",1,0,0,0,0\n";
        QFile file(m_dir.filePath(QStringLiteral("slow.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        awaitTask(m_page->recordingBar()->openRecording(file.fileName()));
        QTRY_COMPARE(m_page->cards().size(), 1);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QCOMPARE(card->tavolin()->dataRate, 5);
        StripChart *chart = card->liveSection()->chart();
        QTRY_VERIFY_WITH_TIMEOUT(chart->filledBuckets() >= 5, 3000);
        QTRY_COMPARE(chart->linePieces(), 1);
    }

    void usbRoadFromDialogToLiveValues()
    {
        connectThroughDialog(Transport::Usb);
        QCOMPARE(m_page->cards().size(), 1);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QCOMPARE(card->tavolin()->connectMode, Transport::Usb);
        QTRY_VERIFY(card->tavolin()->isConnected);
        QTRY_VERIFY(card->link()->eventCount() > 3);
        QTRY_VERIFY(card->liveSection()->paintCount() > 0);
        // The strip chart draws from the same samples.
        StripChart *chart = card->liveSection()->chart();
        QVERIFY(chart->isVisible());
        QTRY_VERIFY(chart->filledBuckets() > 3 && chart->paintCount() > 0);
        const double z = card->link()->acc()[2];
        QVERIFY(z > 0.5 && z <= 1.01); // gravity, mostly on z

        // Copy, rename and reconfigure through the card's own dialogs.
        QTest::mouseClick(card->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), card->tavolin()->name);
        QCOMPARE(SnackBar::current(m_window.get())->text(), QStringLiteral("Device name copied"));

        QTest::mouseClick(card->editButton(), Qt::LeftButton);
        auto *naming = shown<TavNamingDialog>(m_window.get());
        QVERIFY(naming);
        naming->field()->setText(QStringLiteral("  Left hand "));
        QTest::mouseClick(naming->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(card->tavolin()->name, QStringLiteral("  Left hand "));
        QCOMPARE(Settings::instance().deviceName(DeviceManager::nameKey(*card->tavolin())),
                 QStringLiteral("  Left hand "));

        QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
        auto *settings = shown<TavolinSettingDialog>(m_window.get());
        QVERIFY(settings);
        QCOMPARE(settings->sensorLabel()->text(), QStringLiteral("For   Left hand "));
        settings->accList()->activated(settings->accList()->findData(8));
        settings->rateList()->activated(settings->rateList()->findData(100));
        const int written = tavsim_hid_written_count();
        QTest::mouseClick(settings->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(card->tavolin()->accScale, 8, 3000);
        QCOMPARE(card->tavolin()->dataRate, 100);
        QTRY_COMPARE(tavsim_hid_written_count(), written + 1);
        QByteArray report(64, 0);
        tavsim_hid_written(written, reinterpret_cast<uint8_t *>(report.data()), 64);
        QCOMPARE(report.left(7), QByteArray::fromHex("000544020003 0a"));

        // The same device again is listed as connected, and cannot be chosen.
        TavolinConnectingDialog *dialog = openDialog();
        QTest::mouseClick(dialog->modeButton(Transport::Usb), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isSearching(), 8000);
        QCOMPARE(dialog->picker()->count(), 3); // and the other USB sensor, chosen at once
        QVERIFY(dialog->picker()->itemText(1).startsWith(QStringLiteral("  Left hand ")));
        QVERIFY(dialog->picker()->itemText(1).endsWith(QStringLiteral(" · connected")));
        QCOMPARE(dialog->statusLine()->text(), QStringLiteral("1 device found"));
        QCOMPARE(dialog->selectedDevice()->address, UsbSensorSlots::address(2));
        QPointer<TavolinConnectingDialog> guard(dialog);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!guard);

        // The name is remembered when the device comes again; an empty name gives its own back.
        awaitTask(m_devices->disconnectDevice(card->tavolin()));
        QTRY_VERIFY(m_page->cards().isEmpty());
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *again = m_page->cards()[0];
        QCOMPARE(again->tavolin()->name, QStringLiteral("  Left hand "));
        QTest::mouseClick(again->editButton(), Qt::LeftButton);
        naming = shown<TavNamingDialog>(m_window.get());
        naming->field()->clear();
        QTest::mouseClick(naming->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(again->tavolin()->name, QStringLiteral("Tavolin - Tavolin Motion Sensor"));
        QVERIFY(
            Settings::instance().deviceName(DeviceManager::nameKey(*again->tavolin())).isEmpty());
    }

    // The simulated sensor is shaken now and then: its card flashes for two seconds.
    void aShakenSensorFlashesItsCard()
    {
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QTRY_VERIFY_WITH_TIMEOUT(card->isFlashing(), 20000);
        QElapsedTimer flashing;
        flashing.start();
        QTRY_VERIFY_WITH_TIMEOUT(!card->isFlashing(), 4000);
        QVERIFY(flashing.elapsed() >= ConnectedDeviceCard::kFlashMs - 300);
    }

    // Each of two USB sensors on a card of its own, with its own values.
    void twoUsbCardsShowTheirOwnSensors()
    {
        connectThroughDialog(Transport::Usb, 1);
        TavolinConnectingDialog *dialog = openDialog();
        QTest::mouseClick(dialog->modeButton(Transport::Usb), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isSearching(), 8000);
        QCOMPARE(dialog->picker()->itemText(2),
                 QStringLiteral("Tavolin - Tavolin Motion Sensor · TAVOLINUSB-2"));
        QPointer<TavolinConnectingDialog> guard(dialog);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        connectThroughDialog(Transport::Usb, 2);
        QCOMPARE(m_page->cards().size(), 2);
        const auto &cards = m_page->cards();
        QCOMPARE(cards[1]->tavolin()->displayAddress(), QStringLiteral("TAVOLINUSB-2"));
        for (ConnectedDeviceCard *card : cards)
            QTRY_VERIFY_WITH_TIMEOUT(card->link()->eventCount() > 3, 5000);
        QVERIFY(cards[0]->link()->acc() != cards[1]->link()->acc());
        for (const int sensor : {0, 1}) { // each sensor took its own card's commands
            tavsim_hid_select(sensor);
            QVERIFY(tavsim_hid_written_count() >= 4);
        }
        QTRY_VERIFY(cards[0]->liveSection()->paintCount() > 0 &&
                    cards[1]->liveSection()->paintCount() > 0);
    }

    void aSilentDeviceShowsNoValuesUntilItsFirstSample()
    {
        tavsim_hid_set_streaming(0);
        auto streamAgain = qScopeGuard([] { tavsim_hid_set_streaming(1); });
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QTRY_VERIFY(card->liveSection()->isVisible());
        std::array<QString, 6> dashes;
        dashes.fill(QStringLiteral("–"));
        QCOMPARE(card->liveSection()->shownValues(), dashes);

        // One frame: its start byte and 16 bytes, acceleration z non-zero.
        const QByteArray frame = QByteArray::fromHex("10 00000000 0800 00000000000000000000");
        tavsim_hid_push_stream(reinterpret_cast<const uint8_t *>(frame.constData()),
                               size_t(frame.size()));
        QTRY_VERIFY(card->link()->eventCount() > 0);
        QVERIFY(card->link()->acc()[2] != 0);
        QCOMPARE(card->liveSection()->shownValues()[2],
                 LiveSection::formatValue(card->link()->acc()[2]));
    }

    void aNameThatLooksLikeHtmlShowsAsItIs()
    {
        // What a label or tooltip shows of `text`: Qt reads text that looks like HTML as HTML.
        const auto shown = [](const QString &text, Qt::TextFormat format) {
            const bool html =
                format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
            return html ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
        };
        const QString name = QStringLiteral("<b>Team</b> & <i>\"7\"");
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *card = m_page->cards()[0];
        m_devices->renameDevice(card->tavolin(), name);
        QTRY_COMPARE(card->nameLabel()->fullText(), name);
        QCOMPARE(shown(card->nameLabel()->toolTip(), Qt::AutoText), name);
        // The same sensor again (chosen in a list shown before it connected): the snack bar
        // names it.
        awaitTask(m_page->connectDevice(card->tavolin(), Transport::Usb));
        const auto *label = SnackBar::current(m_window.get())->findChild<QLabel *>();
        QCOMPARE(shown(label->text(), label->textFormat()),
                 trKey("message.alreadyConnected", {{QStringLiteral("name"), name}}));
    }

    void aLongNameIsCutNotTheCard()
    {
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QTest::mouseClick(card->editButton(), Qt::LeftButton);
        auto *naming = shown<TavNamingDialog>(m_window.get());
        QVERIFY(naming);
        naming->field()->setText(QString(70, QLatin1Char('W')));
        QTest::mouseClick(naming->confirmButton(), Qt::LeftButton);
        auto forget = qScopeGuard([key = DeviceManager::nameKey(*card->tavolin())] {
            Settings::instance().setDeviceName(key, QString());
        });
        // Another card makes the page measure its cards again.
        connectThroughDialog(Transport::Ble);
        QTRY_COMPARE(m_page->cards().size(), 2);
        QCoreApplication::processEvents();
        QVERIFY(!m_page->scrollArea()->horizontalScrollBar()->isVisible());
        QVERIFY(card->nameLabel()->isElided());
        const QWidget *viewport = m_page->scrollArea()->viewport();
        const QPushButton *disconnect = card->disconnectButton();
        QVERIFY(disconnect->mapTo(viewport, QPoint(disconnect->width(), 0)).x() <=
                viewport->width());
    }

    void usbThatCannotBeOpenedSaysWhyAndRetries()
    {
        tavsim_hid_set_open_fails(1);
        connectThroughDialog(Transport::Usb);
        ConnectedDeviceCard *card = m_page->cards()[0];
        QTRY_COMPARE(card->link()->state().phase, DeviceState::Phase::Failed);
        QVERIFY(!card->tavolin()->isConnected);
        QVERIFY(card->retryButton()->isVisible());
        QVERIFY(!card->liveSection()->isVisible());
        QVERIFY2(card->stateText().contains(QStringLiteral("could not be opened")) &&
                     card->stateText().contains(QStringLiteral("udev rule")),
                 qPrintable(card->stateText()));

        tavsim_hid_set_open_fails(0);
        QTest::mouseClick(card->retryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(card->link()->state().phase, DeviceState::Phase::Streaming, 5000);
        QVERIFY(card->liveSection()->isVisible());
        QTRY_VERIFY(card->link()->eventCount() > 2);
    }

    void bleRoadAndDisconnectKeepsTheOther()
    {
        connectThroughDialog(Transport::Ble);
        QCOMPARE(m_page->cards().size(), 1);
        ConnectedDeviceCard *first = m_page->cards()[0];
        QCOMPARE(first->tavolin()->address, kBleDevice);
        connectThroughDialog(Transport::Ble);
        QCOMPARE(m_page->cards().size(), 2);
        ConnectedDeviceCard *second = m_page->cards()[1];
        QVERIFY(second->tavolin()->address != kBleDevice);
        QTRY_VERIFY_WITH_TIMEOUT(second->tavolin()->isConnected && first->tavolin()->isConnected,
                                 8000);
        QCOMPARE(second->tavolin()->accScale, 16);

        QTest::mouseClick(first->disconnectButton(), Qt::LeftButton);
        auto *question = shown<TavDisconnectDialog>(m_window.get());
        QVERIFY(question);
        QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(m_page->cards().size(), 1);
        QCOMPARE(m_page->cards()[0], second);
        const quint64 before = second->link()->eventCount();
        QTRY_VERIFY(second->link()->eventCount() > before + 2);

        // The other device goes away by itself: an orange notice names it, its card says that
        // it reconnects, and it comes back under the same card.
        const QString name = second->tavolin()->name;
        m_fixture->backend.dropConnection(second->tavolin()->address);
        QTRY_VERIFY(SnackBar::current(m_window.get()));
        SnackBar *bar = SnackBar::current(m_window.get());
        QCOMPARE(bar->text(), name + QStringLiteral(" has disconnected"));
        QCOMPARE(bar->background(), QColor(0xf0, 0x92, 0x24));
        QVERIFY(!bar->isPersistent());
        QCOMPARE(m_page->cards(), QList<ConnectedDeviceCard *>{second});
        QTRY_VERIFY(
            second->stateText().startsWith(QStringLiteral("Connection lost. Reconnecting")));
        QTRY_COMPARE_WITH_TIMEOUT(second->link()->state().phase, DeviceState::Phase::Streaming,
                                  10000);
        QVERIFY(second->stateText().isEmpty());
        const quint64 back = second->link()->eventCount();
        QTRY_VERIFY(second->link()->eventCount() > back + 2);
    }

    void atMostFourDevices()
    {
        QList<TavolinPtr> records;
        for (int i = 0; i < 4; ++i) {
            auto record = std::make_shared<Tavolin>(
                QStringLiteral("Tavolin %1").arg(i), QString::number(1000 + i),
                std::make_shared<UsbDevice>(QString::number(i), 1, 2, 1), Transport::Ble);
            record->isConnected = true; // no start-up chain
            records << record;
            m_fixture->devices.addConnectedDevice(record);
            QTRY_COMPARE(m_page->newDeviceCard()->isVisible(), i < 3);
        }
        QTRY_COMPARE(m_page->cards().size(), 4);
        m_fixture->devices.removeDevice(records[1]);
        QTRY_VERIFY(m_page->newDeviceCard()->isVisible());
        QCOMPARE(m_page->cards().size(), 3);
        QCOMPARE(m_page->cards()[1]->tavolin()->address, records[2]->address);
    }

    void bluetoothOffShowsAPersistentRedSnackBar()
    {
        m_fixture->backend.setBluetoothAvailable(false);
        m_fixture->scanList.setState(BleDriver::scanEntries({std::make_shared<const BlueScanResult>(
            QStringLiteral("Tavolin old"), QStringLiteral("9"), std::nullopt, 0)}));
        awaitTask(m_page->scanDevices(Transport::Ble));
        SnackBar *bar = SnackBar::current(m_window.get());
        QVERIFY(bar);
        QCOMPARE(bar->text(), trKey("message.bluetoothDisabled"));
        QVERIFY(bar->isPersistent());
        QCOMPARE(bar->background(), QColor(0xd3, 0x2f, 0x2f));
        QVERIFY(m_fixture->scanList.state().isEmpty());
        QTest::qWait(200);
        QCOMPARE(SnackBar::current(m_window.get()), bar);
        // It stays, so it follows a change of language, its action too.
        const auto *action = bar->findChild<QPushButton *>();
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("OK"));
        Localization::instance().setLocale(QStringLiteral("zh-TW"));
        QTRY_COMPARE(bar->text(), trKey("message.bluetoothDisabled"));
        QVERIFY(bar->text().contains(QStringLiteral("藍牙")));
        QCOMPARE(action->text(), trKey("message.understood"));
        QVERIFY(action->text() != QStringLiteral("OK"));
        Localization::instance().setLocale(QStringLiteral("en-US"));
        bar->pressAction();
        QVERIFY(!SnackBar::current(m_window.get()));
    }

    void failedUsbScanIsReportedAndTheDialogRecovers()
    {
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral("libusb-missing.so.0"));
        TavolinConnectingDialog *dialog = openDialog();
        QTest::mouseClick(dialog->modeButton(Transport::Usb), Qt::LeftButton);
        QTRY_VERIFY(!dialog->isSearching());
        QVERIFY(dialog->refreshButton()->isVisible());
        QCOMPARE(dialog->search(), TavolinConnectingDialog::Search::Failed);
        QVERIFY(SnackBar::current(m_window.get())
                    ->text()
                    .contains(QStringLiteral("libusb-missing.so.0")));
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral(TAVSIM_USB_PATH));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    }

    void dialogResults()
    {
        QVariantList results;
        const auto collect = [&](ModalDialog *dialog) {
            connect(dialog, &ModalDialog::finished, this, [&](const QVariant &r) { results << r; });
            dialog->showOver(m_window.get());
        };
        auto *naming = new TavNamingDialog(QStringLiteral("Tavolin A"), QStringLiteral("Tavolin"));
        collect(naming);
        QVERIFY(naming->confirmButton()->isEnabled());
        naming->field()->clear();
        // An empty name asks for the device's own name back, which the field shows.
        QVERIFY(naming->confirmButton()->isEnabled());
        QCOMPARE(naming->field()->placeholderText(), QStringLiteral("Tavolin"));
        naming->field()->setText(QStringLiteral("B"));
        QTest::mouseClick(naming->cancelButton(), Qt::LeftButton);

        auto *yes = new TavDisconnectDialog(QStringLiteral("A"));
        collect(yes);
        QTest::mouseClick(yes->confirmButton(), Qt::LeftButton);
        auto *no = new TavDisconnectDialog(QStringLiteral("A"));
        collect(no);
        QTest::mouseClick(no->cancelButton(), Qt::LeftButton);
        auto *closed = new TavDisconnectDialog(QStringLiteral("A"));
        collect(closed);
        QTest::mouseClick(closed->closeButton(), Qt::LeftButton);
        auto *outside = new TavDisconnectDialog(QStringLiteral("A"));
        collect(outside);
        QTest::mouseClick(outside->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        // A long name without spaces is cut in its middle: the question and the dialog keep
        // their shape.
        auto *longName = new TavDisconnectDialog(QString(300, QLatin1Char('W')));
        collect(longName);
        const QString question = longName->findChild<QLabel *>()->text();
        QVERIFY2(question.startsWith(QStringLiteral("Disconnect WW")) &&
                     question.endsWith(QStringLiteral("WW?")) && question.contains(QChar(0x2026)),
                 qPrintable(question));
        QVERIFY(longName->width() < 700);
        QTest::keyClick(longName, Qt::Key_Escape);
        QCOMPARE(results,
                 (QVariantList{QVariant(), true, false, QVariant(), QVariant(), QVariant()}));
    }

    void theKeyboardStaysInADialog()
    {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QPushButton *opener = m_page->recordingBar()->findChild<QPushButton *>();
        QVERIFY(opener);
        opener->setFocus();
        QVariantList results;
        const auto open = [&](ModalDialog *dialog) {
            connect(dialog, &ModalDialog::finished, this, [&](const QVariant &r) { results << r; });
            dialog->showOver(opener);
            return dialog;
        };
        // Tab and Shift+Tab go round the dialog's own controls, never to the page behind.
        ModalDialog *naming = open(new TavNamingDialog(QStringLiteral("A"), QStringLiteral("A")));
        // Tab follows the dialog from the top, its close button comes last.
        QWidget *field = static_cast<TavNamingDialog *>(naming)->field();
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), naming->confirmButton());
        QTest::keyClick(naming->confirmButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), naming->cancelButton());
        QTest::keyClick(naming->cancelButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), naming->closeButton());
        QTest::keyClick(naming->closeButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field);
        QSet<QWidget *> reached;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            i % 3 == 2 ? Qt::ShiftModifier : Qt::NoModifier);
            QVERIFY2(naming->isAncestorOf(QApplication::focusWidget()),
                     QApplication::focusWidget()->metaObject()->className());
            reached.insert(QApplication::focusWidget());
        }
        QVERIFY(reached.contains(naming->confirmButton()) &&
                reached.contains(naming->cancelButton()));
        // Enter on Cancel cancels; Escape closes; the focus goes back to where it was.
        naming->cancelButton()->setFocus();
        QTest::keyClick(naming->cancelButton(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), opener);
        // Enter elsewhere confirms.
        open(new TavDisconnectDialog(QStringLiteral("A")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        open(new TavDisconnectDialog(QStringLiteral("A")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), opener);
        QCOMPARE(results, (QVariantList{QVariant(), true, QVariant()}));
    }

    void settingsDialogCallbacks()
    {
        Tavolin record(QStringLiteral("A"), QStringLiteral("1"), nullptr, Transport::Usb);
        record.accScale = 4;
        record.gyrScale = 500;
        record.dataRate = 100;
        QStringList calls;
        QObject context;
        const auto open = [&] {
            auto *dialog = new TavolinSettingDialog(
                record,
                [&](int a, int g, int r) {
                    calls << QStringLiteral("confirmed %1 %2 %3").arg(a).arg(g).arg(r);
                },
                [&] { calls << QStringLiteral("closed"); }, &context);
            dialog->showOver(m_window.get());
            return dialog;
        };
        auto *dialog = open();
        QCOMPARE(dialog->accList()->currentText(), QStringLiteral("4G"));
        QCOMPARE(dialog->gyrList()->currentText(), QStringLiteral("500"));
        QCOMPARE(dialog->rateList()->currentText(), QStringLiteral("100 Hz"));
        dialog->accList()->activated(dialog->accList()->findData(8));
        dialog->rateList()->activated(0); // the placeholder: confirm has nothing to send
        QVERIFY(!dialog->confirmButton()->isEnabled());
        // It cannot be chosen again from the keyboard: Up from the first value stays there.
        dialog->gyrList()->setCurrentIndex(1);
        QTest::keyClick(dialog->gyrList(), Qt::Key_Up);
        QCOMPARE(dialog->gyrList()->currentIndex(), 1);
        dialog->rateList()->activated(dialog->rateList()->findData(1000));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(calls.isEmpty());
        QTRY_COMPARE(calls, (QStringList{"closed", "confirmed 8 500 1000"}));

        calls.clear();
        dialog = open();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        dialog = open();
        QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5)); // no callback
        QTest::qWait(TavolinSettingDialog::kCallbackDelayMs + 200);
        QCOMPARE(calls, QStringList{"closed"});
    }

    void fourCardsFitTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("replays"); // of the three devices beside the USB one
        // Windows filling 1024x768, 1366x768 and 1920x1080 screens below their title bar and
        // above a 40 px taskbar.
        QTest::newRow("1024 en") << QSize(1024, 692) << QStringLiteral("en-US") << 0;
        QTest::newRow("1024 zh") << QSize(1024, 692) << QStringLiteral("zh-TW") << 0;
        QTest::newRow("1366 en") << QSize(1366, 692) << QStringLiteral("en-US") << 0;
        QTest::newRow("1920 zh") << QSize(1920, 1004) << QStringLiteral("zh-TW") << 0;
        QTest::newRow("1024 en, one replayed") << QSize(1024, 692) << QStringLiteral("en-US") << 1;
        QTest::newRow("1366 zh, one replayed") << QSize(1366, 692) << QStringLiteral("zh-TW") << 1;
        QTest::newRow("1024 zh, three replayed")
            << QSize(1024, 692) << QStringLiteral("zh-TW") << 3;
        QTest::newRow("1366 en, three replayed")
            << QSize(1366, 692) << QStringLiteral("en-US") << 3;
    }

    void fourCardsFitTheWindow()
    {
        QFETCH(QSize, window);
        QFETCH(QString, locale);
        QFETCH(int, replays);
        Localization::instance().setLocale(locale);
        // The page as the window holds it, beside the side panel.
        m_window->setCentralWidget(nullptr);
        m_page = new DevicesPage(nullptr, *m_devices, *m_recording);
        // The status line's room below the page.
        auto *statusLine = new QWidget;
        statusLine->setFixedHeight(StatusLine::kHeight);
        auto *home = new HomePage(m_page, new QWidget, statusLine);
        m_window->setCentralWidget(home);
        m_window->resize(window);
        // A streaming USB device beside three devices: Bluetooth ones that connect and devices
        // played from a recording, each with its band.
        connectThroughDialog(Transport::Usb);
        if (replays > 0) {
            QByteArray content = QByteArray(kRecordingHeader) + '\n';
            for (int i = 0; i < 100; ++i)
                for (int device = 0; device < replays; ++device)
                    content += QByteArray::number(10'000 * i) + ",r" + QByteArray::number(device) +
                               ",Replayed,BLE,00,0,0,1,0,0,0,0\n";
            QFile file(m_dir.filePath(QStringLiteral("fit-%1.csv").arg(replays)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
            file.close();
            awaitTask(m_page->recordingBar()->openRecording(file.fileName()));
        }
        for (int i = replays; i < 3; ++i) {
            auto record = std::make_shared<Tavolin>(
                QStringLiteral("Tavolin Motion Sensor"), QString::number(187723572702975ULL + i),
                std::make_shared<UsbDevice>(QString::number(i), 1, 2, 1), Transport::Ble);
            m_fixture->devices.addConnectedDevice(record);
        }
        // The page builds one card per turn of the event loop: every card, then the first
        // one's live values.
        QTRY_COMPARE_WITH_TIMEOUT(m_page->cards().size(), 4, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_page->cards()[0]->liveSection()->isVisible(), 5000);
        QCoreApplication::processEvents();

        const QScrollArea *scroll = m_page->scrollArea();
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY(!scroll->verticalScrollBar()->isVisible()); // all four in view
        // One band for the recording, however many of its devices play.
        QCOMPARE(scroll->findChildren<ReplayControls *>().size(), replays > 0 ? 1 : 0);
        const int viewport = scroll->viewport()->width();
        for (ConnectedDeviceCard *card : m_page->cards()) {
            const QString name = card->tavolin()->name;
            QVERIFY2(card->width() >= card->minimumCardWidth(), qPrintable(name));
            QVERIFY(card->mapTo(scroll->viewport(), QPoint(card->width(), 0)).x() <= viewport);
            QVERIFY2(!card->nameLabel()->isElided(), qPrintable(card->nameLabel()->text()));
            // A recording's address is its file's path, which may be cut.
            if (!RecordedDevice::of(*card->tavolin())) {
                QVERIFY2(!card->addressLabel()->isElided(),
                         qPrintable(card->addressLabel()->text()));
                QCOMPARE(card->addressLabel()->text(), card->tavolin()->displayAddress());
            }
            QVERIFY(card->stateBadge()->text().contains(card->badgeText()));
            // No rate before the device streams.
            if (card->badgeText() == trKey("devices.badgeConnecting"))
                QVERIFY(!card->stateBadge()->text().contains(QStringLiteral("Hz")));
        }
        const ConnectedDeviceCard *streaming = m_page->cards()[0];
        QVERIFY(streaming->liveSection()->width() >= LiveSection::valuesWidth());
        QCOMPARE(streaming->badgeText(), trKey("devices.badgeStreaming"));
        QVERIFY(streaming->stateBadge()->text().endsWith(
            QStringLiteral("&nbsp;%1&nbsp;Hz").arg(streaming->tavolin()->dataRate)));

        // The header's buttons stand in the same places on every card, whatever its name,
        // state and language.
        const auto places = [this] {
            QSet<QList<int>> out;
            for (const ConnectedDeviceCard *card : m_page->cards()) {
                QList<int> xs;
                for (const QWidget *button :
                     {static_cast<const QWidget *>(card->copyButton()),
                      static_cast<const QWidget *>(card->editButton()),
                      static_cast<const QWidget *>(card->disconnectButton())})
                    xs << button->mapTo(card, QPoint()).x();
                out.insert(xs);
            }
            return out;
        };
        const QSet<QList<int>> before = places();
        QCOMPARE(before.size(), 1);

        // The other language's font gives the recording bar another height; the cards follow.
        Localization::instance().setLocale(
            locale == QLatin1String("en-US") ? QStringLiteral("zh-TW") : QStringLiteral("en-US"));
        QTest::qWait(100);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QCOMPARE(places(), before);
        Localization::instance().setLocale(QStringLiteral("en-US"));
    }

    void liveValuesAreFormattedWithTwoDecimals()
    {
        QCOMPARE(LiveSection::formatValue(1.5), QStringLiteral("1.50"));
        QCOMPARE(LiveSection::formatValue(-250), QStringLiteral("-250.00"));
        QCOMPARE(LiveSection::formatValue(-0.001), QStringLiteral("0.00"));
        QCOMPARE(LiveSection::formatValue(0.005), QStringLiteral("0.01"));
    }
};

QTEST_MAIN(TstDevicesPage)
#include "tst_devices_page.moc"
