#pragma once

#include <QWidget>

#include <memory>

class UrlLauncher;
class QAbstractButton;

// The second page: the title, the START button that opens the hosted Scratch editor in the
// system browser, and the device-usage notice in both languages.
class CodingPage : public QWidget
{
    Q_OBJECT
public:
    explicit CodingPage(std::shared_ptr<const UrlLauncher> launcher, QWidget *parent = nullptr);

    QAbstractButton *startButton() const { return m_start; }

private:
    void openScratch();

    std::shared_ptr<const UrlLauncher> m_launcher;
    QAbstractButton *m_start = nullptr;
};
