/*
 * Tests Module1::DownloadVideo against a scripted video transfer. After each chunk it checks the
 * labels, the progress bar, the status, and the sizes requested. It also checks the saved file,
 * the ".part" partial file, and the button states. RoundTo and the Content-Length readers are
 * unit-tested on their own. The failure tests check that every error path restores the buttons,
 * never fills the real name, and gives back the request. The cancel and close tests click Command4
 * or call close() from timers, so the action lands during the wait, or from chunk hooks, so it
 * lands inside the chunk loop. Where no file must exist, the file's contents are compared with
 * "<missing>".
 */
#include "app/frmMain.h"
#include "retrieval/ContentLength.h"
#include "retrieval/DownloadArithmetic.h"
#include "retrieval/Resolver.h"
#include "retrieval/VideoDownload.h"
#include "support/ScriptedTransfer.h"
#include "support/ScriptedWindow.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using DownloadTest = ScriptedWindowTest;

// Fills the data with the pattern i * 7 + 3, wrapped into a char. Unlike a constant fill, a
// truncation or a misplaced chunk then shows in the comparison.
QByteArray bytes(int count)
{
    QByteArray data(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        data[i] = char(i * 7 + 3);
    return data;
}

// A snapshot of the saved, left and percent labels, the status text and the bar's value.
struct Progress
{
    QString saved, left, percent, status;
    int bar;
    bool operator==(const Progress &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Progress &p)
{
    return out << p.saved.toStdString() << " | " << p.left.toStdString() << " | " << p.percent.toStdString()
               << " | " << p.bar << " | " << p.status.toStdString();
}

struct ArithmeticCase
{
    int total;
    const char *size;
    QList<qint64> requests;
    QList<int> savedKb, leftKb, percents;
};

// Chunks are requested 1024 bytes at a time, and the last one asks for the remainder. Take 3000
// bytes: the requests are 1024, 1024 and 952. The percentages are 1024/3000 → 34, 2048/3000 → 68,
// then 100. The bytes left after the second chunk are 952/1024 = 0.93, which gives 1 Kb. A total
// of 0 gives no request at all.
const ArithmeticCase ArithmeticCases[] = {
    {0, "0 Kb", {}, {}, {}, {}},
    {1024, "1 Kb", {1024}, {1}, {0}, {100}},
    {1025, "1 Kb", {1024, 1}, {1, 1}, {0, 0}, {100, 100}},
    {1500, "2 Kb", {1024, 476}, {1, 1}, {0, 0}, {68, 100}},
    {3000, "3 Kb", {1024, 1024, 952}, {1, 2, 3}, {2, 1, 0}, {34, 68, 100}},
    {8192,
     "8 Kb",
     {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {7, 6, 5, 4, 3, 2, 1, 0},
     {12, 25, 38, 50, 62, 75, 88, 100}},
};

TEST_F(DownloadTest, sizesRequestedLabelsAndPercentagesFollowTheContentLength)
{
    for (const ArithmeticCase &c : ArithmeticCases) {
        SCOPED_TRACE(c.total);
        // The fixture's transfer lives across the loop's cases, so its record of requests is
        // cleared for each one.
        video->requestedSizes.clear();
        serve(bytes(c.total));
        QList<Progress> seen;
        const auto record = [&] {
            seen.append({window->lblSaved->text(), window->lblLeft->text(), window->Label7->text(),
                         window->Label4->text(), window->pb1->value()});
        };
        // record runs before each chunk, so each snapshot shows the state after the previous
        // chunk. The first snapshot is dropped, and one more is taken after the call, so seen has
        // one entry per request.
        video->beforeChunk = record;
        QString title = QStringLiteral("clip %1").arg(c.total);
        window->Tag.clear();
        Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/get_video?video_id=a&t=b"), title);
        record();
        seen.removeFirst(); // what stood before the first chunk

        EXPECT_EQ(window->lblSize->text(), QLatin1String(c.size));
        EXPECT_EQ(video->requestedSizes, c.requests);
        ASSERT_EQ(seen.size(), c.requests.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            const int percent = c.percents.at(i);
            const Progress expected {
                QStringLiteral("%1 Kb").arg(c.savedKb.at(i)), QStringLiteral("%1 Kb").arg(c.leftKb.at(i)),
                QStringLiteral("%1%").arg(percent), QStringLiteral("%1 % Downloaded").arg(percent), percent};
            Progress actual = seen.at(i);
            if (i + 1 == seen.size())
                actual.status = expected.status; // the last one is already replaced by "File downloaded."
            EXPECT_EQ(actual, expected) << "after chunk " << i + 1;
        }
        EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
        // The saved bytes must equal the served ones exactly, for every total including 0.
        EXPECT_EQ(saved(title), bytes(c.total));
    }
}

TEST_F(DownloadTest, theDisplayChangesWhileChunksAreCopied)
{
    serve(bytes(3000));
    QStringList percents;
    video->beforeChunk = [&] { percents.append(window->Label4->text()); };
    QString title = QStringLiteral("live");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    // The status reads "Connected." before the first chunk. The hook never runs after the last
    // chunk, so "100 % Downloaded" is not seen.
    EXPECT_EQ(percents, (QStringList {"Connected.", "34 % Downloaded", "68 % Downloaded"}));
}

TEST(RoundTo, halvesGoUpAndDigitsScale)
{
    // Halves go toward positive infinity: 2.5 gives 3 and -2.5 gives -2. 2.9296875 is 3000/1024,
    // the size of the 3000-byte case in Kb.
    const std::pair<double, double> cases[] = {{2.5, 3}, {-2.5, -2}, {1.46, 1},
                                               {1.5, 2}, {0.0, 0},   {2.9296875, 3}};
    for (auto [value, expected] : cases) {
        short digits = 0;
        EXPECT_EQ(Module1::RoundTo(value, digits), expected) << value;
    }
    // Digits beyond the whole numbers, on both sides of the decimal point.
    const std::tuple<double, short, double> scaled[] = {
        {1.2345, 2, 1.23},      {1.2355, 3, 1.236},   {1250.0, -2, 1300.0},
        {-1250.0, -2, -1200.0}, {0.5e-25, 25, 1e-25},
    };
    for (auto [value, digits, expected] : scaled)
        EXPECT_DOUBLE_EQ(Module1::RoundTo(value, digits), expected) << value << " to " << digits << " digits";
}

TEST(ContentLength, missingOddNegativeAndHugeValuesAreRefused)
{
    // Blanks around the number are accepted, and so is the largest 32-bit signed value.
    EXPECT_EQ(Module1::parseContentLength(QStringLiteral("3000")), 3000);
    EXPECT_EQ(Module1::parseContentLength(QStringLiteral(" 2147483647 ")), 2147483647);
    // Refused: empty text, no digits, a negative number, 2^31 and more, and trailing letters.
    for (const char *bad : {"", "abc", "-5", "2147483648", "3000000000", "12x"})
        EXPECT_THROW(Module1::parseContentLength(QLatin1String(bad)), TransferError) << bad;
}

// Qt's number reading stops at a NUL; the header's value is the whole text.
TEST(ContentLength, aNumberFollowedByANulAndMoreIsRefused)
{
    const QString nul(QChar(u'\0'));
    const QStringList headers = {QStringLiteral("5") + nul + nul,
                                 QStringLiteral("1024") + nul + QStringLiteral("99")};
    for (const QString &header : headers) {
        const posix::Result<std::int32_t> length = readContentLength32(header);
        // The value is streamed only if the reader wrongly accepted the header.
        ASSERT_FALSE(length) << *length;
        EXPECT_TRUE(length.failure().text.starts_with("The server sent an invalid Content-Length: "))
            << length.failure().text;
    }
}

// The refusal's words are the status line's: a NUL or another control character in the header is
// shown as "?", and the words after it are kept.
TEST(ContentLength, controlCharactersInARefusedValueAreShownAsQuestionMarks)
{
    const QString header = QStringLiteral("+\x02") + QChar(u'\0') + QStringLiteral("12\r3");
    const QString expected = QStringLiteral("The server sent an invalid Content-Length: +??12?3");
    const posix::Result<std::int32_t> length = readContentLength32(header);
    ASSERT_FALSE(length);
    EXPECT_EQ(QString::fromStdString(length.failure().text), expected);
    // parseContentLength must carry the same words in the TransferError it throws.
    try {
        Module1::parseContentLength(header);
        ADD_FAILURE() << "taken as a count";
    } catch (const TransferError &error) {
        EXPECT_EQ(error.description(), expected);
    }
}

TEST_F(DownloadTest, completedDownloadRestoresButtonsAndNamesTheFile)
{
    serve(bytes(10));
    window->Combo1->setCurrentText(QStringLiteral("FLV file"));
    QString title = QStringLiteral("a/b\\c*d:e?f<g>h|i\"j");
    std::optional<ButtonStates> during;
    video->beforeChunk = [&] {
        if (!during)
            during = states();
    };
    window->pannelRelax->show();
    // The blanks around the address are trimmed before the GET is made.
    Module1::DownloadVideo(QStringLiteral("  http://127.0.0.1/v  "), title);
    EXPECT_EQ(title, QStringLiteral("a b c d e f g h i\"j"));
    EXPECT_EQ(window->Label8->text(), title);
    EXPECT_EQ(saved(title), bytes(10));
    EXPECT_EQ(video->executedUrls, QStringList {QStringLiteral("GET http://127.0.0.1/v")});
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, (ButtonStates {false, true, false, false, true}));
    EXPECT_EQ(states(), (ButtonStates {true, false, true, true, false}));
}

struct FailureCase
{
    const char *what;
    std::function<void(ScriptedTransfer &)> script;
    const char *statusStart;
};

TEST_F(DownloadTest, everyFailureEndsInTheFailurePathWithButtonsRestored)
{
    // Each script changes the transfer after serve() has filled it. A length beyond 32 bits is
    // reported as too large, not as invalid, and a negative one has its own text. A cut body
    // passes on the transfer's own error. A short body without an error gets the download's own
    // text, which begins with "The".
    const FailureCase cases[] = {
        {"refused address", [](ScriptedTransfer &t) { t.executeError = QStringLiteral("No address given"); },
         "Error: No address given"},
        {"no length", [](ScriptedTransfer &t) { t.headers.clear(); },
         "Error: The server sent no Content-Length"},
        {"odd length",
         [](ScriptedTransfer &t) { t.headers[QStringLiteral("content-length")] = QStringLiteral("x"); },
         "Error: The server sent an invalid Content-Length"},
        {"huge length",
         [](ScriptedTransfer &t) {
             t.headers[QStringLiteral("content-length")] = QStringLiteral("3000000000");
         },
         "Error: The video is too large"},
        {"negative length",
         [](ScriptedTransfer &t) { t.headers[QStringLiteral("content-length")] = QStringLiteral("-5"); },
         "Error: The server sent a negative Content-Length"},
        {"cut body",
         [](ScriptedTransfer &t) {
             t.body.truncate(1500);
             t.chunkError = QStringLiteral("Transfer ended after 1500 of 3000 bytes");
         },
         "Error: Transfer ended after 1500 of 3000 bytes"},
        {"short body without error", [](ScriptedTransfer &t) { t.body.truncate(2000); },
         "Error: The transfer ended after 2000 of 3000 bytes"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The window lets go of the last transfer itself (it may still be connected to it).
        video = new ScriptedTransfer;
        window->setTransfers(page, video);
        serve(bytes(3000));
        // Run after serve(), so that the script overrides the headers and body it set.
        c.script(*video);
        window->pannelRelax->show();
        // Command4 is enabled before the call, so that the check below shows the failure path
        // turns it back off.
        window->Command4->setEnabled(true);
        QString title = QStringLiteral("failing");
        Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
        EXPECT_TRUE(window->Label4->text().startsWith(QLatin1String(c.statusStart)))
            << window->Label4->text().toStdString();
        EXPECT_EQ(states(), (ButtonStates {true, false, true, false, false}));
        // Label8 takes the title only on success.
        EXPECT_NE(window->Label8->text(), title);
        EXPECT_EQ(saved(title), QByteArray("<missing>"))
            << "a failed download never stands under the real name";
        // releases counts how many times the transfer's request was given back; at least one is
        // expected.
        EXPECT_GE(video->releases, 1) << "the request's leftovers are given back";
    }
}

TEST_F(DownloadTest, aMissingDownloadsFolderOrANulInTheTitleFails)
{
    serve(bytes(100));
    // A title with a NUL cannot be a file name. The test also checks that no file was made under
    // the name cut at the NUL.
    QString nul = QStringLiteral("bad") + QChar(u'\0') + QStringLiteral("name");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), nul);
    EXPECT_TRUE(window->Label4->text().contains(QStringLiteral("NUL")))
        << window->Label4->text().toStdString();
    EXPECT_TRUE(QDir(app.downloads()).entryList(QDir::Files).isEmpty()) << "no cut name was created";

    // With the Downloads folder gone, the download must fail and must not create the folder again.
    QDir(app.downloads()).removeRecursively();
    QString title = QStringLiteral("fine");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_TRUE(window->Label4->text().startsWith(QStringLiteral("Error: Unable to create")));
    EXPECT_FALSE(QDir(app.path() + QStringLiteral("/Downloads")).exists()) << "the folder is never created";
}

// A title too long for a file name still gives the video: the name is shortened at a character
// boundary so that it fits with ".flv" and the partial file's ".part", and the shortened title is
// the one used afterwards.
TEST_F(DownloadTest, aTitleTooLongForAFileNameIsShortenedAtACharacterBoundary)
{
    struct Case
    {
        const char *what;
        QString title;
        QString expected;
    };
    // A name of at most 255 bytes less ".flv.part" (9) leaves 246 bytes for the title. The cases
    // give 246 x's, 123 × 2 bytes, and 1 + 81 × 3 = 244, because one more euro would make 247.
    // They also give 2 + 61 × 4 = 246, and "a b" plus 243 y's after the slash is replaced.
    const QString e = QString::fromUtf8("\xC3\xA9"); // 2 bytes in a file name
    const QString euro = QString::fromUtf8("\xE2\x82\xAC"); // 3 bytes
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, two UTF-16 units
    const Case cases[] = {
        {"ascii", QString(300, QLatin1Char('x')), QString(246, QLatin1Char('x'))},
        {"two-byte characters", e.repeated(200), e.repeated(123)},
        {"three-byte characters after one byte", QStringLiteral("a") + euro.repeated(100),
         QStringLiteral("a") + euro.repeated(81)},
        {"four-byte characters after two bytes", QStringLiteral("ab") + face.repeated(80),
         QStringLiteral("ab") + face.repeated(61)},
        {"replaced characters first", QStringLiteral("a/b") + QString(300, QLatin1Char('y')),
         QStringLiteral("a b") + QString(243, QLatin1Char('y'))},
        {"fits as it is", QString(246, QLatin1Char('z')), QString(246, QLatin1Char('z'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        serve(bytes(1500));
        QString title = c.title;
        Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
        EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
        EXPECT_EQ(title, c.expected) << "the caller's title is the shortened one";
        EXPECT_EQ(window->Label8->text(), c.expected);
        EXPECT_EQ(saved(c.expected), bytes(1500));
        const QByteArray name = QFile::encodeName(c.expected + QStringLiteral(".flv.part"));
        EXPECT_LE(name.size(), 255);
        EXPECT_EQ(QString::fromUtf8(name), c.expected + QStringLiteral(".flv.part"))
            << "whole characters only";
        // Removed so that the next case starts without this saved copy.
        QFile::remove(app.downloads() + c.expected + QStringLiteral(".flv"));
    }
}

// A chunk that cannot be written is a failure with the system's reason, never a saved video; after
// a full disk no partial file stays behind.
TEST_F(DownloadTest, aChunkThatCannotBeWrittenFailsWithTheSystemsReason)
{
    // A ".part" link to /dev/full makes every write fail with "No space left on device".
    serve(bytes(5000));
    const QString title = QStringLiteral("full disk");
    ASSERT_TRUE(
        QFile::link(QStringLiteral("/dev/full"), app.downloads() + title + QStringLiteral(".flv.part")));
    QString name = title;
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), name);
    EXPECT_TRUE(window->Label4->text().startsWith(QStringLiteral("Error: Unable to write")))
        << window->Label4->text().toStdString();
    EXPECT_TRUE(window->Label4->text().startsWith(
        QStringLiteral("Error: Unable to write the video file: No space left on device")))
        << window->Label4->text().toStdString();
    EXPECT_EQ(saved(title), QByteArray("<missing>"));
    // What fitted on the full disk is of no use: no partial file stays to hold its room.
    const QFileInfo part(app.downloads() + title + QStringLiteral(".flv.part"));
    // isSymLink catches the link itself, which exists() would follow to its target.
    EXPECT_FALSE(part.exists() || part.isSymLink()) << "the partial file stayed after a full disk";
    EXPECT_EQ(states(), (ButtonStates {true, false, true, false, false}));
}

// An earlier good copy of the same video survives every attempt that does not succeed; what the
// failed attempt received stays in the partial file.
TEST_F(DownloadTest, aFailedOrCancelledDownloadNeverTouchesAnEarlierGoodCopy)
{
    struct Case
    {
        const char *what;
        std::function<void(ScriptedTransfer &)> script;
        QByteArray partialBytes;
    };
    const QByteArray good = QByteArray("the good copy");
    // The bytes expected in the partial file vary by case. With a cut body only the first
    // 1024-byte chunk is written before the error. A cancel during the second chunk still lets
    // that chunk be written, giving 2048 bytes. A refused length creates no partial file, and a
    // short body leaves its 2000 bytes.
    const Case cases[] = {
        {"cut body",
         [](ScriptedTransfer &t) {
             t.body.truncate(1500);
             t.chunkError = QStringLiteral("Transfer ended after 1500 of 3000 bytes: connection cut");
         },
         bytes(3000).left(1024)},
        {"cancel in the loop",
         [this](ScriptedTransfer &t) {
             t.beforeChunk = [this, chunks = 0]() mutable {
                 if (++chunks == 2)
                     window->Command4->click(); // lands while the second chunk is served
             };
         },
         bytes(3000).left(2048)},
        {"refused length",
         [](ScriptedTransfer &t) { t.headers[QStringLiteral("content-length")] = QStringLiteral("-1"); },
         QByteArray("<missing>")},
        {"short body", [](ScriptedTransfer &t) { t.body.truncate(2000); }, bytes(2000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString title = QStringLiteral("same video");
        // A partial file from the previous case is removed, so that only this attempt's bytes are
        // compared.
        QFile::remove(app.downloads() + title + QStringLiteral(".flv.part"));
        QFile earlier(app.downloads() + title + QStringLiteral(".flv"));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(good);
        earlier.close();

        video = new ScriptedTransfer;
        window->setTransfers(page, video);
        serve(bytes(3000));
        c.script(*video);
        // Tag is cleared, so that a cancel left by an earlier case does not carry into this one.
        window->Tag.clear();
        QString name = title;
        Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), name);
        EXPECT_NE(window->Label4->text(), QStringLiteral("File downloaded."));
        EXPECT_EQ(saved(title), good);
        EXPECT_EQ(partial(title), c.partialBytes);
    }
}

TEST_F(DownloadTest, aSuccessfulDownloadReplacesAnEarlierCopyAndLeavesNoPartialFile)
{
    const QString title = QStringLiteral("again");
    QFile earlier(app.downloads() + title + QStringLiteral(".flv"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // The older copy is longer than the new one, so the exact comparison below shows it was fully
    // replaced and not just overwritten at the start.
    earlier.write("an older copy that is longer than the new one will be");
    earlier.close();
    serve(bytes(30));
    QString name = title;
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), name);
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_EQ(saved(title), bytes(30));
    EXPECT_EQ(partial(title), QByteArray("<missing>"));
    EXPECT_GE(video->releases, 1);
}

TEST_F(DownloadTest, cancelDuringTheWaitLetsTheRequestEndThenStopsBeforeTheFirstChunk)
{
    serve(bytes(3000));
    // The request takes 200 ms and the click comes at 50 ms, during the wait. The request is
    // cancelled once, the wait still ends, and no chunk is asked for.
    video->executeMilliseconds = 200;
    QTimer::singleShot(50, window.get(), [this] { window->Command4->click(); });
    QString title = QStringLiteral("cancelled");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Stopped."));
    EXPECT_TRUE(video->requestedSizes.isEmpty());
    EXPECT_EQ(video->cancels, 1);
    EXPECT_EQ(partial(title), QByteArray()) << "the file is created and stays empty";
    EXPECT_EQ(saved(title), QByteArray("<missing>")) << "only a whole video takes the real name";
    EXPECT_EQ(window->lblSize->text(), QStringLiteral("0 Kb"));
    EXPECT_EQ(states(), (ButtonStates {true, false, true, false, false}));
}

TEST_F(DownloadTest, cancelDuringTheWaitWithAnEmptyBodyStillCompletes)
{
    // With an empty body there is no chunk to stop, so the cancel does not keep the download from
    // completing with an empty saved file.
    serve(QByteArray());
    video->executeMilliseconds = 100;
    QTimer::singleShot(20, window.get(), [this] { window->Command4->click(); });
    QString title = QStringLiteral("empty");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_EQ(saved(title), QByteArray());
}

TEST_F(DownloadTest, cancelDuringTheChunkLoopKeepsWhatWasWritten)
{
    serve(bytes(8192));
    int chunks = 0;
    // The click comes before the third chunk, and that chunk is still written, so 3 × 1024 bytes
    // stay in the partial file.
    video->beforeChunk = [&] {
        if (++chunks == 3)
            window->Command4->click(); // as if the click landed while the chunk was served
    };
    QString title = QStringLiteral("partial");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Stopped."));
    EXPECT_EQ(video->requestedSizes.size(), 3);
    EXPECT_EQ(partial(title), bytes(8192).left(3 * 1024));
    EXPECT_EQ(saved(title), QByteArray("<missing>"));
    // After a stop, the percent label and the bar go back to 0.
    EXPECT_EQ(window->Label7->text(), QStringLiteral("0%"));
    EXPECT_EQ(window->pb1->value(), 0);
    EXPECT_FALSE(window->imgPlay->isEnabled());
}

TEST_F(DownloadTest, downloadIsNotStartedTwiceWhileACancelledOneStillWaits)
{
    serve(bytes(100));
    // The Download click at 60 ms comes while the cancelled request still waits. It must neither
    // open a watch page nor start a second request.
    video->executeMilliseconds = 300;
    page->page = QStringLiteral("<title>YouTube - Second</title>");
    window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=b"));
    QTimer::singleShot(30, window.get(), [this] { window->Command4->click(); });
    QTimer::singleShot(60, window.get(), [this] { window->btnDownload->click(); });
    QString title = QStringLiteral("first");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_EQ(video->executedUrls.size(), 1);
    EXPECT_EQ(video->executeWhileRunning, 0);
    EXPECT_TRUE(page->openedUrls.isEmpty());
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Stopped."));
}

TEST_F(DownloadTest, closingTheWindowDuringTheWaitCancelsTheRequestAndEndsQuietly)
{
    window->show();
    serve(bytes(100));
    // The wait would take 5 s. The close at 50 ms cancels it, so the call returns long before
    // that.
    video->executeMilliseconds = 5000;
    QTimer::singleShot(50, window.get(), [this] { window->close(); });
    QString title = QStringLiteral("closing");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    EXPECT_EQ(video->cancels, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isDownloadActive());
    // Called after the download has returned; the window must then stay hidden.
    window->finishPendingClose();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }));
}

TEST_F(DownloadTest, closingTheWindowDuringTheChunkLoopKeepsTheBytesWritten)
{
    window->show();
    serve(bytes(5000));
    int chunks = 0;
    video->beforeChunk = [&] {
        if (++chunks == 2)
            window->close();
    };
    QString title = QStringLiteral("closing in loop");
    Module1::DownloadVideo(QStringLiteral("http://127.0.0.1/v"), title);
    // The close comes before the second chunk, and that chunk is still written, giving 2048 bytes.
    EXPECT_EQ(partial(title), bytes(5000).left(2048));
    EXPECT_FALSE(window->isDownloadActive());
}

// Closing the window while a download runs ends the program once the download has unwound, as a
// close of the idle window does: the application's event loop itself returns.
class ClosingDownloadTest : public ScriptedWindowTest
{
protected:
    // Clicks "Download!" inside the application's event loop and runs it; true when it ended by
    // itself (a watchdog ends it with another code after 20 s).
    bool eventLoopEndsByItself()
    {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page->page = QStringLiteral(R"(<title>YouTube - closing</title> "video_id": "v", "t": "k")");
        // The address is given through the clipboard only, not through Text1.
        QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1/watch?v=v"));
        window->repaint();
        // Posted with a zero-delay timer, so that the click runs inside exec() below and not
        // before it.
        QTimer::singleShot(0, window.get(), [this] { window->btnDownload->click(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Code 99 makes exec() return something other than 0, so a loop that never ends fails the
        // test instead of hanging it.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(20000);
        const int code = QCoreApplication::exec();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->isDownloadActive());
        return code == 0;
    }
};

TEST_F(ClosingDownloadTest, aCloseDuringTheWaitEndsTheEventLoop)
{
    serve(bytes(3000));
    video->executeMilliseconds = 5000;
    // The close at 300 ms lands inside the 5 s wait; the request must be cancelled once and no
    // chunk asked for.
    QTimer::singleShot(300, window.get(), [this] { window->close(); });
    EXPECT_TRUE(eventLoopEndsByItself());
    EXPECT_EQ(video->cancels, 1);
    EXPECT_TRUE(video->requestedSizes.isEmpty());
}

TEST_F(ClosingDownloadTest, aCloseDuringTheChunkLoopEndsTheEventLoopAndKeepsTheBytes)
{
    serve(bytes(5000));
    video->beforeChunk = [this, chunks = 0]() mutable {
        if (++chunks == 3)
            window->close();
    };
    EXPECT_TRUE(eventLoopEndsByItself());
    // The close comes before the third chunk, which is still written, giving 3072 bytes in the
    // partial file.
    EXPECT_EQ(partial(QStringLiteral("closing")), bytes(5000).left(3072))
        << "the third chunk was being served";
    EXPECT_EQ(saved(QStringLiteral("closing")), QByteArray("<missing>"));
}

} // namespace
