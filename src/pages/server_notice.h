#pragma once

#include <QLabel>

class ServerFront;

// The red notice above the device cards while the data server does not listen, saying why in
// the user's language. It goes away by itself once the server listens (a port in use is tried
// again, see AppContext::retryServerWhilePortInUse()).
class ServerNotice : public QLabel
{
    Q_OBJECT
public:
    explicit ServerNotice(const ServerFront &server, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    const ServerFront &m_server;
};
