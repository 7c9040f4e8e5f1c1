#pragma once

#include <QWidget>

class QLabel;

// The first page: the connected devices' cards. Shows a persistent notice when the data server
// could not start, since Scratch then receives nothing.
class DevicesPage : public QWidget
{
    Q_OBJECT
public:
    // `serverError` is empty while the data server runs.
    explicit DevicesPage(const QString &serverError, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_serverError;
    QLabel *m_serverNotice = nullptr;
};
