#include "pages/status_line.h"

#include "base/localization.h"
#include "components/copy_field.h"
#include "components/elided_label.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "app/devices_front.h"
#include "app/server_front.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace
{

QLabel *part(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(uiFont(14));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(ui::textSheet(ui::Pair::Page));
    return label;
}

} // namespace

StatusLine::StatusLine(const ServerFront &server, const DevicesFront &devices, QWidget *parent)
    : QWidget(parent), m_server(server), m_devices(devices), m_caption(part(this)),
      m_address(new CopyField(14, this)), m_serving(part(this)), m_clients(part(this)),
      m_rate(part(this)), m_hint(new ElidedLabel(this))
{
    setObjectName(QStringLiteral("statusLine"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ui::space::kPage, 0, ui::space::kPage, 0);
    row->setSpacing(10);
    m_serving->setFont(uiFont(14, QFont::Medium));
    row->addWidget(m_serving);
    row->addWidget(m_caption);
    row->addWidget(m_address);
    m_hint->setFont(uiFont(14, QFont::Medium));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setStyleSheet(ui::textSheet(ui::Pair::Failure));
    // Cut to the room there is, so that it never makes the window wider than a small screen;
    // the whole hint is its tooltip and on the Scratch page.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_hint->hide();
    row->addWidget(m_hint, kHintStretch);
    row->addStretch(1);
    row->addWidget(m_clients);
    row->addSpacing(ui::space::kLarge);
    row->addWidget(m_rate);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &StatusLine::refresh);
    connect(&m_server, &ServerFront::listening, this, &StatusLine::refresh);
    connect(&m_server, &ServerFront::startFailed, this, &StatusLine::refresh);
    m_timer.start();
    m_scratchWait.setSingleShot(true);
    connect(&m_scratchWait, &QTimer::timeout, this, [this] {
        m_scratchMissing = m_server.isListening() && m_server.clientCount() == 0;
        refresh();
        if (m_scratchMissing)
            emit scratchMissing(true);
    });
    refresh();
}

void StatusLine::expectScratch(std::chrono::milliseconds within)
{
    m_scratchWait.start(within);
}

QString StatusLine::failureReason() const
{
    if (m_server.serverError() == QAbstractSocket::AddressInUseError)
        return trKey("status.portInUse");
    return trKey("status.otherError", {{QStringLiteral("error"), m_server.errorString()}});
}

void StatusLine::refresh()
{
    const bool serving = m_server.isListening();
    if (serving)
        m_address->setText(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_server.port()));
    m_caption->setVisible(serving);
    m_address->setVisible(serving);
    m_clients->setVisible(serving);
    m_serving->setText(
        QStringLiteral("● ") +
        (serving ? trKey("status.serving")
                 : trKey("status.failed", {{QStringLiteral("reason"), failureReason()}})));
    if (const QString sheet = ui::textSheet(serving ? ui::Pair::Serving : ui::Pair::Failure);
        sheet != m_servingSheet) {
        m_servingSheet = sheet;
        m_serving->setStyleSheet(sheet);
    }
    m_caption->setText(trKey("status.address"));
    m_clients->setText(trKey("status.clients",
                             {{QStringLiteral("count"), QString::number(m_server.clientCount())}}));
    if (m_scratchMissing && m_server.clientCount() > 0) {
        m_scratchMissing = false;
        emit scratchMissing(false);
    }
    m_hint->setFullText(trKey("status.browserHint"));
    m_hint->setVisible(m_scratchMissing);
    double rate = 0;
    for (const TavolinPtr &record : m_devices.devices().state())
        if (const LinkFront *link = m_devices.linkFor(*record);
            link && link->state().phase == DeviceState::Phase::Streaming)
            rate += link->state().sampleRate;
    m_rate->setText(
        trKey("status.rate", {{QStringLiteral("rate"), QString::number(qRound(rate))}}));
}

void StatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::kSurface);
    painter.fillRect(QRect(0, 0, width(), 1), ui::kRule);
}

void StatusLine::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}
