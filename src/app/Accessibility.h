#pragma once

class QComboBox;
class QLabel;
class QObject;
class QWidget;

// What the windows tell assistive technology (a screen reader through AT-SPI) beyond what Qt's own
// interfaces say, without changing anything a person sees:
// - the main window is a frame (a plain QWidget window is offered as a filler);
// - a combo box that a label names carries the label's text as its name (on Linux Qt names it
//   after its current item) and its current item as its description;
// - the status line is a status bar, named by the text it last painted (see StatusLine);
// - a widget placed outside its window's client area is offered as not showing and not focusable
//   while no part of it lies inside that area.
//
// The interfaces come from a factory installed once; a window calls installAccessibleInterfaces
// before it builds its widgets.
void installAccessibleInterfaces();

// Ties a combo box to the label in front of it: the label's buddy, its name and its description.
void nameByLabel(QLabel *label, QComboBox *combo);

// Marks a widget that its window places (wholly or at times) outside its client area.
void offerAsShowingOnlyWithinWindow(QWidget *widget);

// An interface made for the object before it was set up (Qt makes one when an event is reported
// while a widget is being built, and keeps it) is dropped, so the next query makes the one the
// factory gives it now. Call it once the object is set up.
void refreshAccessibleInterface(QObject *object);
