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
    Launch m_launch = Launch::NotPressed;
};
