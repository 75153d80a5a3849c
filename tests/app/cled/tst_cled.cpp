/*
 * Tests of the CLed widget: its initial state, its painting, its enabled handling, its synchronous
 * repaints, Flash and its label text. The painting checks render the LED alone into a transparent
 * image. They compare every pixel against a radial gradient derived from the width only. The
 * gradient starts at centre c, with radius w / 2.2, and runs from base.lighter(180) to base when
 * on, or to base.darker(200) when off. It is clipped to a disc w - 1 pixels wide. The base colour
 * is the palette's Text colour, whether set directly or by a style sheet.
 */
#include "CLed.h"

#include <QImage>
#include <QPainter>
#include <QtMath>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Counts the paint events a widget receives, to tell a repaint at once from a
// queued update.
class CPaintCounter : public QObject
{
public:
    // Paint events seen since the filter was installed.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // The base filter's result is returned, so the paint still reaches the LED and is only
        // counted.
        return QObject::eventFilter(watched, event);
    }
};

// The LED painted on its own (no background) into a transparent image of the
// widget's size.
QImage Render(CLed& led)
{
    // A premultiplied ARGB image filled with transparent pixels: anything the LED leaves unpainted
    // keeps alpha 0.
    QImage image(led.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without DrawWindowBackground, so the widget's background is
    // left out and only the LED's own drawing shows.
    led.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor Mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// The largest absolute difference over red, green and blue, on the 0..255 scale; alpha plays no
// part.
int ChannelDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

struct Geometry
{
    double gradientCentre; // c, in the widget's coordinates
    double gradientRadius; // w / 2.2
    double discCentre;     // centre of the ellipse's rectangle
    double discRadius;     // half the rectangle's side, (w - 1) / 2
};

// What the LED should look like: inside the disc the radial gradient from
// `inner` at its centre to `outer` at its radius, outside nothing. Pixels on
// the disc's antialiased rim are left out; every other pixel is checked.
// Returns the number of covered pixels checked, -1 on the first mismatch.
int CheckPainting(const QImage& image, const Geometry& g, const QColor& inner, const QColor& outer)
{
    int checked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Distance of the pixel's centre from the disc's centre. For width 20 the centre is
            // 9.5 and the radius 9.5. Pixel 0,9 has its centre at 0.5,9.5, which lies 9.0 away.
            // That is inside the rim band from 8.75 to 10.25, so it is skipped.
            const double fromDisc = std::hypot(x + 0.5 - g.discCentre, y + 0.5 - g.discCentre);
            // Clearly outside the disc, the pixel must be fully transparent.
            if (fromDisc > g.discRadius + 0.75) {
                if (pixel.alpha() != 0) {
                    qWarning("pixel %d,%d outside the disc is painted", x, y);
                    return -1;
                }
                continue;
            }
            // Within 0.75 of the rim, antialiasing blends the edge, so these pixels are not
            // checked either way.
            if (fromDisc > g.discRadius - 0.75) {
                continue;
            }
            // The gradient's centre uses the same value c for x and y.
            const double fromCentre =
                std::hypot(x + 0.5 - g.gradientCentre, y + 0.5 - g.gradientCentre);
            // t is capped at 1, so pixels beyond the gradient radius but still inside the disc
            // expect outer exactly. With c = 7 and radius 20 / 2.2 ≈ 9.09, pixel 7,7 lies about
            // 0.71 from the centre, which gives t ≈ 0.078.
            const QColor expected = Mix(inner, outer, std::min(1.0, fromCentre / g.gradientRadius));
            // The pixel must be opaque and within 4 per channel of the expected colour, to allow
            // for the gradient's rounding.
            if (pixel.alpha() != 255 || ChannelDistance(pixel, expected) > 4) {
                qWarning("pixel %d,%d is %s, expected %s", x, y, qPrintable(pixel.name()),
                         qPrintable(expected.name()));
                return -1;
            }
            ++checked;
        }
    }
    return checked;
}

// The disc's centre and radius are both (width - 1) / 2. For width 21 this gives centre 10.0 and
// radius 10.0, while the gradient's centre and radius come from the table.
Geometry GeometryFor(int width, int c, double radius)
{
    return {double(c), radius, (width - 1) / 2.0, (width - 1) / 2.0};
}

void SetTextColour(CLed& led, const QColor& colour)
{
    // These tests take the Text colour as the LED's base colour.
    QPalette palette = led.palette();
    palette.setColor(QPalette::Text, colour);
    led.setPalette(palette);
}

} // namespace

class tst_CLed : public QObject
{
    Q_OBJECT

private slots:
    void startsOff();
    void paintsTheGradientFromTheWidth_data();
    void paintsTheGradientFromTheWidth();
    void widthOnePaintsNothing();
    void heightDoesNotEnter();
    void styleSheetColourIsTheBase();
    void disabledIsDrawnUnlit();
    void colourComesFromTheCurrentGroup();
    void enableSlotsSetTheWidgetsState();
    void toggleTwiceRestores();
    void changesRepaintAtOnce();
    void flashSwitchesOffAfterItsInterval();
    void firstOfTwoFlashesSwitchesOff();
    void labelTextIsNotPainted();
};

void tst_CLed::startsOff()
{
    CLed led;
    QVERIFY(!led.GetState());
    QVERIFY(led.isEnabled());
}

void tst_CLed::paintsTheGradientFromTheWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("c");
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("on");

    // Each row gives the gradient centre c as tabled, and the radius as width / 2.2. Rows in both
    // states check the on and off outer colours.
    QTest::newRow("20 on") << 20 << 7 << 20 / 2.2 << true;
    QTest::newRow("20 off") << 20 << 7 << 20 / 2.2 << false;
    QTest::newRow("21 on") << 21 << 7 << 21 / 2.2 << true;
    QTest::newRow("21 off") << 21 << 7 << 21 / 2.2 << false;
    QTest::newRow("10 on") << 10 << 3 << 10 / 2.2 << true;
    QTest::newRow("23 on") << 23 << 7 << 23 / 2.2 << true;
    QTest::newRow("33 on") << 33 << 11 << 33 / 2.2 << true;
    QTest::newRow("48 off") << 48 << 16 << 48 / 2.2 << false;
}

void tst_CLed::paintsTheGradientFromTheWidth()
{
    QFETCH(int, width);
    QFETCH(int, c);
    QFETCH(double, radius);
    QFETCH(bool, on);

    const QColor base(40, 90, 200);
    CLed led;
    SetTextColour(led, base);
    led.resize(width, width);
    led.SetState(on);

    const QImage image = Render(led);
    const int checked = CheckPainting(image, GeometryFor(width, c, radius), base.lighter(180),
                                      on ? base : base.darker(200));
    // At least one interior pixel must have been compared, so an image that is entirely
    // transparent cannot pass.
    QVERIFY(checked > 0);
    // The ellipse's rectangle is w - 1 wide: the last column and row stay clear.
    for (int i = 0; i < width; ++i) {
        QCOMPARE(image.pixelColor(width - 1, i).alpha(), 0);
        QCOMPARE(image.pixelColor(i, width - 1).alpha(), 0);
    }
}

// Width 1 gives a disc of radius 0, which covers no pixel, whether the widget is 1 or 30 pixels
// tall.
void tst_CLed::widthOnePaintsNothing()
{
    CLed led;
    SetTextColour(led, Qt::red);
    led.resize(1, 1);
    led.SetState(true);
    QCOMPARE(Render(led).pixelColor(0, 0).alpha(), 0);

    led.resize(1, 30);
    const QImage tall = Render(led);
    for (int y = 0; y < tall.height(); ++y) {
        QCOMPARE(tall.pixelColor(0, y).alpha(), 0);
    }
}

// The painting depends on the width only: the top 20 × 20 of a 20 × 45 widget equals the square
// render, and every row below it is transparent.
void tst_CLed::heightDoesNotEnter()
{
    CLed led;
    SetTextColour(led, Qt::red);
    led.SetState(true);
    led.resize(20, 20);
    const QImage square = Render(led);
    led.resize(20, 45);
    const QImage tall = Render(led);

    QCOMPARE(tall.copy(0, 0, 20, 20), square);
    for (int y = 20; y < tall.height(); ++y) {
        for (int x = 0; x < tall.width(); ++x) {
            QCOMPARE(tall.pixelColor(x, y).alpha(), 0);
        }
    }
}

void tst_CLed::styleSheetColourIsTheBase()
{
    QWidget window;
    // The style sheet sits on the parent window and reaches the LED through its class selector.
    window.setStyleSheet(QStringLiteral("CLed { color: red; }"));
    CLed led(&window);
    led.resize(20, 20);

    led.SetState(true);
    const QColor red(Qt::red);
    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), red.lighter(180), red) > 0);
    led.SetState(false);
    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), red.lighter(180),
                          red.darker(200)) > 0);
}

// Disabling keeps the state on, but the LED is drawn with the off colours. Enabling it again draws
// it lit.
void tst_CLed::disabledIsDrawnUnlit()
{
    const QColor base(0, 160, 60);
    CLed led;
    SetTextColour(led, base);
    led.resize(20, 20);
    led.SetState(true);
    led.setEnabled(false);

    QVERIFY(led.GetState());
    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), base.lighter(180),
                          base.darker(200)) > 0);

    led.setEnabled(true);
    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), base.lighter(180), base) > 0);
}

void tst_CLed::colourComesFromTheCurrentGroup()
{
    const QColor active(200, 30, 30);
    const QColor disabled(90, 90, 90);
    CLed led;
    QPalette palette = led.palette();
    // Inactive gets the same colour as Active, because the widget is never shown and so is not the
    // active window, which may make Inactive the current group.
    palette.setColor(QPalette::Active, QPalette::Text, active);
    palette.setColor(QPalette::Inactive, QPalette::Text, active);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    led.setPalette(palette);
    led.resize(20, 20);
    led.SetState(false);

    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), active.lighter(180),
                          active.darker(200)) > 0);
    // Disabled, the LED draws from the Disabled group's Text colour.
    led.setEnabled(false);
    QVERIFY(CheckPainting(Render(led), GeometryFor(20, 7, 20 / 2.2), disabled.lighter(180),
                          disabled.darker(200)) > 0);
}

void tst_CLed::enableSlotsSetTheWidgetsState()
{
    CLed led;
    // Called by name, as a connection would: the LED's own slots must answer.
    QVERIFY(QMetaObject::invokeMethod(&led, "setEnabled", Q_ARG(bool, false)));
    QVERIFY(!led.isEnabled());
    // setDisabled(false) enables the LED, and setDisabled(true) disables it.
    QVERIFY(QMetaObject::invokeMethod(&led, "setDisabled", Q_ARG(bool, false)));
    QVERIFY(led.isEnabled());
    QVERIFY(QMetaObject::invokeMethod(&led, "setDisabled", Q_ARG(bool, true)));
    QVERIFY(!led.isEnabled());
    QVERIFY(QMetaObject::invokeMethod(&led, "setEnabled", Q_ARG(bool, true)));
    QVERIFY(led.isEnabled());
    // The meta-object's class name is CLed itself, so the slots above were looked up on CLed's
    // meta-object.
    QCOMPARE(led.metaObject()->className(), "CLed");
}

void tst_CLed::toggleTwiceRestores()
{
    CLed led;
    // A new LED is off, so the first Toggle turns it on.
    led.Toggle();
    QVERIFY(led.GetState());
    led.Toggle();
    QVERIFY(!led.GetState());

    led.SetState(true);
    led.Toggle();
    led.Toggle();
    QVERIFY(led.GetState());
}

void tst_CLed::changesRepaintAtOnce()
{
    CLed led;
    led.resize(20, 20);
    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    // Paints still pending from show() are handled here, before the counter is installed, so the
    // count starts at zero.
    QCoreApplication::processEvents();

    CPaintCounter counter;
    led.installEventFilter(&counter);
    // No event is processed between the call and the check: only a
    // synchronous repaint counts.
    led.Toggle();
    QCOMPARE(counter.count, 1);
    led.SetState(false);
    QCOMPARE(counter.count, 2);
    led.setDisabled(true);
    QCOMPARE(counter.count, 3);
    led.setEnabled(true);
    QCOMPARE(counter.count, 4);
    // The interval is long enough that the flash does not end during the test, but starting it
    // still repaints at once.
    led.Flash(60000);
    QCOMPARE(counter.count, 5);
}

void tst_CLed::flashSwitchesOffAfterItsInterval()
{
    CLed led;
    // Flash turns the LED on immediately. The polling check then waits for its 20 ms interval to
    // switch it off.
    led.Flash(20);
    QVERIFY(led.GetState());
    QTRY_VERIFY(!led.GetState());
}

void tst_CLed::firstOfTwoFlashesSwitchesOff()
{
    CLed led;
    led.Flash(60000);
    // The LED must go off within 5 s, far short of the first flash's 60 s, so the 10 ms flash's
    // end switches it off.
    led.Flash(10);
    QTRY_VERIFY_WITH_TIMEOUT(!led.GetState(), 5000);
}

void tst_CLed::labelTextIsNotPainted()
{
    CLed led;
    SetTextColour(led, Qt::blue);
    // The widget takes text through setText. The painting below the 20 px disc must still stay
    // transparent, so the text is not drawn.
    led.setText(QStringLiteral("WWWWWWWWWW"));
    led.resize(20, 60);
    led.SetState(true);
    const QImage image = Render(led);
    for (int y = 20; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
        }
    }
}

// QTEST_MAIN creates the application object that widget tests need, then runs every private slot
// as a test.
QTEST_MAIN(tst_CLed)
#include "tst_cled.moc"
