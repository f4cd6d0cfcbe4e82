#pragma once

class frmMain;

// The click of "Download!": checks the address, resolves the watch page and downloads the video.
void btnDownload_Click(frmMain &window);
