/*
 * Holds a fixed table of preset names, each paired with an ffmpeg argument list that contains the
 * placeholders {source} and {dest}, and looks one entry up by name. todaysCommands builds the
 * table once, as a function-local static, and hands out a reference to it. todaysCommand scans
 * that table in order, copies the first entry whose name matches, and puts the two paths into the
 * copy. The table itself is never changed, so every lookup starts again from the placeholders. A
 * name the table lacks gives an empty list.
 */
#pragma once

// The ffmpeg command of each preset as the encoder front end translated it before its encoders were
// tuned (printed by it with --print-command-only for a 640x360 or 480x360 source, whose sizes every
// encoder takes as they are): the "today" side of the quality benchmark. "{source}" and "{dest}"
// stand for the two files; the front end's own progress options are left out.

#include <QString>
#include <QStringList>

#include <array>

// In every entry here, args begins with -i {source} and ends with {dest}, and each placeholder
// appears once.
struct TodaysCommand
{
    // Compared through QLatin1String with the asked name, exactly and case-sensitively, with no
    // trimming.
    const char *preset;
    QStringList args; // after the program's name
};

// clang-format off
inline const std::array<TodaysCommand, 27> &todaysCommands()
{
    // The function-local static is built on the first call and lives to the program's end, so the
    // returned reference stays valid. The count 27 must match the initializers: more is a compile
    // error, and fewer would leave trailing entries value-initialized, with a null preset and no
    // arguments.
    static const std::array<TodaysCommand, 27> commands {{
        {"WAVE Sound (WAV)",
         {"-i", "{source}", "-y", "-f", "wav", "-vn", "-c:a", "pcm_s16le", "-ar", "41000", "-ac", "2", "{dest}"}},
        {"MP3 Sound (MP3)",
         {"-i", "{source}", "-y", "-f", "mp3", "-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"3G2 (for Mobile)",
         {"-i", "{source}", "-y", "-f", "3g2", "-c:v", "mpeg4", "-c:a", "aac", "-b:v", "120k", "-r", "11", "-s", "176x144", "-bt", "60k", "-b:a", "48k", "-ar", "8000", "-ac", "1", "{dest}"}},
        {"3GP (for Mobile)",
         {"-i", "{source}", "-y", "-f", "3gp", "-c:v", "h263", "-c:a", "aac", "-b:v", "120k", "-r", "11", "-s", "176x144", "-bt", "60k", "-b:a", "48k", "-ar", "8000", "-ac", "1", "{dest}"}},
        {"Zune WMV",
         {"-i", "{source}", "-y", "-f", "asf", "-c:v", "wmv2", "-c:a", "libmp3lame", "-b:v", "1500k", "-r", "30000/1001", "-s", "320x240", "-b:a", "128k", "-ar", "48000", "-ac", "2", "{dest}"}},
        {"Zune MPEG-4 AVC",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:v", "1500k", "-r", "30000/1001", "-s", "320x240", "-bufsize", "128KiB", "-g", "250", "-maxrate", "1500k", "-b:a", "64k", "-ar", "48000", "-ac", "2", "{dest}"}},
        {"Zune MPEG-4 Video",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "mpeg4", "-c:a", "aac", "-b:v", "1500k", "-r", "30000/1001", "-s", "320x240", "-b:a", "128k", "-ar", "48000", "-ac", "2", "{dest}"}},
        {"Sony PSP (PSP AVC)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:v", "400k", "-r", "30000/1001", "-s", "368x208", "-bufsize", "128KiB", "-g", "250", "-maxrate", "1500k", "-b:a", "128k", "-ar", "48000", "-ac", "2", "{dest}"}},
        {"Sony PSP (Minimal Size)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libxvid", "-c:a", "aac", "-b:v", "216k", "-r", "30000/1001", "-s", "160x112", "-b:a", "64k", "-ar", "24000", "-ac", "2", "{dest}"}},
        {"Sony PSP (Excellent Quality)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libxvid", "-c:a", "aac", "-b:v", "768k", "-r", "30000/1001", "-s", "368x208", "-b:a", "64k", "-ar", "24000", "-ac", "2", "{dest}"}},
        {"Sony PSP (Normal)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libxvid", "-c:a", "aac", "-b:v", "512k", "-r", "30000/1001", "-s", "368x208", "-b:a", "64k", "-ar", "24000", "-ac", "2", "{dest}"}},
        {"QuickTime MOV",
         {"-i", "{source}", "-y", "-f", "mov", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-r", "30000/1001", "-s", "320x240", "-vf", "yadif", "-crf", "18", "-b:a", "48k", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"RM (RealONE/RealPlayer)",
         {"-i", "{source}", "-y", "-f", "rm", "-c:v", "rv20", "-c:a", "ac3", "-vf", "yadif", "-q:v", "2", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"WMV(WindowsMedia-Best Quality)",
         {"-i", "{source}", "-y", "-f", "asf", "-c:v", "wmv2", "-c:a", "wmav2", "-vf", "yadif", "-q:v", "2", "-ac", "2", "{dest}"}},
        {"WMV(WindowsMedia-Compatible)",
         {"-i", "{source}", "-y", "-f", "asf", "-c:v", "wmv2", "-c:a", "wmav2", "-vf", "yadif", "-q:v", "2", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"MPEG (Best Quality)",
         {"-i", "{source}", "-y", "-f", "mpeg", "-c:v", "mpeg1video", "-c:a", "mp2", "-r", "30000/1001", "-vf", "yadif", "-q:v", "2", "-ac", "2", "{dest}"}},
        {"MPEG (Max Compatible)",
         {"-i", "{source}", "-y", "-f", "mpeg", "-c:v", "mpeg1video", "-c:a", "mp2", "-r", "30000/1001", "-vf", "yadif", "-q:v", "2", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"iPOD Nano (MP3)",
         {"-i", "{source}", "-y", "-f", "mp3", "-vn", "-c:a", "libmp3lame", "{dest}"}},
        {"iPOD Mini (MP3)",
         {"-i", "{source}", "-y", "-f", "mp3", "-vn", "-c:a", "libmp3lame", "{dest}"}},
        {"iPOD Shuffle (MP3)",
         {"-i", "{source}", "-y", "-f", "mp3", "-vn", "-c:a", "libmp3lame", "{dest}"}},
        {"iPhone Video",
         {"-i", "{source}", "-y", "-f", "mpeg", "-c:v", "mpeg4", "-c:a", "mp2", "-b:v", "1200k", "-s", "320x240", "-aspect", "4:3", "-b:a", "80k", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"iPOD Video2 (640x480) MPEG4",
         {"-i", "{source}", "-y", "-f", "mpeg", "-c:v", "mpeg4", "-c:a", "mp2", "-b:v", "1200k", "-s", "640x480", "-aspect", "4:3", "-b:a", "80k", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"iPOD Video (320x240) MPEG4",
         {"-i", "{source}", "-y", "-f", "mpeg", "-c:v", "mpeg4", "-c:a", "mp2", "-b:v", "512k", "-s", "320x240", "-aspect", "4:3", "-b:a", "64k", "-ar", "44100", "-ac", "2", "{dest}"}},
        {"AVI (MPEG4-XviD-Best Quality)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libxvid", "-c:a", "libmp3lame", "-r", "30000/1001", "-s", "320x240", "-vf", "yadif", "-q:v", "2", "-ac", "2", "{dest}"}},
        {"AVI (MPEG4-XviD-Compatible)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "libxvid", "-c:a", "libmp3lame", "-r", "30000/1001", "-s", "320x240", "-vf", "yadif", "-q:v", "2", "-b:a", "48k", "-ar", "22050", "-ac", "2", "{dest}"}},
        {"AVI (MPEG4-DivX-Best Quality)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-r", "30000/1001", "-s", "320x240", "-vf", "yadif", "-q:v", "2", "-ac", "2", "{dest}"}},
        {"AVI (MPEG4-DivX-Compatible)",
         {"-i", "{source}", "-y", "-f", "avi", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-r", "30000/1001", "-s", "320x240", "-vf", "yadif", "-q:v", "2", "-b:a", "48k", "-ar", "22050", "-ac", "2", "{dest}"}},
    }};
    // A reference, so a lookup does not copy the 27 argument lists.
    return commands;
}
// clang-format on

inline QStringList todaysCommand(const QString &preset, const QString &source, const QString &dest)
{
    // A linear scan in table order where the first match wins. No two names in the table are the
    // same, so every entry can be reached.
    for (const TodaysCommand &command : todaysCommands()) {
        if (preset == QLatin1String(command.preset)) {
            // Works on a copy, so the static table keeps its placeholders for the next call.
            QStringList args = command.args;
            // replaceInStrings replaces the text inside each element, not only whole elements, and
            // {source} goes first. Example: ("MP3 Sound (MP3)", "a.flv", "b.mp3") gives -i a.flv
            // -y -f mp3 -vn -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 b.mp3. A source path that
            // itself contained the text {dest} would also be changed by the next line.
            args.replaceInStrings(QStringLiteral("{source}"), source);
            args.replaceInStrings(QStringLiteral("{dest}"), dest);
            return args;
        }
    }
    // An unknown preset gives an empty list. bench_EncoderQuality passes it through quiet(), which
    // then yields ffmpeg with only its quieting options and no input or output.
    return {};
}
