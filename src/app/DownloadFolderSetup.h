#pragma once

#include <QString>

class QWidget;

// In the installed layout the download folder is the user's own "<download folder>/Quendal/":
// start-up makes it when it is missing (the download itself never makes a folder). The portable
// layout's "Downloads" folder beside the program is left as it is.
//
// Returns empty text when the folder is there (or nothing was to be made), otherwise what went
// wrong, for the user.
QString prepareDownloadFolder();

// Tells the user, in a message box over `parent`, that the folder could not be made.
void reportDownloadFolderProblem(QWidget *parent, const QString &problem);
