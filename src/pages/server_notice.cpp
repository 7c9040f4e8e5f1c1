#include "pages/server_notice.h"

#include "base/localization.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "app/server_front.h"

#include <QEvent>

ServerNotice::ServerNotice(const ServerFront &server, QWidget *parent)
    : QLabel(parent), m_server(server)
{
    setObjectName(QStringLiteral("serverNotice"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(uiFont(16, QFont::Medium));
    setStyleSheet(ui::chipSheet(ui::Pair::Error, ui::Chip::Notice));
    setVisible(!m_server.isListening());
    connect(&m_server, &ServerFront::listening, this, &QWidget::hide);
    // A later try may fail for another reason than the first.
    connect(&m_server, &ServerFront::startFailed, this, &ServerNotice::retranslate);
    retranslate();
}

void ServerNotice::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QLabel::changeEvent(event);
}

void ServerNotice::retranslate()
{
    if (m_server.serverError() == QAbstractSocket::AddressInUseError)
        setText(trKey("devices.serverWaitingForPort"));
    else
        setText(
            trKey("devices.serverNotRunning", {{QStringLiteral("error"), m_server.errorString()}}));
}
