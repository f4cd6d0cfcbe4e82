/*
 * Checks the text that each transfer state number puts on the window's Label4 status line, and
 * that Module1::DescribeTransferState returns no value for unlisted states.
 */
#include "app/frmMain.h"
#include "retrieval/Resolver.h"
#include "retrieval/TransferStatus.h"
#include "support/ScriptedTransfer.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

struct StatusCase
{
    short state;
    const char *info;
    const char *text;
};

// State 2 appends VideoTitle, and state 11 shows the response info with a trailing CRLF removed;
// 0, 13 and -1 leave the line blank.
const StatusCase Cases[] = {
    {0, "", ""},
    {1, "", "Searching... "},
    {2, "", "Found.Some video"},
    {3, "", "Connecting..."},
    {4, "", "Connecting..."},
    {5, "", "Searching... "},
    {6, "", "Searching... "},
    {7, "", "Receiving data..."},
    {8, "", "Receiving data..."},
    {9, "", "Disconnecting..."},
    {10, "", "Done!"},
    {11, "HTTP 404 Not Found\r\n", "HTTP 404 Not Found"},
    {11, "x", "x"},
    {11, "", ""},
    {12, "", "Connected."},
    {13, "", ""},
    {-1, "", ""},
};

TEST(TransferStatus, eachStateWritesItsTextOnTheStatusLine)
{
    frmMain window;
    auto *transfer = new ScriptedTransfer;
    // The second transfer drives the status line, so the signal is emitted from it.
    window.setTransfers(new ScriptedTransfer, transfer);
    Module1::VideoTitle = QStringLiteral("Some video");
    for (const StatusCase &c : Cases) {
        SCOPED_TRACE(c.state);
        // Reset so that an empty expected text shows the line was cleared rather than left as it
        // was.
        window.Label4->setText(QStringLiteral("before"));
        transfer->responseInfo = QLatin1String(c.info);
        emit transfer->StateChanged(c.state);
        EXPECT_EQ(window.Label4->text(), QLatin1String(c.text));
    }
}

TEST(TransferStatus, unlistedStatesHoldNothing)
{
    ScriptedTransfer transfer;
    short state = 0;
    EXPECT_FALSE(Module1::DescribeTransferState(state, transfer).has_value());
    state = 10;
    EXPECT_EQ(Module1::DescribeTransferState(state, transfer), QStringLiteral("Done!"));
}

} // namespace
