#include "main/home_page.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "components/animated_indexed_stack.h"
#include "components/language_menu.h"
#include "components/side_rail.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

QLabel *railText(const QString &text, const QFont &font, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(ui::textSheet(ui::Pair::Rail));
    return label;
}

// The image `width` pixels wide, in the display's own pixels, so that it stays sharp on a
// high-density screen.
QLabel *imageLabel(const QString &path, int width, qreal devicePixelRatio)
{
    auto *label = new QLabel;
    QImage image =
        QImage(path).scaledToWidth(qRound(width * devicePixelRatio), Qt::SmoothTransformation);
    image.setDevicePixelRatio(devicePixelRatio);
    label->setPixmap(QPixmap::fromImage(std::move(image)));
    label->setStyleSheet(ui::transparentSheet());
    return label;
}

} // namespace

HomePage::HomePage(QWidget *devicesPage, QWidget *codingPage, QWidget *statusLine, QWidget *parent)
    : QWidget(parent)
{
    m_stack = new AnimatedIndexedStack({devicesPage, codingPage}, m_selectedIndex, this);
    auto *pageArea = new QVBoxLayout;
    pageArea->setContentsMargins(0, 0, 0, 0);
    pageArea->setSpacing(0);
    pageArea->addWidget(m_stack, 1);
    if (statusLine)
        pageArea->addWidget(statusLine);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSidePanel(), 17);
    layout->addLayout(pageArea, 83);
    retranslate();
    QTimer::singleShot(0, this, &HomePage::loadVersion);
}

QWidget *HomePage::buildSidePanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("sidePanel"));
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ui::look(ui::Pair::Rail).background);
    panel->setPalette(palette);
    panel->setMinimumWidth(150);

    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, ui::space::kLarge, 0, ui::space::kLarge);
    column->setSpacing(ui::space::kMedium);

    auto *logo =
        imageLabel(QStringLiteral(":/images/tavolin_app_logo.png"), 150, devicePixelRatioF());
    logo->setContentsMargins(ui::space::kMedium, 0, ui::space::kMedium, ui::space::kSmall);
    column->addWidget(logo, 0, Qt::AlignLeft);

    auto *dashboard = new QLabel;
    dashboard->setPixmap(tintedSvg(QStringLiteral(":/icons/dashboard.svg"), QSize(40, 40),
                                   ui::look(ui::Pair::Rail).text, devicePixelRatioF()));
    dashboard->setStyleSheet(ui::transparentSheet());
    m_devicesLabel = railText(QString(), uiFont(18, QFont::Medium));

    auto *coding = new QWidget;
    coding->setStyleSheet(ui::transparentSheet());
    auto *codingColumn = new QVBoxLayout(coding);
    codingColumn->setContentsMargins(0, 0, 0, 0);
    codingColumn->setSpacing(0);
    codingColumn->addWidget(railText(QStringLiteral("Scratch"), uiFont(30, QFont::Bold)));
    codingColumn->addWidget(
        railText(QStringLiteral("Tavolin\nExtension"), uiFont(15, QFont::Medium)));

    m_rail = new SideRail({{dashboard, m_devicesLabel}, {nullptr, coding}},
                          [this](int index) { onStopSelected(index); });
    column->addWidget(m_rail, 1);

    m_language = new LanguageMenuButton;
    column->addWidget(m_language, 0, Qt::AlignHCenter);

    m_versionLabel = new QLabel;
    m_versionLabel->setFont(uiFont(13));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setStyleSheet(ui::textSheet(ui::Pair::SideCaption));
    column->addWidget(m_versionLabel);

    auto *designedBy = new QLabel(QStringLiteral("Designed by"));
    designedBy->setFont(uiFont(11));
    designedBy->setStyleSheet(ui::textSheet(ui::Pair::SideCaption));
    designedBy->setContentsMargins(ui::space::kMedium, 0, 0, 0);
    column->addWidget(designedBy, 0, Qt::AlignLeft);
    auto *maker =
        imageLabel(QStringLiteral(":/images/Velto_link_Ltd.png"), 120, devicePixelRatioF());
    maker->setContentsMargins(ui::space::kMedium, 0, 0, 0);
    column->addWidget(maker, 0, Qt::AlignLeft);
    return panel;
}

void HomePage::onStopSelected(int index)
{
    qCDebug(lcWindow).noquote() << QStringLiteral("SideRail onStopSelected %1").arg(index);
    m_selectedIndex = index;
    m_stack->setIndex(m_selectedIndex);
}

void HomePage::loadVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return;
    m_version = QStringLiteral("Version ") + version;
    m_versionLabel->setText(m_version);
}

void HomePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void HomePage::retranslate()
{
    m_devicesLabel->setText(trKey("nav.devices"));
}
