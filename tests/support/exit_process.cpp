// Makes a short-path alias for a file whose path holds a blank, prints the folder that holds the
// aliases, and ends the way "&Exit" ends the program. Argument: the file.
#include "platform/ProgramEnd.h"
#include "platform/ShortPath.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString alias = platform::shortPath(QString::fromLocal8Bit(argv[1]));
    if (alias.isEmpty())
        return 3;
    std::printf("%s\n", qPrintable(platform::shortPathAliasFolder()));
    platform::endProgramNow();
}
