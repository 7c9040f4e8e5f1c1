#pragma once

#include "app/recorder.h"
#include "base/localization.h"
#include "devices/device_manager.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The row of the devices page for recordings: Record (and Stop) with what the recording that
// runs has taken, and "Open recording…", which plays a recording's devices back as connected
// devices. How each went is told in a snack bar.
class RecordingBar : public QWidget
{
    Q_OBJECT
public:
    RecordingBar(Recorder &recorder, DeviceManager &manager, QWidget *parent = nullptr);

    QPushButton *recordButton() const { return m_record; }
    QPushButton *openButton() const { return m_open; }
    QLabel *status() const { return m_status; }

    // Opens the recording at `path` and connects its devices.
    QCoro::Task<> openRecording(QString path);

protected:
    void changeEvent(QEvent *event) override;

private:
    void toggleRecording();
    void chooseRecording();
    void retranslate();
    // The file, duration and sample count of the recording that runs.
    void showStatus();
    void showMessage(TrText text, bool error);

    Recorder &m_recorder;
    DeviceManager &m_manager;
    QPushButton *m_record;
    QPushButton *m_open;
    QLabel *m_status;
    QTimer m_refresh;
};

// "1:05" for 65 seconds, "1:00:05" past an hour.
QString clockText(qint64 ms);
