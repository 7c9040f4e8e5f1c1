#pragma once

#include "app/replay_front.h"
#include "stores/models/tavolin.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The band above the cards of the devices played back from a recording: marks it as a recording,
// with the file and how far it has played, and pauses, resumes or restarts the recording (all
// its devices together).
class ReplayControls : public QWidget
{
    Q_OBJECT
public:
    // Controls for `record`, or null when it is not a device of a recording. The band starts
    // `indent` pixels from the left, where the cards start.
    static ReplayControls *forRecord(const std::shared_ptr<Tavolin> &record, int indent);

    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *restartButton() const { return m_restart; }
    QLabel *label() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    ReplayControls(std::unique_ptr<ReplayFront> player, int indent, QWidget *parent = nullptr);
    void retranslate();

    std::unique_ptr<ReplayFront> m_player;
    QLabel *m_label;
    QPushButton *m_pause;
    QPushButton *m_restart;
    QTimer m_refresh;
};
