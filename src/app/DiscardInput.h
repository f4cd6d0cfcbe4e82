#pragma once

// Delivers the window-system events that are already waiting, dropping the user's input among
// them (clicks, keys, wheel and touch). Called after the window was busy without dispatching
// anything: what the user did meanwhile was aimed at widgets as they stood then, and must not land
// on widgets that have changed since (a click on "Download!" turning into one on "Cancel").
void discardInputReceivedMeanwhile();
