// The white header band and the status line on it stay readable whatever palette the desktop
// gives the program: light, dark and high-contrast palettes, given before the window is built and
// while it is shown, with the contrast read from the painted pixels.
#include "app/Contrast.h"
#include "app/DottedLine.h"
#include "app/frmMain.h"
#include "support/PaintedContrast.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QTest>

namespace {

// One expected ratio for a pair of colours; the test checks it in both argument orders.
struct ContrastCase
{
    QColor a, b;
    double ratio;
};

TEST(Contrast, isMeasuredAsTheAccessibilityGuidelinesDo)
{
    // The expected values follow the guidelines' formula (L1 + 0.05) / (L2 + 0.05) on relative
    // luminance, lighter over darker: white and black give 1.05 / 0.05 = 21, equal colours give 1,
    // and the two greys fall just below and just above 4.5.
    const ContrastCase cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0x59, 0x59, 0x59), Qt::white, 7.0},
        {Qt::yellow, Qt::black, 19.56},
    };
    for (const ContrastCase &c : cases) {
        SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
        // Swapped arguments must give the same ratio, so which colour is text and which is
        // background does not matter.
        EXPECT_NEAR(contrastRatio(c.b, c.a), c.ratio, 0.01);
    }
}

TEST(Contrast, aReadableColourIsKeptAnUnreadableOneGivesWayToBlackOrWhite)
{
    // Yellow on black already reaches the readable contrast, so it comes back unchanged.
    EXPECT_EQ(readableTextColour(Qt::yellow, Qt::black), QColor(Qt::yellow));
    // Two near-whites fail, and on a light background the fallback is black.
    EXPECT_EQ(readableTextColour(QColor(0xee, 0xee, 0xec), QColor(0xf9, 0xf9, 0xf9)), QColor(Qt::black));
    // Dark grey on black fails, and on a dark background the fallback is white.
    EXPECT_EQ(readableTextColour(QColor(0x20, 0x20, 0x20), Qt::black), QColor(Qt::white));
    // Whatever the background, black or white reaches the readable contrast.
    for (int grey = 0; grey <= 255; ++grey) {
        const QColor background(grey, grey, grey);
        // Passing the background as the text colour starts from a ratio of 1, so what is measured
        // is the black-or-white fallback across all 256 greys.
        EXPECT_GE(contrastRatio(readableTextColour(background, background), background), ReadableContrast) << grey;
    }
}

// The eight palette roles a desktop theme sets, copied in by paletteOf; name only labels the
// trace.
struct Scheme
{
    const char *name;
    QColor window, windowText, base, text, button, buttonText, highlight, highlightedText;
};

// Dark, darker and high-contrast palettes, and a last one whose greys lie close together, so
// colours taken from it unchanged read poorly.
const Scheme Schemes[] = {
    {"dark (Adwaita dark)", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x2d, 0x2d, 0x2d),
     Qt::white, QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x15, 0x53, 0x9e), Qt::white},
    {"darker (qt6ct)", QColor(0x22, 0x20, 0x20), Qt::white, QColor(0x3d, 0x3d, 0x3d), Qt::white,
     QColor(0x42, 0x42, 0x45), Qt::white, QColor(0x12, 0x60, 0x8a), QColor(0xf9, 0xf9, 0xf9)},
    {"high contrast, white on black", Qt::black, Qt::white, Qt::black, Qt::white, Qt::black, Qt::white,
     QColor(0x1a, 0xeb, 0xff), Qt::black},
    {"high contrast, yellow on black", Qt::black, Qt::yellow, Qt::black, Qt::yellow, Qt::black, Qt::yellow,
     Qt::yellow, Qt::black},
    {"high contrast, black on white", Qt::white, Qt::black, Qt::white, Qt::black, Qt::white, Qt::black,
     QColor(0x37, 0x00, 0x6e), Qt::white},
    {"grey highlighted text", QColor(0x30, 0x30, 0x30), QColor(0x50, 0x50, 0x50), QColor(0x30, 0x30, 0x30),
     QColor(0x50, 0x50, 0x50), QColor(0x30, 0x30, 0x30), QColor(0x50, 0x50, 0x50), QColor(0x80, 0x80, 0x80),
     QColor(0x77, 0x77, 0x77)},
};

// Starts from the style's standard palette so the roles not listed keep their defaults; setColor
// without a group sets the colour in every colour group alike.
QPalette paletteOf(const Scheme &scheme)
{
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, scheme.window);
    palette.setColor(QPalette::WindowText, scheme.windowText);
    palette.setColor(QPalette::Base, scheme.base);
    palette.setColor(QPalette::Text, scheme.text);
    palette.setColor(QPalette::Button, scheme.button);
    palette.setColor(QPalette::ButtonText, scheme.buttonText);
    palette.setColor(QPalette::Highlight, scheme.highlight);
    palette.setColor(QPalette::HighlightedText, scheme.highlightedText);
    return palette;
}

// Every text expectReadable paints, from short words to a long error message.
const char *const StatusTexts[] = {"Status: Welcome!", "Receiving data...", "File downloaded.", "Done!",
                                   "Error: Could not connect to the server"};

class PaletteTest : public ::testing::Test
{
protected:
    // Puts the standard palette back after each test, since the loops leave their last scheme set
    // application-wide.
    void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

    std::unique_ptr<frmMain> shownWindow()
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function; waiting for
        // exposure makes the later grabs paint a window that is really shown.
        auto window = std::make_unique<frmMain>();
        window->Form_Load();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Each status text painted on the status line is readable, and the band around it is white.
    static void expectReadable(frmMain &window)
    {
        for (const char *status : StatusTexts) {
            SCOPED_TRACE(status);
            window.Label4->setText(QLatin1String(status));
            // Each text is grabbed right after it is set, so the ratio comes from the pixels
            // painted with the live palette, not from the palette's colours.
            const PaintedContrast painted = paintedContrast(window.Label4->grab().toImage());
            EXPECT_GE(painted.ratio, ReadableContrast)
                << painted.text.name().toStdString() << " on " << painted.background.name().toStdString();
        }
        // The sample points are window coordinates; a change of layout must move them with it.
        const QImage shot = window.grab().toImage();
        // The band between the banner and the status line, and at its right end.
        for (const QPoint at : {QPoint(95, 5), QPoint(95, 40), QPoint(405, 10)})
            EXPECT_EQ(QColor(shot.pixel(at)), QColor(Qt::white)) << at.x() << "," << at.y();
    }

    TempAppFolder app;
};

TEST_F(PaletteTest, theDesignedLookIsKeptInTheDefaultPalette)
{
    const QPalette standard = QApplication::style()->standardPalette();
    QApplication::setPalette(standard);
    auto window = shownWindow();
    // In the default palette the label keeps its designed colours: background from
    // HighlightedText, text from WindowText.
    EXPECT_EQ(window->Label4->palette().color(QPalette::Window), standard.color(QPalette::HighlightedText));
    EXPECT_EQ(window->Label4->palette().color(QPalette::WindowText), standard.color(QPalette::WindowText));
    expectReadable(*window);
}

TEST_F(PaletteTest, aPaletteGivenBeforeTheWindowIsBuiltKeepsTheStatusLineReadable)
{
    for (const Scheme &scheme : Schemes) {
        SCOPED_TRACE(scheme.name);
        // The palette is set application-wide before the window is made; each window is destroyed
        // at the end of its pass.
        QApplication::setPalette(paletteOf(scheme));
        auto window = shownWindow();
        expectReadable(*window);
    }
}

TEST_F(PaletteTest, aPaletteChangedWhileTheWindowIsShownKeepsTheStatusLineReadable)
{
    auto window = shownWindow();
    for (const Scheme &scheme : Schemes) {
        SCOPED_TRACE(scheme.name);
        QApplication::setPalette(paletteOf(scheme));
        // Delivers the palette change events before the label is repainted and measured.
        QApplication::processEvents();
        expectReadable(*window);
    }
    // Returning to the standard palette checks that the colours chosen for a scheme do not stick.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::processEvents();
    EXPECT_EQ(window->Label4->palette().color(QPalette::WindowText),
              QApplication::style()->standardPalette().color(QPalette::WindowText))
        << "back in the default palette, the text takes the window's text colour again";
}

// When its settings change, qt6ct gives every widget of the application the theme's palette, each
// its own: the band, the banner's background and the notice panel keep their designed colours.
TEST_F(PaletteTest, aThemeThatGivesEveryWidgetItsPaletteLeavesTheBandWhite)
{
    auto window = shownWindow();
    for (const Scheme &scheme : Schemes) {
        SCOPED_TRACE(scheme.name);
        const QPalette palette = paletteOf(scheme);
        QApplication::setPalette(palette);
        // Every widget, the band's included, gets the scheme's palette as its own explicit
        // palette.
        for (QWidget *widget : QApplication::allWidgets())
            widget->setPalette(palette);
        QApplication::processEvents();
        expectReadable(*window);
        // Despite those explicit palettes, the three band widgets must be white again once events
        // are processed.
        for (QWidget *band : std::initializer_list<QWidget *> {window->Label5, window->Image1, window->Line1})
            EXPECT_EQ(band->palette().color(QPalette::Window), QColor(Qt::white)) << band->objectName().toStdString();
        // The notice panel keeps its own dark grey.
        EXPECT_EQ(window->pannelRelax->palette().color(QPalette::Window), QColor(64, 64, 64));
    }
}

} // namespace
