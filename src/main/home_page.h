#pragma once

#include <QWidget>

class AnimatedIndexedStack;
class QLabel;
class QToolButton;
class SideRail;

// The only screen: a dark side panel (logo, rail, language switch, version, maker) beside the
// page area, which holds the devices page and the coding page for the whole run, above the
// status line that both pages share.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    HomePage(QWidget *devicesPage, QWidget *codingPage, QWidget *statusLine = nullptr,
             QWidget *parent = nullptr);

    AnimatedIndexedStack *pageStack() const { return m_stack; }
    SideRail *sideRail() const { return m_rail; }
    QToolButton *languageButton() const { return m_language; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildSidePanel();
    void onStopSelected(int index);
    void loadVersion();
    void retranslate();

    int m_selectedIndex = 0;
    QString m_version;
    AnimatedIndexedStack *m_stack = nullptr;
    SideRail *m_rail = nullptr;
    QLabel *m_devicesLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QToolButton *m_language = nullptr;
};
