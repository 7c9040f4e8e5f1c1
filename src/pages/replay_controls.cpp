#include "pages/replay_controls.h"

#include "base/localization.h"
#include "components/plain_tool_tip.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "pages/recording_bar.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace
{

constexpr int kRefreshMs = 500;

QPushButton *bandButton()
{
    auto *button = new QPushButton;
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(uiFont(13, QFont::Medium));
    button->setStyleSheet(ui::ghostSheet(ui::Pair::Band, ui::Ghost::Slim));
    return button;
}

} // namespace

ReplayControls *ReplayControls::forRecord(const std::shared_ptr<Tavolin> &record, int indent)
{
    std::unique_ptr<ReplayFront> player = ReplayFront::forRecord(*record);
    return player ? new ReplayControls(std::move(player), indent) : nullptr;
}

ReplayControls::ReplayControls(std::unique_ptr<ReplayFront> player, int indent, QWidget *parent)
    : QWidget(parent), m_player(std::move(player)), m_label(new QLabel), m_pause(bandButton()),
      m_restart(bandButton())
{
    auto *band = new QWidget;
    band->setObjectName(QStringLiteral("replayBand"));
    band->setAttribute(Qt::WA_StyledBackground);
    band->setStyleSheet(ui::bandSheet(band->objectName(), ui::Pair::Band));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(indent, 0, 0, 0);
    outer->addWidget(band);
    m_label->setFont(uiFont(13));
    m_label->setStyleSheet(ui::textSheet(ui::Pair::Band));
    m_label->setToolTip(plainToolTip(m_player->path()));
    auto *layout = new QHBoxLayout(band);
    layout->setContentsMargins(ui::space::kMedium, 2, 6, 2);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_pause);
    layout->addWidget(m_restart);

    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (m_player->isPaused())
            m_player->resume();
        else
            m_player->pause();
    });
    connect(m_restart, &QPushButton::clicked, m_player.get(), &ReplayFront::restart);
    connect(m_player.get(), &ReplayFront::stateChanged, this, &ReplayControls::retranslate);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ReplayControls::retranslate);
    m_refresh.start();
    retranslate();
}

void ReplayControls::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void ReplayControls::retranslate()
{
    const QHash<QString, QString> where{
        {QStringLiteral("file"), QFileInfo(m_player->path()).fileName()},
        {QStringLiteral("position"), clockText(m_player->positionUs() / 1000)},
        {QStringLiteral("duration"), clockText(m_player->durationUs() / 1000)}};
    const char *state = m_player->isFinished() ? "recording.finished"
                        : m_player->isPaused() ? "recording.paused"
                                               : "recording.playing";
    m_label->setText(trKey("recording.replayOf", where) + QStringLiteral(" · ") +
                     trKey(state, where));
    m_pause->setText(m_player->isPaused() ? trKey("recording.resume") : trKey("recording.pause"));
    // Played to the end, only Restart has something to do.
    m_pause->setVisible(!m_player->isFinished());
    m_restart->setText(trKey("recording.restart"));
}
