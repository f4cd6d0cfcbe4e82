#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffmpeg and ffprobe may take a file for. A download's bytes are whatever a server sent, and
// left to itself ffmpeg picks the demuxer by the content: a playlist or a script saved as Title.flv
// would be followed to other files of the user's, whose picture and sound would end up in the
// converted file. So every run that reads the download is given the containers a video service
// serves (the demuxers' names as ffmpeg 5.1 and 7.1 give them: "mov" is MP4/MOV/3GP, "matroska" is
// Matroska and WebM) and the file protocol alone, before its "-i". Every demuxer that opens other
// files (hls, dash, concat, sdp, image sequences ...) is left out, and no protocol reaches further
// than a file.
inline constexpr std::string_view DownloadFormats = "flv,mov,matroska,mpegts,avi,asf,mp3,aac,wav,ogg";

// The options that keep a reading to formats (a comma-separated list of demuxer names) and files.
std::vector<std::string> readingRules(std::string_view formats);

// argv (ffmpeg's, argv[0] first) with the rules in front of its first "-i"; unchanged when it has
// none.
std::vector<std::string> withRulesBeforeInput(std::vector<std::string> argv, std::string_view formats);

// argv (ffprobe's, the file last) with the rules in front of the file.
std::vector<std::string> withRulesBeforeFile(std::vector<std::string> argv, std::string_view formats);

// The demuxer a log line of ffmpeg's or ffprobe's says was refused
// ("[hls @ 0x55d0c4c1e940] Format not on whitelist 'flv,...'" gives "hls"), or nothing.
std::optional<std::string> refusedFormatIn(std::string_view line);

// What the file at path begins as, when that is one of the files that name others: a playlist
// ("#EXTM3U": "hls"), an ffconcat script ("concat"), a session description ("v=0": "sdp"); nothing
// else. For a run that failed without ffmpeg saying it refused the format: ffmpeg 7.1 will not take
// a playlist whose name does not end in .m3u8 for one, and says only "Invalid data found".
std::optional<std::string> sniffedFormat(const std::string &path);

// The closing line for a download that was refused as the demuxer named: it says what the file is
// ("The downloaded file is not a video (it is a playlist); ...").
std::string refusalText(std::string_view demuxer);
