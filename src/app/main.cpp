#include "app/modManifest.h"
#include "platform/ApplicationFolder.h"

// The build makes two programs from this file: the portable one (QUENDAL_PORTABLE=1: the build
// folder, a copied folder, with "Downloads" beside it) and the one that is installed under a prefix
// (QUENDAL_PORTABLE=0: the user's own download folder).
#ifndef QUENDAL_PORTABLE
#define QUENDAL_PORTABLE 1
#endif

int main(int argc, char **argv)
{
    platform::setLayout(QUENDAL_PORTABLE ? platform::Layout::Portable : platform::Layout::Installed);
    return modManifest::StartUp(argc, argv);
}
