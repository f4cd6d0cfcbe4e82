#pragma once

// The main of a test that needs a real X server: a virtual one of the test's own (with a window
// manager of its own on it, when asked), the Qt application on it, then every test. Exits with 1 and
// the reason when the server or the manager cannot start.
enum class WithWindowManager { No, Yes };

int runTestsOnRealDisplay(int argc, char **argv, WithWindowManager manager);
