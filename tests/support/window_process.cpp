// The program's own start-up and main window in a process of its own, for tests that drive it
// from outside on a real X server. Arguments: the application folder to use and the video
// service's host.
#include "app/modManifest.h"
#include "platform/ApplicationFolder.h"
#include "retrieval/Resolver.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APPLICATION_FOLDER VIDEO_SERVICE_HOST\n", argv[0]);
        return 2;
    }
    platform::setApplicationFolder(QString::fromLocal8Bit(argv[1]));
    Module1::setVideoServiceHost(QString::fromLocal8Bit(argv[2]));
    int qtArgc = 1;
    return modManifest::StartUp(qtArgc, argv);
}
