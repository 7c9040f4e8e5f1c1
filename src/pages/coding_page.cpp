#include "pages/coding_page.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "base/settings.h"
#include "components/brand_colors.h"
#include "components/copy_field.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "components/url_launcher.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace
{

constexpr int kPromptWidth = 720;

// The START pill: red, darker while the pointer is over it (120 ms), with a white ring while it
// has the keyboard focus.
class StartButton : public QAbstractButton
{
public:
    static constexpr int kHoverMs = 120;

    explicit StartButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(264, 92);
        setCursor(Qt::PointingHandCursor);
        setText(QStringLiteral("START"));
        QFont font = uiFont(36, QFont::Black);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        setFont(font);
        m_colour.setDuration(kHoverMs);
        m_colour.setStartValue(ui::look(ui::Pair::Start).background);
        m_colour.setEndValue(ui::look(ui::Pair::Start).background);
        connect(&m_colour, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        setHovered(true);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        setHovered(false);
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(rect()), 46, 46);
        painter.fillPath(pill, m_colour.currentValue().value<QColor>());
        if (ui::hasKeyboardFocus(this)) {
            // The keyboard focus: a white ring inside the pill.
            painter.setPen(QPen(ui::look(ui::Pair::Start).text, 3));
            painter.drawRoundedRect(QRectF(rect()).adjusted(6, 6, -6, -6), 40, 40);
        }
        painter.setPen(ui::look(ui::Pair::Start).text);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    void setHovered(bool hovered)
    {
        m_colour.stop();
        m_colour.setStartValue(m_colour.currentValue());
        m_colour.setEndValue(ui::look(hovered ? ui::Pair::StartHover : ui::Pair::Start).background);
        m_colour.start();
    }

    QVariantAnimation m_colour;
};

QLabel *text(const QString &content, const QFont &font, ui::Pair pair,
             Qt::Alignment alignment = Qt::AlignCenter)
{
    auto *label = new QLabel(content);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setStyleSheet(ui::textSheet(pair));
    return label;
}

QWidget *scratchTitle()
{
    auto *title = new QWidget;
    auto *column = new QVBoxLayout(title);
    column->setSpacing(0);
    column->addWidget(
        text(QStringLiteral("Scratch"), uiFont(96, QFont::Black), ui::Pair::Wordmark));
    column->addWidget(
        text(QStringLiteral("Tavolin\nExtension"), uiFont(40, QFont::Black), ui::Pair::Headline));
    return title;
}

QWidget *noticeColumn(const QString &title)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto lineHeight = [](const QString &content) {
        return QStringLiteral("<div style=\"line-height: 160%\">%1</div>")
            .arg(content.toHtmlEscaped());
    };
    layout->addWidget(text(lineHeight(title), uiFont(15, QFont::Black), ui::Pair::Headline,
                           Qt::AlignLeft | Qt::AlignTop));
    layout->addStretch(1);
    return column;
}

QWidget *legalNotice()
{
    auto *notice = new QWidget;
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(48);
    row->addWidget(noticeColumn(QStringLiteral("正版設備使用聲明")), 1);
    row->addWidget(noticeColumn(QStringLiteral("Authorized Device Usage Notice")), 1);
    return notice;
}

} // namespace

CodingPage::CodingPage(std::shared_ptr<const UrlLauncher> launcher, QWidget *parent)
    : QWidget(parent), m_launcher(std::move(launcher))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::look(ui::Pair::Cream).background);
    setPalette(palette);

    auto *content = new QWidget;
    content->setStyleSheet(ui::transparentSheet());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(48, 32, 48, 32);
    auto *centre = new QVBoxLayout;
    centre->addStretch(1);
    centre->addWidget(scratchTitle(), 0, Qt::AlignHCenter);
    centre->addSpacing(40);
    auto *start = new StartButton;
    m_start = start;
    connect(start, &QAbstractButton::clicked, this, &CodingPage::openScratch);
    centre->addWidget(start, 0, Qt::AlignHCenter);
    centre->addSpacing(ui::space::kLarge);
    m_feedback = text(QString(), uiFont(16), ui::Pair::Cream);
    m_feedback->setObjectName(QStringLiteral("startFeedback"));
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setWordWrap(false); // one line, as wide as it needs
    centre->addWidget(m_feedback, 0, Qt::AlignHCenter);
    m_editorAddress = new CopyField(16);
    m_editorAddress->setText(Settings::instance().scratchEditorUrl().toString());
    centre->addWidget(m_editorAddress, 0, Qt::AlignHCenter);
    m_browserPrompt = text(QString(), uiFont(15), ui::Pair::Actions, Qt::AlignLeft);
    m_browserPrompt->setObjectName(QStringLiteral("browserPrompt"));
    m_browserPrompt->setTextFormat(Qt::PlainText);
    m_browserPrompt->setFixedWidth(kPromptWidth);
    m_browserPrompt->setStyleSheet(ui::chipSheet(ui::Pair::Actions, ui::Chip::Prompt));
    m_browserPrompt->hide();
    centre->addSpacing(ui::space::kMedium);
    centre->addWidget(m_browserPrompt, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    column->addLayout(centre, 1);
    column->addSpacing(32);
    column->addWidget(legalNotice());

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(ui::transparentSheet("QScrollArea"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    showLaunch(Launch::NotPressed);
}

void CodingPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        showLaunch(m_launch);
        showBrowserPrompt(m_browserPrompt->isVisibleTo(this));
    }
    QWidget::changeEvent(event);
}

void CodingPage::showLaunch(Launch launch)
{
    m_launch = launch;
    m_feedback->setVisible(launch != Launch::NotPressed);
    m_feedback->setText(launch == Launch::NoBrowser ? trKey("coding.noBrowser")
                                                    : trKey("coding.opening"));
    // Also once a browser is asked: it may still fail to start (it refuses to run as root, say)
    // after the system has reported the launch as done.
    m_editorAddress->setVisible(launch != Launch::NotPressed);
}

void CodingPage::showBrowserPrompt(bool shown)
{
    m_browserPrompt->setText(trKey("coding.browserPrompt"));
    // Centred in its row, the label is not asked its height for its width: it is given it.
    m_browserPrompt->setFixedHeight(m_browserPrompt->heightForWidth(kPromptWidth));
    m_browserPrompt->setVisible(shown);
}

void CodingPage::openScratch()
{
    emit startPressed();
    const QUrl url = Settings::instance().scratchEditorUrl();
    qCInfo(lcCodingPage).noquote() << QStringLiteral("START pressed, opening ") + url.toString();
    m_editorAddress->setText(url.toString());
    showLaunch(Launch::Opening);
    try {
        const bool can = m_launcher->canLaunch(url);
        qCInfo(lcCodingPage).noquote()
            << QStringLiteral("canLaunchUrl -> ") +
                   (can ? QStringLiteral("true") : QStringLiteral("false"));
        const bool launched = m_launcher->launch(url);
        qCInfo(lcCodingPage).noquote()
            << QStringLiteral("launchUrl -> ") +
                   (launched ? QStringLiteral("true") : QStringLiteral("false"));
        if (!launched)
            showLaunch(Launch::NoBrowser);
    } catch (const std::exception &error) {
        qCWarning(lcCodingPage).noquote()
            << QStringLiteral("Failed to open %1: %2")
                   .arg(url.toString(), QString::fromUtf8(error.what()));
        showLaunch(Launch::NoBrowser);
    }
}
