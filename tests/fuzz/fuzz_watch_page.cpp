// The watch page's values (title, video id, t) read from the page text as the program reads it, and
// the fetch address built from them. The regular expressions are checked against a plain scan of the
// same text, and the address against libcurl's own reading of it: whatever the page holds, the
// fetch goes to the video service's host and its "/get_video" path, or libcurl refuses the address.

#include "FuzzTarget.h"

#include "retrieval/WatchPage.h"

#include <QString>

#include <curl/curl.h>

#include <memory>

namespace {

// What a pattern "PREFIX([^STOP]+)" (followed by STOP when stopMustFollow) captures at its first
// match: at the first occurrence of prefix followed by at least one character other than stop, the
// run of such characters.
QString scannedCapture(const QString &page, const QString &prefix, QChar stop, bool stopMustFollow)
{
    for (qsizetype at = page.indexOf(prefix); at >= 0; at = page.indexOf(prefix, at + 1)) {
        const qsizetype begin = at + prefix.size();
        qsizetype end = begin;
        while (end < page.size() && page.at(end) != stop)
            ++end;
        if (end > begin && (!stopMustFollow || end < page.size()))
            return page.mid(begin, end - begin);
    }
    return QString();
}

struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

std::string urlPart(CURLU *url, CURLUPart part)
{
    char *value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK)
        return "(none)";
    std::string result(value);
    curl_free(value);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The page as the page fetch hands it over (Inet::OpenURL).
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString title = Module1::ExtractTitle(page);
    FUZZ_CHECK(title == scannedCapture(page, QStringLiteral("<title>YouTube - "), u'<', true));

    const QString id = scannedCapture(page, QStringLiteral("video_id\": \""), u'"', false);
    const QString t = scannedCapture(page, QStringLiteral("t\": \""), u'"', false);
    const QString query = Module1::ExtractVideoParams(page);
    FUZZ_CHECK(query == QStringLiteral("video_id=") + id + QStringLiteral("&t=") + t);

    const QString host = QStringLiteral("127.0.0.1:8780");
    const QString address = Module1::VideoFetchAddress(host, query);
    FUZZ_CHECK(address.startsWith(QStringLiteral("http://127.0.0.1:8780/get_video?video_id=")));

    // The address goes to libcurl as UTF-8 (CURLOPT_URL), parsed with the flags of a transfer's URL.
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    FUZZ_CHECK(url != nullptr);
    const CURLUcode parsed =
        curl_url_set(url.get(), CURLUPART_URL, address.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed == CURLUE_OK) {
        FUZZ_CHECK(urlPart(url.get(), CURLUPART_SCHEME) == "http");
        FUZZ_CHECK(urlPart(url.get(), CURLUPART_HOST) == "127.0.0.1");
        FUZZ_CHECK(urlPart(url.get(), CURLUPART_PORT) == "8780");
        FUZZ_CHECK(urlPart(url.get(), CURLUPART_PATH) == "/get_video");
        FUZZ_CHECK(urlPart(url.get(), CURLUPART_USER) == "(none)");
    }
    return 0;
}
