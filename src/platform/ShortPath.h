#pragma once

#include <QString>

namespace platform {

// File names have no short forms here. The short form of a path is the path itself when something
// exists there, and empty text when nothing does.
//
// The encoder's path goes unquoted at the head of a command line, so a path that holds a blank
// (space or tab) would be cut there. Such a path gets a blank-free alias instead: a symbolic link in a
// private folder of this process (made with mkdtemp, mode 0700, under $XDG_RUNTIME_DIR when that is
// usable, else under the temporary folder), pointing at the path and carrying the same final name
// (only its own blanks, if any, become '_'). A program started through the alias therefore keeps its
// own file name as its process name. The aliases are removed when the program ends. When no alias
// can be made the result is empty, as for a missing file: a cut path could name another program.
QString shortPath(const QString &path);

// The private folder that holds the aliases; empty until the first alias was needed.
QString shortPathAliasFolder();

// Removes the aliases and their folder now (the end of the program does it too, but a program that
// ends at once, with _exit, must call this first).
void removeShortPathAliases();

} // namespace platform
