/*
 * Builds a button that opens its menu at once when pressed, with one checkable action per row of
 * kEntries. Choosing an action only sets the locale in Localization; the button's name, the menu
 * texts and the check mark are brought up to date by retranslate(), which runs on a LanguageChange
 * event.
 */
#include "components/language_menu.h"

#include "base/localization.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>

namespace
{

struct Entry {
    const char *key;
    const char *locale;
};
// retranslate() pairs the menu's action i with row i here, so the menu may hold only these
// actions, in this order.
constexpr Entry kEntries[] = {{"language.zhTW", "zh-TW"}, {"language.enUS", "en-US"}};

} // namespace

LanguageMenuButton::LanguageMenuButton(QWidget *parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(15));
    const QSize icon(ui::kIconSize, ui::kIconSize);
    setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/language.svg"), icon,
                            ui::look(ui::Pair::Rail).text, devicePixelRatioF())));
    setIconSize(icon);
    setStyleSheet(ui::ghostSheet(ui::Pair::Rail, ui::Ghost::Text));

    auto *menu = new QMenu(this);
    menu->setStyleSheet(ui::menuSheet(ui::Pair::Accent));
    // An action group is exclusive by default, so checking one language unchecks the other.
    auto *group = new QActionGroup(menu);
    for (const Entry &entry : kEntries) {
        // The text stays empty until retranslate() fills it in below.
        QAction *action = menu->addAction(QString());
        action->setData(QString::fromLatin1(entry.locale));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [locale = QString::fromLatin1(entry.locale)] {
            Localization::instance().setLocale(locale);
        });
    }
    // Attached before retranslate(), which reaches the actions through menu().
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
