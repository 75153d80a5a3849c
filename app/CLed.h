#pragma once

#include <QLabel>

class QPaintEvent;
class QTimerEvent;

// A small round LED: a disc shaded from a light centre towards its rim, in the
// colour that the palette's Text role gives (a style sheet's "color"). Bright
// when on and enabled, dark otherwise. The style sheets select it by its class
// name, CLed.
class CLed : public QLabel
{
    Q_OBJECT

public:
    explicit CLed(QWidget* parent = nullptr);
    ~CLed() override;

    void Toggle();
    void SetState(bool state);
    // On now, off again after `interval` milliseconds.
    void Flash(quint16 interval);

    bool GetState() const { return m_State; }

public slots:
    // Both repaint at once, unlike QWidget's slots of the same names.
    void setEnabled(bool Enable);
    void setDisabled(bool Disable);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_State = false;
};
