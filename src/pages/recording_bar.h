#pragma once

#include "app/devices_front.h"
#include "app/recorder_front.h"
#include "base/localization.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The row of the devices page for recordings: Record (and Stop) with what the recording that
// runs has taken, the folder recordings go to (remembered), and "Open recording…", which plays a
// recording's devices back as connected devices. How each went is told in a snack bar; a
// recording that cannot be written where it would go asks for another folder.
class RecordingBar : public QWidget
{
    Q_OBJECT
public:
    RecordingBar(RecorderFront &recorder, DevicesFront &manager, QWidget *parent = nullptr);

    QPushButton *recordButton() const { return m_record; }
    QPushButton *folderButton() const { return m_folder; }
    // Asks for a folder: the dialog's title and the folder it opens at; the empty text when the
    // user chose none. Qt's folder dialog unless set (tests).
    using FolderChooser = std::function<QString(const QString &title, const QString &from)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    QLabel *status() const { return m_status; }

    // Opens the recording at `path` and connects its devices.
    QCoro::Task<> openRecording(QString path);

protected:
    void changeEvent(QEvent *event) override;

private:
    void toggleRecording();
    void chooseRecording();
    // Asks for the folder recordings go to and remembers it; false when none was chosen.
    bool chooseFolder(const QString &title);
    static QString folder();
    void retranslate();
    // The file, duration and sample count of the recording that runs.
    void showStatus();
    void showMessage(TrText text, bool error);

    RecorderFront &m_recorder;
    DevicesFront &m_manager;
    QPushButton *m_record;
    QPushButton *m_folder;
    QPushButton *m_open;
    QLabel *m_status;
    FolderChooser m_chooseFolder;
    QTimer m_refresh;
};

// "1:05" for 65 seconds, "1:00:05" past an hour.
QString clockText(qint64 ms);
