#include "main/tavolin_app.h"

#include "app/core_front.h"
#include "app/window_geometry.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/snack_bar.h"
#include "components/tavolin_dialogs.h"
#include "components/ui_palette.h"
#include "main/home_page.h"
#include "pages/coding_page.h"
#include "pages/devices_page.h"
#include "pages/server_notice.h"
#include "pages/status_line.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>

TavolinApp::TavolinApp(CoreFront &context, std::shared_ptr<const UrlLauncher> launcher,
                       QWidget *parent)
    : QMainWindow(parent), m_context(context),
      m_devices(new DevicesPage(new ServerNotice(context.server()), context.devices(),
                                context.recorder())),
      m_coding(new CodingPage(std::move(launcher))),
      m_status(new StatusLine(context.server(), context.devices())),
      m_home(new HomePage(m_devices, m_coding, m_status))
{
    setWindowTitle(QStringLiteral("Tavolin App"));
    setCentralWidget(m_home);
    // Scratch that does not come after START may be held back by the browser: both say why.
    connect(m_coding, &CodingPage::startPressed, m_status, [this] { m_status->expectScratch(); });
    connect(m_status, &StatusLine::scratchMissing, m_coding, &CodingPage::showBrowserPrompt);
}

void TavolinApp::showWhenReady()
{
    QScreen *display = screen();
    const QRect available = display->availableGeometry();
    const WindowGeometry geometry = windowGeometryFor(available.size());
    resize(geometry.size.toSize());
    setMinimumSize(geometry.minimumSize.toSize());
    QRect frame(QPoint(), size() + QSize(0, int(kTitleBarAllowance)));
    frame.moveCenter(available.center());
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Tavolin App"));
    show();
    // Said once: choices made now last until the program ends.
    if (std::optional<TrText> problem = Settings::instance().saveProblem()) {
        SnackBar::Options options;
        options.background = ui::kErrorRed;
        options.persistent = true;
        options.actionKey = "message.understood";
        SnackBar::show(this, std::move(*problem), options);
    }
}

QString TavolinApp::quitQuestion() const
{
    const bool recording = m_context.recorder().isRecording();
    if (m_context.server().clientCount() == 0 && !recording)
        return {};
    QString reason = trKey("quit.recording");
    if (m_context.server().clientCount() > 0) {
        const qsizetype sensors = m_context.devices().devices().state().size();
        reason =
            sensors == 0
                ? trKey("quit.scratchConnected")
                : trKey("quit.scratchReceiving",
                        {{QStringLiteral("sensors"),
                          sensors == 1 ? trKey("quit.oneSensor")
                                       : trKey("quit.sensors", {{QStringLiteral("count"),
                                                                 QString::number(sensors)}})}});
        if (recording)
            reason = trKey("quit.andRecording", {{QStringLiteral("reason"), reason}});
    }
    return trKey("quit.question", {{QStringLiteral("reason"), reason}});
}

void TavolinApp::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TavolinApp::closeWithoutAsking()
{
    m_quitConfirmed = true;
    close();
}

void TavolinApp::closeEvent(QCloseEvent *event)
{
    const QString question = m_quitConfirmed ? QString() : quitQuestion();
    if (question.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (findChild<TavQuestionDialog *>(QStringLiteral("quitQuestion")))
        return; // asked already
    auto *dialog = new TavQuestionDialog(question, trKey("quit.quit"));
    dialog->setObjectName(QStringLiteral("quitQuestion"));
    connect(dialog, &ModalDialog::finished, this, [this](const QVariant &quit) {
        if (quit.toBool())
            QTimer::singleShot(0, this, &TavolinApp::closeWithoutAsking);
    });
    dialog->showOver(this);
}
