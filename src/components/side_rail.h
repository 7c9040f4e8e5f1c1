#pragma once

#include <QWidget>

#include <functional>

// One stop of the side rail: an optional icon above a label. The rail takes ownership of both.
struct SideRailStop {
    QWidget *icon = nullptr;
    QWidget *label = nullptr;
};

// A vertical list of stops; the selected one is orange, the others dark. Tapping a stop tells
// onStopSelected first, then selects it (also when it was selected already).
class SideRail : public QWidget
{
    Q_OBJECT
public:
    SideRail(const QList<SideRailStop> &stops, std::function<void(int)> onStopSelected,
             QWidget *parent = nullptr);

    int selected() const { return m_selected; }
    // The stop widgets, in display order (for tests and accessibility).
    QList<QWidget *> stopWidgets() const { return m_stops; }

private:
    void select(int index);

    std::function<void(int)> m_onStopSelected;
    QList<QWidget *> m_stops;
    int m_selected = 0;
};
