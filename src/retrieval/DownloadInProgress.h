#pragma once

#include "app/frmMain.h"

// Marks the window busy from the click of "Download!" to the download's end, so that a close
// waits for it and "Download!" is not entered twice. However it ends, the mark it found is put
// back (the click's mark outlives the download's own).
class DownloadInProgress
{
public:
    explicit DownloadInProgress(frmMain &window)
        : m_window(window)
        , m_wasActive(window.isDownloadActive())
    {
        m_window.setDownloadActive(true);
    }
    ~DownloadInProgress() { m_window.setDownloadActive(m_wasActive); }
    DownloadInProgress(const DownloadInProgress &) = delete;
    DownloadInProgress &operator=(const DownloadInProgress &) = delete;

private:
    frmMain &m_window;
    bool m_wasActive;
};
