#include "retrieval/CurlMultiDriver.h"

#include "retrieval/CurlGlobal.h"

#include <limits>
#include <optional>

CurlMultiDriver::CurlMultiDriver(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early; libcurl then finds nothing due and, as its deadline
    // did not change, never asks for the timer again. A precise timer never fires early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CurlMultiDriver::onTimeout);
}

CurlMultiDriver::~CurlMultiDriver()
{
    stop();
}

posix::Result<void> CurlMultiDriver::start(CURL *easy, DoneHandler onDone)
{
    stop();
    ensureCurlGlobalInit();
    m_multi = curl_multi_init();
    if (!m_multi)
        return posix::Failure {"Could not start the transfer: libcurl did not create a multi handle"};
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    if (added != CURLM_OK) {
        stop();
        return posix::Failure {std::string("Could not start the transfer: ") + curl_multi_strerror(added)};
    }
    m_easy = easy;
    m_onDone = std::move(onDone);
    return {};
}

void CurlMultiDriver::stop()
{
    if (m_multi) {
        // Both calls may report sockets to forget through socketCallback; the map is still there.
        if (m_easy)
            curl_multi_remove_handle(m_multi, m_easy);
        curl_multi_cleanup(m_multi);
    }
    m_multi = nullptr;
    m_easy = nullptr;
    m_onDone = nullptr;
    m_watches.clear();
    m_timer.stop();
}

int CurlMultiDriver::socketCallback(CURL *, curl_socket_t socket, int what, void *driver, void *)
{
    auto *self = static_cast<CurlMultiDriver *>(driver);
    if (what == CURL_POLL_REMOVE) {
        // Deleted at once: libcurl closes the descriptor next, and its number may come back for a
        // new connection before the event loop runs again. Deleting a notifier from its own
        // activation is safe in Qt; the slot does not touch it afterwards.
        self->m_watches.erase(socket);
    } else {
        self->watch(socket, what);
    }
    return 0;
}

int CurlMultiDriver::timerCallback(CURLM *, long timeoutMs, void *driver)
{
    auto *self = static_cast<CurlMultiDriver *>(driver);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(qMin<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlMultiDriver::watch(curl_socket_t socket, int what)
{
    Watch &watch = m_watches[socket];
    setNotifier(watch.read, socket, QSocketNotifier::Read, what & CURL_POLL_IN);
    setNotifier(watch.write, socket, QSocketNotifier::Write, what & CURL_POLL_OUT);
}

void CurlMultiDriver::setNotifier(std::unique_ptr<QSocketNotifier> &notifier, curl_socket_t socket,
                                  QSocketNotifier::Type type, bool wanted)
{
    if (notifier) {
        notifier->setEnabled(wanted);
        return;
    }
    if (!wanted)
        return;
    notifier = std::make_unique<QSocketNotifier>(socket, type);
    connect(notifier.get(), &QSocketNotifier::activated, this, &CurlMultiDriver::onSocketActivity);
}

void CurlMultiDriver::onSocketActivity(QSocketDescriptor socket, QSocketNotifier::Type type)
{
    act(curl_socket_t(qintptr(socket)), type == QSocketNotifier::Write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
}

void CurlMultiDriver::onTimeout()
{
    act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMultiDriver::act(curl_socket_t socket, int events)
{
    if (!m_multi)
        return;
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);

    std::optional<CURLcode> result;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy)
            result = message->data.result;
    }
    if (result && m_onDone) {
        // The handler may stop() the driver, which destroys m_onDone: call a copy.
        DoneHandler onDone = m_onDone;
        onDone(*result);
    }
}
