/*
 * Turns a transfer's numeric state into the status line's text. Two states are built from live
 * values and the rest come from a fixed table. Inet2_StateChanged writes the result to Label4.
 */
#include "retrieval/TransferStatus.h"

#include "app/frmMain.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Resolver.h"

#include <QLabel>

namespace Module1 {

namespace {
struct StateText
{
    short state;
    const char *text;
};

const StateText StateTexts[] = {
    {1, "Searching... "}, {3, "Connecting..."},     {4, "Connecting..."},     {5, "Searching... "},
    {6, "Searching... "}, {7, "Receiving data..."}, {8, "Receiving data..."}, {9, "Disconnecting..."},
    {10, "Done!"},        {12, "Connected."},
};

// The error text less its closing line break. A text shorter than that is shown as it is.
QString errorText(const HttpTransfer &transfer)
{
    const QString info = transfer.ResponseInfo();
    // Drops the last two characters whatever they are; a one-character text is kept whole.
    return info.size() >= 2 ? info.left(info.size() - 2) : info;
}
} // namespace

std::optional<QString> DescribeTransferState(short &State, HttpTransfer &transfer)
{
    if (State == 2)
        return QStringLiteral("Found.") + VideoTitle;
    if (State == 11)
        return errorText(transfer);
    for (const StateText &entry : StateTexts) {
        if (entry.state == State)
            return QLatin1String(entry.text);
    }
    return std::nullopt;
}

} // namespace Module1

void Inet2_StateChanged(frmMain &window, short State)
{
    // A state missing from the table clears the status line.
    window.Label4->setText(Module1::DescribeTransferState(State, *window.Inet2).value_or(QString()));
}
