// cnvrtWin32.dll: the encoder the converter runs. It takes the converter's FFmpeg-style command
// line in its older option dialect, runs the installed ffmpeg with today's options as its child,
// and exits with ffmpeg's status once the result has been checked.
#include "FrontEnd.h"

int main(int argc, char **argv)
{
    return runFrontEnd(argc, argv);
}
