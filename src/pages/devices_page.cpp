#include "pages/devices_page.h"

#include "utils/localization.h"
#include "utils/ui_font.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

DevicesPage::DevicesPage(const QString &serverError, QWidget *parent)
    : QWidget(parent), m_serverError(serverError)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    if (!m_serverError.isEmpty()) {
        m_serverNotice = new QLabel;
        m_serverNotice->setObjectName(QStringLiteral("serverNotice"));
        m_serverNotice->setWordWrap(true);
        m_serverNotice->setFont(uiFont(16, QFont::Medium));
        m_serverNotice->setStyleSheet(QStringLiteral(
            "color: white; background: #d32f2f; border-radius: 6px; padding: 14px 18px;"));
        column->addWidget(m_serverNotice);
    }
    column->addStretch(1);
    retranslate();
}

void DevicesPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void DevicesPage::retranslate()
{
    if (m_serverNotice)
        m_serverNotice->setText(trKey("devices.serverNotRunning", {{QStringLiteral("error"), m_serverError}}));
}
