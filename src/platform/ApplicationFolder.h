#pragma once

#include <QString>

namespace platform {

// The folder that holds the program's executable, without a trailing separator. Tests and tools
// that drive the program's parts from elsewhere point it at a folder of their own.
QString applicationFolder();
void setApplicationFolder(const QString &folder); // empty text: back to the executable's folder

// The download folder: the application folder followed by "/Downloads/".
QString downloadFolder();

} // namespace platform
