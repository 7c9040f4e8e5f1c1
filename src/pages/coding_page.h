#pragma once

#include <QWidget>

#include <memory>

class CopyField;
class UrlLauncher;
class QAbstractButton;
class QLabel;

// The second page: the title, the START button that opens the hosted Scratch editor in the
// system browser, and the device-usage notice in both languages. Under START it says that the
// editor is opening, or, when no browser opened, gives the editor's address to copy.
class CodingPage : public QWidget
{
    Q_OBJECT
public:
    explicit CodingPage(std::shared_ptr<const UrlLauncher> launcher, QWidget *parent = nullptr);

    QAbstractButton *startButton() const { return m_start; }
    QLabel *feedback() const { return m_feedback; }
    CopyField *editorAddress() const { return m_editorAddress; }
    // Why Scratch may not have connected: the browser's permission for local connections.
    QLabel *browserPrompt() const { return m_browserPrompt; }
    // Shows or hides that explanation.
    void showBrowserPrompt(bool shown);

signals:
    void startPressed();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class Launch { NotPressed, Opening, NoBrowser };

    void openScratch();
    void showLaunch(Launch launch);

    std::shared_ptr<const UrlLauncher> m_launcher;
    QAbstractButton *m_start = nullptr;
    QLabel *m_feedback = nullptr;
    CopyField *m_editorAddress = nullptr;
    QLabel *m_browserPrompt = nullptr;
    Launch m_launch = Launch::NotPressed;
};
