#include "retrieval/DownloadClick.h"

#include "app/DiscardInput.h"
#include "app/frmMain.h"
#include "retrieval/DownloadInProgress.h"
#include "retrieval/Resolver.h"
#include "retrieval/VideoDownload.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void btnDownload_Click(frmMain &window)
{
    // "Cancel" enables "Download!" at once, but a cancelled download may still be waiting for its
    // request to end: one request at a time, so this click is declined until it has stopped.
    if (window.isDownloadActive()) {
        window.Label4->setText(QStringLiteral("Please wait, the last download is still stopping..."));
        return;
    }
    window.imgPlay->setEnabled(false);
    window.btnDownload->setEnabled(false);
    window.pannelRelax->show();
    window.Tag = QString();

    if (window.Text1->text().isEmpty()) {
        window.Label4->setText(QStringLiteral("Please Enter YouTube Url!"));
        window.btnDownload->setEnabled(true);
        window.pannelRelax->hide();
        return;
    }
    {
        DownloadInProgress active(window);
        const QString address = Module1::ResolveVideoUrl(window.Text1->text(), *window.Inet1);
        // The page fetch took no input; clicks made meanwhile were aimed at the window as it stood.
        discardInputReceivedMeanwhile();
        Module1::DownloadVideo(address, Module1::VideoTitle);
    }
    window.finishPendingClose();
}
