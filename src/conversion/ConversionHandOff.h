#pragma once

class frmMain;

// Shows the conversion window modally for the file named in the main window's Label8 and the
// target chosen in its Combo1; returns once the window has closed.
void showConversionWindow(frmMain &owner);
