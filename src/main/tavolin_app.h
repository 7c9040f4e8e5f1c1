#pragma once

#include <QMainWindow>

#include <memory>

class AppContext;
class DevicesPage;
class HomePage;
class UrlLauncher;

// The main window: the home page with its devices and coding pages.
class TavolinApp : public QMainWindow
{
    Q_OBJECT
public:
    TavolinApp(AppContext &context, std::shared_ptr<const UrlLauncher> launcher,
               QWidget *parent = nullptr);

    HomePage *homePage() const { return m_home; }
    DevicesPage *devicesPage() const { return m_devices; }

    // Sizes the window for the display it is on, centres it, titles it and shows it.
    void showWhenReady();

private:
    DevicesPage *m_devices;
    HomePage *m_home;
};
