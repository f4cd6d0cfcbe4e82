#pragma once

namespace modManifest {

// The program's entry: answers --help and --version (before any window and without a display),
// prepares the application and the download folder, shows frmMain, and runs the event loop.
// The layout (portable or installed) is set before it is called.
int StartUp(int argc, char **argv);

} // namespace modManifest
