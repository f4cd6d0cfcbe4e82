#pragma once

#include <QString>

namespace platform {

// True when path names a regular file (a symbolic link counts by what it points at). A folder, a
// device, a dangling link or any failure of the test counts as missing. The hidden and system
// attributes of the encoder's home platform have no counterpart here: a name starting with a dot
// is only a listing convention, so no file is ever left out for such an attribute.
bool isPresentFile(const QString &path);

} // namespace platform
