#include "app/modManifest.h"

int main(int argc, char **argv)
{
    return modManifest::StartUp(argc, argv);
}
