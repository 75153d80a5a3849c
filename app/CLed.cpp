#include "CLed.h"

#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <QTimerEvent>

namespace {

const int kLighterFactor = 180;
const int kDarkerFactor = 200;

} // namespace

CLed::CLed(QWidget* parent) : QLabel(parent, Qt::WindowFlags())
{
}

CLed::~CLed() = default;

void CLed::setEnabled(bool Enable)
{
    QWidget::setEnabled(Enable);
    repaint();
}

void CLed::setDisabled(bool Disable)
{
    QWidget::setEnabled(!Disable);
    repaint();
}

void CLed::Toggle()
{
    m_State = !m_State;
    repaint();
}

void CLed::SetState(bool state)
{
    m_State = state;
    repaint();
}

void CLed::Flash(quint16 interval)
{
    m_State = true;
    repaint();
    startTimer(interval);
}

void CLed::timerEvent(QTimerEvent* event)
{
    killTimer(event->timerId());
    m_State = false;
    repaint();
}

// The disc's square comes from the width alone, so a widget taller than wide
// still paints a circle at its top; the label's own text is not drawn.
void CLed::paintEvent(QPaintEvent* /*event*/)
{
    const int w = width();
    const bool lit = m_State && isEnabled();
    const QPalette colours = palette();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const int c = ((w / 2) * 7) / 10;
    QRadialGradient gradient(c, c, w / 2.2);
    const QColor base = colours.color(QPalette::Current, QPalette::Text);
    gradient.setColorAt(0, base.lighter(kLighterFactor));
    gradient.setColorAt(1, lit ? base : base.darker(kDarkerFactor));

    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(0, 0, w - 1, w - 1));
}
