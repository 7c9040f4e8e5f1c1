#pragma once

#include <QMainWindow>

#include <memory>

class CoreFront;
class CodingPage;
class DevicesPage;
class HomePage;
class StatusLine;
class UrlLauncher;

// The main window: the home page with its devices and coding pages.
class TavolinApp : public QMainWindow
{
    Q_OBJECT
public:
    TavolinApp(CoreFront &core, std::shared_ptr<const UrlLauncher> launcher,
               QWidget *parent = nullptr);

    HomePage *homePage() const { return m_home; }
    DevicesPage *devicesPage() const { return m_devices; }

    // Sizes the window for the display it is on, centres it, titles it and shows it.
    void showWhenReady();
    // What the close button asks while the window is in use (Scratch clients are connected or a
    // recording runs); empty when it closes without a question.
    QString quitQuestion() const;
    // Shows the window above the others, restored when it was minimised.
    void bringToFront();
    // Closes without the question (a stop signal).
    void closeWithoutAsking();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    CoreFront &m_context;
    bool m_quitConfirmed = false;
    DevicesPage *m_devices;
    CodingPage *m_coding;
    StatusLine *m_status;
    HomePage *m_home;
};
