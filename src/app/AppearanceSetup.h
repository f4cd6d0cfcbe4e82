#pragma once

class QApplication;
class QFont;

// One look on every desktop: the Fusion style and the Tahoma 8.25 pt font (Wine's Tahoma when
// fonts-wine is installed, a plain sans font otherwise).
void applyAppearance(QApplication &app);

// The font the windows are designed in, every property of it set: a window given it keeps it
// whatever font a platform theme (or the user's settings for Qt) later gives the application, so
// its fixed layout never clips a text.
QFont designedFont();
