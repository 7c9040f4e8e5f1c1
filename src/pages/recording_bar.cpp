#include "pages/recording_bar.h"

#include "app/recorder.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/plain_tool_tip.h"
#include "components/snack_bar.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

namespace
{

constexpr int kRefreshMs = 500;

QPushButton *barButton()
{
    auto *button = new QPushButton;
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(uiFont(13, QFont::Medium));
    button->setStyleSheet(ui::buttonSheet(ui::Pair::Record, ui::Button::Slim) +
                          ui::buttonStateSheet("recording", ui::Pair::Recording));
    return button;
}

} // namespace

QString clockText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(minutesAndSeconds.rightJustified(5, '0'));
}

RecordingBar::RecordingBar(RecorderFront &recorder, DevicesFront &manager, QWidget *parent)
    : QWidget(parent), m_recorder(recorder), m_manager(manager), m_record(barButton()),
      m_folder(barButton()), m_open(barButton()), m_status(new QLabel),
      m_chooseFolder([this](const QString &title, const QString &from) {
          return QFileDialog::getExistingDirectory(
              this, title, from, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
      })
{
    m_record->setObjectName(QStringLiteral("recordButton"));
    m_open->setObjectName(QStringLiteral("openRecordingButton"));
    m_folder->setObjectName(QStringLiteral("recordingFolderButton"));
    m_status->setObjectName(QStringLiteral("recordingStatus"));
    m_status->setFont(uiFont(14));
    m_status->setStyleSheet(ui::textSheet(ui::Pair::Page));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name is cut rather than squeezing the buttons (the whole path is its tooltip).
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QHBoxLayout(this);
    // A slim row above the cards, aligned with them: four cards still fit a 768-pixel screen.
    layout->setContentsMargins(ui::space::kPage, ui::space::kSmall, ui::space::kPage, 0);
    layout->setSpacing(ui::space::kMedium);
    layout->addWidget(m_record);
    layout->addWidget(m_folder);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_open);

    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &RecordingBar::showStatus);
    connect(m_record, &QPushButton::clicked, this, &RecordingBar::toggleRecording);
    connect(m_open, &QPushButton::clicked, this, &RecordingBar::chooseRecording);
    connect(m_folder, &QPushButton::clicked, this,
            [this] { chooseFolder(trKey("recording.folderTitle")); });
    connect(&m_recorder, &RecorderFront::started, this, [this] {
        m_refresh.start();
        retranslate();
    });
    connect(&m_recorder, &RecorderFront::stopped, this,
            [this](const QString &path, qint64 samples) {
                m_refresh.stop();
                retranslate();
                SnackBar::Options options;
                options.durationMs = 8000;
                options.actionKey = "recording.showInFolder";
                options.onAction = [folder = QFileInfo(path).absolutePath()] {
                    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
                };
                SnackBar::show(this,
                               TrText{"message.recordingSaved",
                                      {{QStringLiteral("path"), path},
                                       {QStringLiteral("samples"), QString::number(samples)}}},
                               options);
            });
    connect(&m_recorder, &RecorderFront::failed, this, [this](const QString &error, qint64 kept) {
        m_refresh.stop();
        retranslate();
        showMessage(TrText{"message.recordingFailed",
                           {{QStringLiteral("path"), m_recorder.path()},
                            {QStringLiteral("error"), error},
                            {QStringLiteral("samples"), QString::number(kept)}}},
                    true);
    });
    retranslate();
}

void RecordingBar::toggleRecording()
{
    if (m_recorder.isRecording()) {
        m_recorder.stop();
        return;
    }
    const auto start = [this] {
        return m_recorder.start(Recorder::unusedPath(Recorder::defaultPath(folder())));
    };
    std::optional<TrText> error = start();
    // A folder that cannot be written (a read-only home): another one is asked for.
    if (error &&
        chooseFolder(trKey("recording.folderCannotWrite", {{QStringLiteral("folder"), folder()}})))
        error = start();
    if (error)
        showMessage(
            TrText("message.recordingCannotStart").with(QStringLiteral("error"), std::move(*error)),
            true);
}

QString RecordingBar::folder()
{
    return Settings::instance().value(Settings::Key::RecordingFolder).toString();
}

bool RecordingBar::chooseFolder(const QString &title)
{
    const QString chosen = m_chooseFolder(title, folder());
    if (chosen.isEmpty())
        return false;
    Settings::instance().setValue(Settings::Key::RecordingFolder, chosen);
    retranslate();
    return true;
}

void RecordingBar::chooseRecording()
{
    // Qt's own dialog: a desktop's native one may run on an event loop of its own, which would
    // hold up the window (no longer the samples) for as long as it is open.
    const QString path = QFileDialog::getOpenFileName(
        this, trKey("recording.openTitle"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        trKey("recording.fileFilter"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty())
        openRecording(path);
}

QCoro::Task<> RecordingBar::openRecording(QString path)
{
    QPointer<RecordingBar> self(this);
    auto opening = m_manager.openRecording(path);
    const DevicesFront::OpenedRecording opened = co_await opening;
    if (!self)
        co_return;
    if (opened.error)
        showMessage(
            TrText("message.recordingCannotOpen").with(QStringLiteral("error"), *opened.error),
            true);
    else if (!opened.already.isEmpty())
        showMessage(TrText{"message.alreadyConnected",
                           {{QStringLiteral("name"), opened.already.join(QStringLiteral(", "))}}},
                    false);
    else if (!opened.sameDevice.isEmpty())
        showMessage(
            TrText{"message.recordingSameDevice",
                   {{QStringLiteral("names"), opened.sameDevice.join(QStringLiteral(", "))}}},
            true);
    else if (!opened.leftOut.isEmpty())
        showMessage(TrText{"message.recordingTooMany",
                           {{QStringLiteral("names"), opened.leftOut.join(QStringLiteral(", "))},
                            {QStringLiteral("max"), QString::number(DeviceManager::kMaxDevices)}}},
                    true);
    else if (const QString problems = opened.survey.describeProblems(TextLanguage::Current);
             !problems.isEmpty())
        showMessage(TrText{"message.recordingProblems",
                           {{QStringLiteral("file"), QFileInfo(opened.path).fileName()},
                            {QStringLiteral("problems"), problems}}},
                    true);
}

void RecordingBar::showMessage(TrText text, bool error)
{
    SnackBar::Options options;
    if (error) {
        options.background = ui::look(ui::Pair::Error).background;
        options.persistent = true;
        options.actionKey = "message.understood";
    } else {
        options.durationMs = 5000;
    }
    SnackBar::show(this, std::move(text), options);
}

void RecordingBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void RecordingBar::retranslate()
{
    const bool recording = m_recorder.isRecording();
    m_record->setText(recording ? trKey("recording.stop") : trKey("recording.record"));
    m_record->setProperty("recording", recording);
    m_record->style()->unpolish(m_record);
    m_record->style()->polish(m_record);
    m_record->updateGeometry(); // the new text and style may need more room
    m_open->setText(trKey("recording.open"));
    m_folder->setText(trKey("recording.folder"));
    m_folder->setToolTip(
        plainToolTip(trKey("recording.folderTip", {{QStringLiteral("folder"), folder()}})));
    showStatus();
}

void RecordingBar::showStatus()
{
    const bool recording = m_recorder.isRecording();
    m_status->setText(
        recording ? trKey("recording.status",
                          {{QStringLiteral("file"), QFileInfo(m_recorder.path()).fileName()},
                           {QStringLiteral("duration"), clockText(m_recorder.durationMs())},
                           {QStringLiteral("samples"), QString::number(m_recorder.sampleCount())}})
                  : QString());
    m_status->setToolTip(plainToolTip(recording ? m_recorder.path() : QString()));
}
