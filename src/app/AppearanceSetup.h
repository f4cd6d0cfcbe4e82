#pragma once

class QApplication;

// One look on every desktop: the Fusion style and the Tahoma 8.25 pt font (Wine's Tahoma when
// fonts-wine is installed, a plain sans font otherwise).
void applyAppearance(QApplication &app);
