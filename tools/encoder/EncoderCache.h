#pragma once

#include "platform/Result.h"

#include <optional>
#include <string>

// ffmpeg's encoder listing kept between runs, so that a run starts ffmpeg once instead of twice.
// One file, $XDG_CACHE_HOME/quendal/ffmpeg-encoders (else ~/.cache/quendal/ffmpeg-encoders), holds
// the listing of the last ffmpeg asked, under a key naming that ffmpeg: its resolved path, its
// device, inode, size, modification and change times, the identity of the dynamic linker's cache
// (the encoders live in libavcodec, which a library package can swap without touching the
// executable) and LD_LIBRARY_PATH. A listing is only given back under the same key.
class EncoderCache
{
public:
    // The cache for this ffmpeg; nothing when no key can be made (ffmpeg cannot be looked at, or
    // there is no cache folder to use).
    static std::optional<EncoderCache> forFfmpeg(const std::string &ffmpeg);

    // The listing stored for this ffmpeg; nothing when the file is missing, unreadable, not ours,
    // damaged, or written for another ffmpeg.
    std::optional<std::string> load() const;

    // Writes the listing beside the file and renames it into place, so that a reader sees the
    // old file or the new one, never a part. Fails when the folder cannot be written.
    posix::Result<void> store(const std::string &listing) const;

    // Forgets the stored listing (whichever ffmpeg it was for).
    void drop() const;


    static constexpr std::size_t MaxListing = 1u << 20;

private:
    EncoderCache(std::string folder, std::string key);

    std::string m_folder;
    std::string m_file;
    std::string m_key;
};
