#pragma once

#include <QMainWindow>

// The main window.
class TavolinApp : public QMainWindow
{
    Q_OBJECT
public:
    explicit TavolinApp(QWidget *parent = nullptr);

    // Sizes the window for the display it is on, centres it, titles it and shows it.
    void showWhenReady();
};
