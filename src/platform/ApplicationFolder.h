#pragma once

#include <QString>

namespace platform {

// Where the program keeps its downloads.
// - Portable (the build folder, a copied folder): the "Downloads" folder beside the program.
// - Installed (under a system prefix, where the program's folder is not the user's to write in):
//   a "Quendal" folder in the user's own download folder.
enum class Layout { Portable, Installed };

// The layout of this run; portable until start-up says otherwise.
Layout layout();
void setLayout(Layout layout);

// The folder that holds the program's executable, without a trailing separator. Tests and tools
// that drive the program's parts from elsewhere point it at a folder of their own.
QString applicationFolder();
void setApplicationFolder(const QString &folder); // empty text: back to the executable's folder

// The download folder of the current layout, with a trailing separator: the application folder
// followed by "/Downloads/" (portable), or userDownloadFolder() (installed).
QString downloadFolder();

// The user's download folder as the desktop reports it (the XDG user directory, $HOME/Downloads
// when none is set) followed by "/Quendal/".
QString userDownloadFolder();

} // namespace platform
