#pragma once

namespace modManifest {

// The program's entry: prepares the application, shows frmMain, and runs the event loop.
int StartUp(int argc, char **argv);

} // namespace modManifest
