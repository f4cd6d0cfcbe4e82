// The status line keeps its designed right alignment for a text that fits, and never hides the
// start of one that does not: "Error: " and the beginning of the reason are painted, the whole
// text is the tooltip.
#include "app/frmMain.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolTip>

namespace {

class StatusLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<frmMain>();
        window->Form_Load();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // How a plain label of the status line's size, font and colours paints text with alignment.
    QImage reference(const QString &text, Qt::Alignment alignment) const
    {
        QLabel label(text);
        label.setTextFormat(Qt::PlainText);
        label.setFont(window->Label4->font());
        label.setPalette(window->Label4->palette());
        label.setAutoFillBackground(true);
        label.setAlignment(alignment | Qt::AlignTop);
        label.setFixedSize(window->Label4->size());
        return label.grab().toImage();
    }

    QImage painted(const QString &text) const
    {
        window->Label4->setText(text);
        return window->Label4->grab().toImage();
    }

    // The tooltip the label shows when the pointer rests on it, or "" for none.
    QString tooltip() const
    {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), window->Label4->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(window->Label4, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    TempAppFolder app;
    std::unique_ptr<frmMain> window;
};

QImage leftPart(const QImage &image, int width)
{
    return image.copy(0, 0, width, image.height());
}

TEST_F(StatusLineTest, aTextThatFitsIsPaintedRightAlignedWithoutTooltip)
{
    const QString text = QStringLiteral("Status: Welcome!");
    EXPECT_EQ(painted(text), reference(text, Qt::AlignRight));
    EXPECT_EQ(tooltip(), QString());
}

TEST_F(StatusLineTest, aTextTooLongShowsItsBeginningAndTheWholeTextAsTooltip)
{
    const QString text = QStringLiteral("Error: Watch page failed: Could not connect to the server: "
                                        "Failed to connect to 127.0.0.1 port 8780");
    const QImage image = painted(text);
    const int startWidth = window->Label4->fontMetrics().horizontalAdvance(QStringLiteral("Error: Watch"));
    EXPECT_EQ(leftPart(image, startWidth),
              leftPart(reference(QStringLiteral("Error: Watch"), Qt::AlignLeft), startWidth))
        << "the start of the text is painted at the label's left edge";
    EXPECT_EQ(tooltip(), text);
}

TEST_F(StatusLineTest, aTextWithALineBreakIsPaintedOnOneLine)
{
    const QString text = QStringLiteral("Error: \r\nMalformed address");
    const QImage image = painted(text);
    EXPECT_EQ(image, reference(QStringLiteral("Error: Malformed address"), Qt::AlignLeft));
    EXPECT_EQ(tooltip(), text);
}

} // namespace
