#include "retrieval/CurlGlobal.h"

#include <curl/curl.h>

namespace {

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal &) = delete;
    CurlGlobal &operator=(const CurlGlobal &) = delete;
};

} // namespace

void ensureCurlGlobalInit()
{
    // A function-local static is initialised exactly once, even with several threads.
    static CurlGlobal global;
}
