#include "components/language_menu.h"

#include "base/localization.h"
#include "components/brand_colors.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>

namespace
{

struct Entry {
    const char *key;
    const char *locale;
};
constexpr Entry kEntries[] = {{"language.zhTW", "zh-TW"}, {"language.enUS", "en-US"}};

} // namespace

LanguageMenuButton::LanguageMenuButton(QWidget *parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(15));
    setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/language.svg"), QSize(22, 22), Qt::white,
                            devicePixelRatioF())));
    setIconSize(QSize(22, 22));
    setStyleSheet(
        QStringLiteral("QToolButton { color: white; background: transparent; border: none;"
                       " padding: 6px 10px; }"
                       "QToolButton:hover { background: rgba(255,255,255,15); border-radius: 6px; }"
                       "QToolButton:focus { border: 2px dashed white; border-radius: 6px; }"
                       "QToolButton::menu-indicator { image: none; }"));

    auto *menu = new QMenu(this);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; padding: 4px; }"
                                       "QMenu::item { padding: 6px 24px 6px 28px; color: %2; }"
                                       "QMenu::item:selected { background: rgba(0,0,0,30); }")
                            .arg(kBrandOrange.name(), ui::css(ui::kInk)));
    auto *group = new QActionGroup(menu);
    for (const Entry &entry : kEntries) {
        QAction *action = menu->addAction(QString());
        action->setData(QString::fromLatin1(entry.locale));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [locale = QString::fromLatin1(entry.locale)] {
            Localization::instance().setLocale(locale);
        });
    }
    setMenu(menu);
    retranslate();
}

void LanguageMenuButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QToolButton::changeEvent(event);
}

void LanguageMenuButton::retranslate()
{
    setText(trKey("language.name"));
    setToolTip(trKey("language.switchLanguage"));
    const QList<QAction *> actions = menu()->actions();
    for (int i = 0; i < actions.size(); ++i) {
        actions[i]->setText(trKey(kEntries[i].key));
        actions[i]->setChecked(actions[i]->data().toString() == Localization::instance().locale());
    }
}
