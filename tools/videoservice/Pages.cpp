/*
 * Builds the service's HTML pages as strings: the watch page in a head part and a body part, the
 * index, and error pages. Text and attribute values go through htmlEscape, except in the watch
 * page's title element, where the title keeps its text and only "</" is changed.
 */
#include "Pages.h"

namespace videoservice {

namespace {

// Only a "<" directly followed by "/" changes: "a</b" becomes "a&lt;/b", while "a<b", "&" and a
// "<" at the very end stay as they are.
std::string titleElementText(std::string_view title)
{
    std::string result;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title[i] == '<' && i + 1 < title.size() && title[i + 1] == '/')
            result += "&lt;";
        else
            result += title[i];
    }
    return result;
}

} // namespace

std::string htmlEscape(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

WatchPage watchPageParts(std::string_view videoId, std::string_view title, std::string_view token)
{
    const std::string id(videoId);
    const std::string t(token);
    // The script block comes first, so that nothing in the title can be taken for its keys.
    WatchPage page;
    page.head = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<script>\nvar swfArgs = "
                "{\"video_id\": \""
        + id + "\", \"t\": \"" + t + "\"};\n</script>\n<title>YouTube - " + titleElementText(title)
        + "</title>\n</head>\n";
    // The body escapes the title, the ID and the token, and writes the "&" between the two query
    // parameters as "&amp;" inside the attribute.
    page.body = "<body>\n<h1>" + htmlEscape(title)
        + "</h1>\n<p><a href=\"/get_video?video_id=" + htmlEscape(id) + "&amp;t=" + htmlEscape(t)
        + "\">Download the video</a> | <a href=\"/\">All videos</a></p>\n" + "</body>\n</html>\n";
    return page;
}

std::string watchPage(std::string_view videoId, std::string_view title, std::string_view token)
{
    return watchPageParts(videoId, title, token).text();
}

std::string indexPage(const std::vector<Video> &videos, std::string_view origin)
{
    std::string items;
    for (const Video &video : videos) {
        // Origin and ID are joined before escaping, so the same text serves as the link and as the
        // shown address.
        const std::string address = htmlEscape(std::string(origin) + "/watch?v=" + video.id);
        items += "<li><a href=\"" + address + "\">" + htmlEscape(video.title) + "</a><br><code>" + address
            + "</code></li>\n";
    }
    // An empty library gets a single item saying so, in place of an empty list.
    if (videos.empty())
        items = "<li>No videos in the library.</li>\n";
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta "
           "charset=\"utf-8\">\n<title>Videos</title>\n</head>\n<body>\n"
           "<h1>Videos</h1>\n<p>Copy a watch address into Quendal.</p>\n<ul>\n"
        + items + "</ul>\n</body>\n</html>\n";
}

std::string errorPage(int status, std::string_view message)
{
    const std::string code = std::to_string(status);
    // The status number is both title and heading; only the message needs escaping.
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + code + "</title>\n</head>\n"
        + "<body>\n<h1>" + code + "</h1>\n<p>" + htmlEscape(message) + "</p>\n</body>\n</html>\n";
}

} // namespace videoservice
