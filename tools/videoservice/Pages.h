#pragma once

#include "Library.h"

#include <string>
#include <string_view>
#include <vector>

namespace videoservice {

// Escapes & < > " for text and attribute values read by a browser.
std::string htmlEscape(std::string_view text);

// The watch page: a script block with "video_id" and "t", then the title element
// "<title>YouTube - TITLE</title>". The title is written as it is, so that a client reading the page
// with a pattern gets the exact title: only "</" becomes "&lt;/", which would otherwise be able to
// end the element early. A lone "<" stays and ends such a client's capture there.
std::string watchPage(std::string_view videoId, std::string_view title, std::string_view token);

// The same page in two parts: `head` ends after "</head>" (the values and the title are in it), `body` is
// the rest. The page modes stream the head first and pad or extend what follows.
struct WatchPage
{
    std::string head;
    std::string body;
    std::string text() const { return head + body; }
};
WatchPage watchPageParts(std::string_view videoId, std::string_view title, std::string_view token);

// The index: each video's title and its watch address under `origin` (e.g. "http://host:port").
std::string indexPage(const std::vector<Video> &videos, std::string_view origin);

std::string errorPage(int status, std::string_view message);

} // namespace videoservice
