// The figures set after every chunk: each text is taken at once, one repaint is asked for until the
// label has painted, and the painted text is the last one set.
#include "app/ProgressLabel.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <QWidget>

namespace {

// Counts the paint events reaching the label; returning false lets each one through, so the label
// still paints.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class ProgressLabelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(200, 40);
        label = new ProgressLabel(QStringLiteral("0 Kb"), &window);
        label->setGeometry(0, 0, 160, 17);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        label->installEventFilter(&counter);
        // Lets the paints of the first show settle before the count is reset, so only paints
        // caused by the test are counted.
        QTest::qWait(50);
        counter.paints = 0;
    }

    QWidget window;
    ProgressLabel *label = nullptr;
    PaintCounter counter;
};

TEST_F(ProgressLabelTest, everyTextIsTakenAtOnceAndTheLastIsPainted)
{
    // A thousand texts are set without returning to the event loop, and each must read back at
    // once.
    for (int kilobytes = 1; kilobytes <= 1000; ++kilobytes) {
        const QString text = QStringLiteral("%1 Kb").arg(kilobytes);
        label->setText(QLatin1StringView(text.toLatin1()));
        ASSERT_EQ(label->text(), text);
    }
    EXPECT_EQ(counter.paints, 0) << "nothing is painted before events are dispatched";
    QTest::qWait(100);
    EXPECT_GE(counter.paints, 1);
    // One or two paints, however many texts were set.
    EXPECT_LE(counter.paints, 2) << "a thousand texts, one repaint (and the one that hands the text on)";
    const int paintsBefore = counter.paints;
    QTest::qWait(200);
    EXPECT_EQ(counter.paints, paintsBefore) << "the label went on repainting itself";

    // Called through a QLabel pointer, text() reaches QLabel's own member, so this checks what
    // QLabel holds, apart from ProgressLabel's text().
    EXPECT_EQ(static_cast<QLabel *>(label)->text(), QStringLiteral("1000 Kb"))
        << "QLabel shows the last text";
    // Pixel comparison against a plain QLabel with the same geometry and text.
    EXPECT_EQ(label->grab().toImage(), [&] {
        QLabel plain(QStringLiteral("1000 Kb"), &window);
        plain.setGeometry(label->geometry());
        return plain.grab().toImage();
    }()) << "painted as a QLabel with that text";
}

TEST_F(ProgressLabelTest, theSameTextAsksForNothingAndTheTwoSettersAgree)
{
    // Both setters given the label's current text must cause no repaint.
    label->setText(QStringLiteral("0 Kb"));
    label->setText(QLatin1StringView("0 Kb"));
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 0);

    label->setText(QLatin1StringView("12 Kb"));
    // The copy taken here must not change when later texts are set.
    const QString held = label->text(); // a caller keeping the text keeps it as it was
    label->setText(QLatin1StringView("13 Kb"));
    label->setText(QStringLiteral("4 Kb"));
    EXPECT_EQ(held, QStringLiteral("12 Kb"));
    EXPECT_EQ(label->text(), QStringLiteral("4 Kb"));
    label->setText(QLatin1StringView("123 Kb"));
    EXPECT_EQ(label->text(), QStringLiteral("123 Kb"));
}

} // namespace
