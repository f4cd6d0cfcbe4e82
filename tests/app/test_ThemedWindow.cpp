// The window under a platform theme that imposes the user's own font and a dark colour scheme
// (qt6ct, with its "darker" scheme and a large serif font, from a configuration of the test's own):
// the designed font stays, so no text is clipped, and the status line stays readable on the band.
#include "app/AppearanceSetup.h"
#include "app/Contrast.h"
#include "app/frmMain.h"
#include "support/PaintedContrast.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const char *const ImposedFamily = "DejaVu Serif";

// qt6ct's own settings, in a configuration folder of the test's own.
bool writeThemeSettings(const QString &configFolder)
{
    if (!QDir().mkpath(configFolder + QStringLiteral("/qt6ct")))
        return false;
    QFile settings(configFolder + QStringLiteral("/qt6ct/qt6ct.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[Appearance]\n"
                   "color_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                   "custom_palette=true\n"
                   "style=Fusion\n"
                   "[Fonts]\n"
                   "general=\"DejaVu Serif,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n"
                   "fixed=\"DejaVu Sans Mono,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n");
    return true;
}

// The theme applies its settings once the event loop runs, after the window is built, as it does
// when the program starts.
class ThemedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<frmMain>();
        window->Form_Load();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        ASSERT_EQ(QApplication::font().family(), QLatin1String(ImposedFamily))
            << "the theme did not impose its font: the test shows nothing";
        ASSERT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(Qt::white))
            << "the theme did not give its dark scheme";
    }

    TempAppFolder app;
    std::unique_ptr<frmMain> window;
};

TEST_F(ThemedWindowTest, everyTextKeepsTheDesignedFontAndFitsItsPlace)
{
    const QFont designed = designedFont();
    int checked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        QString text;
        QRect room;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            room = label->contentsRect();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = QString(button->text()).remove(QLatin1Char('&'));
            room = button->rect().adjusted(4, 0, -4, 0); // the button's own margins
        }
        if (text.isEmpty() || widget == window->Label10 || widget == window->Label2)
            continue; // the notice lies outside the window; the example address is cut by design
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->font().family(), designed.family());
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), designed.pointSizeF());
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(text), room.width()) << text.toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 15);
    EXPECT_EQ(window->Frame1->font().family(), designed.family()) << "the caption of the progress frame";
}

TEST_F(ThemedWindowTest, theStatusLineIsReadableOnTheWhiteBand)
{
    for (const char *status : {"Status: Welcome!", "Receiving data...", "File downloaded.", "Done!"}) {
        SCOPED_TRACE(status);
        window->Label4->setText(QLatin1String(status));
        const PaintedContrast painted = paintedContrast(window->Label4->grab().toImage());
        EXPECT_GE(painted.ratio, ReadableContrast)
            << painted.text.name().toStdString() << " on " << painted.background.name().toStdString();
    }
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(95, 5)), QColor(Qt::white)) << "the band stays white";
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    if (!config.isValid() || !writeThemeSettings(config.path())) {
        std::fprintf(stderr, "the theme's settings could not be written\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int code = 0;
    {
        QApplication app(argc, argv);
        applyAppearance(app); // as the program's start-up does, before the theme's settings arrive
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
