#include "client/session/HttpDownload.h"

#include "client/session/HttpDownloadUIProxy.h"

#include "common/ZRLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Parses an absolute http:// URL; fills the host. False for anything else.
bool ParseHttpUrl(const std::string& url, std::string* host) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* h = nullptr;
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::strcmp(scheme, "http") == 0;
    if (ok) ok = curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h && *h;
    if (ok && host) *host = h;
    curl_free(scheme);
    curl_free(h);
    curl_url_cleanup(u);
    return ok;
}

// Resolves a Location value (absolute or relative) against the current URL.
std::string ResolveLocation(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
        curl_free(full);
    }
    curl_url_cleanup(u);
    return out;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

// One transfer: everything the worker touches, shared between the download and its worker.
class CHttpDownload::Transfer {
public:
    /// Where the transfer stands; the worker alone reads and changes it, through Enter.
    ///  - Each request begins in kConnecting. The end of its reply's header takes it to kBody,
    ///    or decides the request's outcome at once (kRedirect, kRetry, kDone, kFailed) and
    ///    aborts the rest of the reply.
    ///  - The end of the request settles the stage: a stop asked for meanwhile makes it
    ///    kCancelled whatever the reply said; a body ends in kRetry, kDone or kFailed.
    ///  - kRedirect and kRetry go on to the next request; kDone, kFailed and kCancelled end
    ///    the transfer.
    enum class Stage {
        kConnecting,  // announced and on its way; the reply's header is not complete yet
        kBody,        // a 200 or 206 was taken: the body goes into the file
        kRedirect,    // a 302, 303 or 307 named the next URL; its attempts start over
        kRetry,       // this request came to nothing; the next follows while attempts remain
        kDone,        // the file is complete, or was not modified since the date given
        kFailed,      // no further request: a final status, too large a reply, attempts used up
        kCancelled,   // Stop was asked for
    };
    struct Attempt;

    ~Transfer() {
        if (m_multi) curl_multi_cleanup(m_multi);
    }

    void Run();
    void Wake() {
        std::lock_guard<std::mutex> lock(m_multiMutex);
        if (m_multi) curl_multi_wakeup(m_multi);
    }
    bool StopRequested() const { return m_stop && m_stop->load(); }
    std::string CurrentUrl() const {
        std::lock_guard<std::mutex> lock(m_urlMutex);
        return m_url;
    }

    Settings m_settings;  // copied when the transfer starts
    std::shared_ptr<const std::atomic<bool>> m_stop;
    std::uint64_t m_token = 0;

    // The transfer. The figures the owner reads are atomic: a worker left running after Stop
    // may still write them.
    std::string m_url;  // written by the worker under m_urlMutex
    mutable std::mutex m_urlMutex;
    std::string m_path;
    std::string m_server;
    std::optional<std::time_t> m_modifiedSince;
    int m_attempts = 0;
    int m_redirects = 0;
    bool m_had416 = false;
    std::atomic<int> m_status{0};
    std::atomic<std::int64_t> m_bytesInFile{0};
    std::atomic<std::int64_t> m_total{0};
    // Progress is posted at most once per kProgressInterval and never while an earlier one
    // still waits for the UI thread; the final figure always follows. One post per chunk
    // costs the UI thread a wake-up per 16 KiB and the transfer a third of its speed.
    std::shared_ptr<std::atomic<bool>> m_progressPending = std::make_shared<std::atomic<bool>>(false);
    std::int64_t m_lastProgress = -1;
    std::chrono::steady_clock::time_point m_lastProgressTime{};

    std::mutex m_multiMutex;  // guards m_multi against a wake-up from the UI thread
    CURLM* m_multi = nullptr;

private:
    static bool Ends(Stage s) { return s == Stage::kDone || s == Stage::kFailed || s == Stage::kCancelled; }
    void Enter(Stage next) { m_stage = next; }

    // A request, in the order it goes.
    void OneRequest();
    bool BeginAttempt();
    bool OpenAttempt(Attempt& a);
    void SetOptions(Attempt& a);
    void SetHeaders(Attempt& a);
    bool Perform(Attempt& a, CURLcode* result);
    Stage RequestEnd(Attempt& a, bool completed, CURLcode result);
    Stage BodyEnd(Attempt& a, CURLcode result);

    // The reply's header, from HeaderCallback.
    bool OnHeadersDone(Attempt& a);
    Stage ReplyStage(Attempt& a, curl_off_t length);
    Stage TakeFullReply(Attempt& a);
    Stage TakePartialReply(Attempt& a, curl_off_t length);
    Stage PlaceFile(Attempt& a);
    Stage FollowRedirect(const Attempt& a);
    void BeginBody(Attempt& a);

    bool FlushWrite(Attempt& a);
    void Post(unsigned bit, std::function<void(CHttpDownloadUIInterface&)> call);
    /// Posts OnProgress unless one is still on its way or the last went out less than
    /// kProgressInterval ago; `force` posts anyway.
    void PostProgress(bool force);
    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t n, void* self);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t n, void* self);

    Stage m_stage = Stage::kConnecting;
};

// One request of a transfer: the curl handle, the local file and what the reply said.
struct CHttpDownload::Transfer::Attempt {
    Transfer* owner = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    int fd = -1;
    std::int64_t offset = 0;
    long httpStatus = 0;
    std::string location;
    bool writeFailed = false;  // the body could not be written to the file
    bool tooLarge = false;     // the body passed the size limit
    std::vector<char> buffer;  // write buffering

    ~Attempt() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (fd >= 0) ::close(fd);
    }
};

CHttpDownload::CHttpDownload() {
    static CurlGlobal global;
}

CHttpDownload::~CHttpDownload() { Stop(); }

void CHttpDownload::SetPost(int post) {
    if (post == 1) m_settings.post = true;
    else if (post == 0) m_settings.post = false;
}

void CHttpDownload::SetPostData(const void* data, std::size_t size) {
    m_settings.postData.assign(static_cast<const char*>(data), size);
}

std::string CHttpDownload::FormatHttpDate(std::time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[8], year[8], time[16];
    std::strftime(day, sizeof day, "%d", &tm);
    std::strftime(year, sizeof year, "%Y", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%s, %s %s %s %s GMT", kDays[tm.tm_wday % 7], day, kMonths[tm.tm_mon % 12], year,
                  time);
    return out;
}

int CHttpDownload::Start(const std::string& url, const std::string& localPath, std::optional<std::time_t> modifiedSince) {
    Stop();
    std::string server;
    if (!ParseHttpUrl(url, &server)) return 0;
    if (Trim(localPath).empty()) return 0;

    auto t = std::make_shared<Transfer>();
    t->m_settings = m_settings;
    t->m_url = url;
    t->m_path = localPath;
    t->m_server = server;
    t->m_modifiedSince = modifiedSince;
    t->m_multi = curl_multi_init();
    if (!t->m_multi) return 0;
    // The extra headers belong to one transfer.
    m_settings.extraHeaders.clear();
    if (m_owner) m_token = CHttpDownloadUIProxy::Instance().Attach(m_owner);
    t->m_token = m_token;
    m_transfer = std::move(t);
    if (!StartThread()) {
        Stop();
        return 0;
    }
    return 1;
}

CThreadModel::Work CHttpDownload::MakeWork() {
    std::shared_ptr<Transfer> t = m_transfer;
    if (!t) return {[] {}, true};
    t->m_stop = StopFlag();
    return {[t] { t->Run(); }, true};
}

void CHttpDownload::Stop() {
    // Name lookups are not waited for (CURLOPT_QUICK_EXIT), so the worker normally ends at
    // once; one that does not is left to finish with its own transfer.
    StopThread(kStopGraceMs);
    if (m_token) {
        CHttpDownloadUIProxy::Instance().Detach(m_token);
        m_token = 0;
    }
}

void CHttpDownload::WakeForStop() {
    if (m_transfer) m_transfer->Wake();
}

std::int64_t CHttpDownload::TotalSize() const { return m_transfer ? m_transfer->m_total.load() : 0; }
std::int64_t CHttpDownload::BytesInFile() const { return m_transfer ? m_transfer->m_bytesInFile.load() : 0; }
int CHttpDownload::StatusCode() const { return m_transfer ? m_transfer->m_status.load() : 0; }
std::string CHttpDownload::Url() const { return m_transfer ? m_transfer->CurrentUrl() : std::string(); }

void CHttpDownload::Transfer::Post(unsigned bit, std::function<void(CHttpDownloadUIInterface&)> call) {
    if (!m_token || (bit && !(m_settings.notifyMask & bit))) return;
    CHttpDownloadUIProxy::Instance().Post(m_token, std::move(call));
}

void CHttpDownload::Transfer::PostProgress(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && (m_progressPending->load() || now - m_lastProgressTime < kProgressInterval)) return;
    m_progressPending->store(true);
    m_lastProgressTime = now;
    m_lastProgress = m_bytesInFile;
    std::int64_t bytes = m_bytesInFile, total = m_total;
    std::shared_ptr<std::atomic<bool>> pending = m_progressPending;
    Post(kNotifyProgress, [bytes, total, pending](CHttpDownloadUIInterface& o) {
        pending->store(false);
        o.OnProgress(bytes, total);
    });
}

void CHttpDownload::Transfer::Run() {
    m_attempts = 0;
    m_redirects = 0;
    m_had416 = false;
    do {
        if (StopRequested()) Enter(Stage::kCancelled);
        else OneRequest();
    } while (!Ends(m_stage));
    int status = m_status;
    if (m_stage != Stage::kDone) {
        if (status == 0) status = m_status = kFailed;
        Post(kNotifyFailed, [status](CHttpDownloadUIInterface& o) { o.OnFailed(status); });
    }
    std::string path = m_path;
    Post(kNotifyFinished, [status, path](CHttpDownloadUIInterface& o) { o.OnFinished(status, path); });
}

// One request, from its announcement to the stage its end leaves the transfer in.
void CHttpDownload::Transfer::OneRequest() {
    if (!BeginAttempt()) return;
    Attempt a;
    a.owner = this;
    if (!OpenAttempt(a)) {
        Enter(Stage::kRetry);
        return;
    }
    SetOptions(a);
    SetHeaders(a);
    CURLcode result = CURLE_OK;
    bool completed = Perform(a, &result);
    Enter(RequestEnd(a, completed, result));
}

// Announces the request and counts it; false, with the transfer failed, once the attempts at
// this URL are used up.
bool CHttpDownload::Transfer::BeginAttempt() {
    Enter(Stage::kConnecting);
    std::string server = m_server;
    Post(kNotifyConnecting, [server](CHttpDownloadUIInterface& o) { o.OnConnecting(server); });
    if (++m_attempts <= kMaxAttempts) return true;
    Enter(Stage::kFailed);
    return false;
}

// The curl handle, the local file and the offset to resume at; false when the request cannot
// go out.
bool CHttpDownload::Transfer::OpenAttempt(Attempt& a) {
    a.easy = curl_easy_init();
    if (!a.easy) {
        m_status = kFailed;
        return false;
    }
    a.fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (a.fd < 0) {
        m_status = kFileError;
        return false;
    }
    struct stat st {};
    if (::fstat(a.fd, &st) != 0) return false;

    a.offset = m_settings.resume ? static_cast<std::int64_t>(st.st_size) : 0;
    if (m_modifiedSince || m_had416) a.offset = 0;
    return true;
}

void CHttpDownload::Transfer::SetOptions(Attempt& a) {
    CURL* e = a.easy;
    curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunk));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Removing the handle must not wait for a name lookup still running (seconds with a slow
    // resolver): the lookup's thread is left to end by itself.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending without closing would otherwise hold the worker forever;
    // a stalled minute counts as a failed attempt like any other network error.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    if (m_settings.maxFileSize > 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_settings.maxFileSize));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CHttpDownload::Transfer::HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CHttpDownload::Transfer::WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);
    if (!m_settings.preconfigProxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (m_settings.post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_settings.postData.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_settings.postData.size()));
    }
}

void CHttpDownload::Transfer::SetHeaders(Attempt& a) {
    if (m_settings.post) {
        a.headers = curl_slist_append(a.headers, "Expect:");  // no 100-continue round trip
        a.headers = curl_slist_append(a.headers, "Content-Type:");
    }
    a.headers = curl_slist_append(a.headers, "Accept: */*");
    a.headers = curl_slist_append(a.headers, "Pragma: no-cache");
    a.headers = curl_slist_append(a.headers, "Cache-Control: no-cache");
    if (a.offset != 0) a.headers = curl_slist_append(a.headers, ("Range: bytes=" + std::to_string(a.offset) + "-").c_str());
    std::size_t pos = 0;
    while (pos < m_settings.extraHeaders.size()) {
        std::size_t end = m_settings.extraHeaders.find('\n', pos);
        std::string line =
            Trim(m_settings.extraHeaders.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (!line.empty()) a.headers = curl_slist_append(a.headers, line.c_str());
        pos = end == std::string::npos ? m_settings.extraHeaders.size() : end + 1;
    }
    if (m_modifiedSince)
        a.headers = curl_slist_append(a.headers, ("If-Modified-Since: " + FormatHttpDate(*m_modifiedSince)).c_str());
    curl_easy_setopt(a.easy, CURLOPT_HTTPHEADER, a.headers);
}

// Runs the request, waking for a stop at once; true when curl reported its end, in *result.
bool CHttpDownload::Transfer::Perform(Attempt& a, CURLcode* result) {
    CURL* e = a.easy;
    {
        std::lock_guard<std::mutex> lock(m_multiMutex);
        curl_multi_add_handle(m_multi, e);
    }
    for (;;) {
        int running = 0;
        curl_multi_perform(m_multi, &running);
        if (StopRequested()) break;
        if (!running) break;
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    bool completed = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            *result = msg->data.result;
            completed = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_multiMutex);
        curl_multi_remove_handle(m_multi, e);
    }
    return completed;
}

// The stage the request's end leaves the transfer in, from the stage the request reached.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::RequestEnd(Attempt& a, bool completed, CURLcode result) {
    if (StopRequested()) return Stage::kCancelled;
    if (!completed) return Stage::kRetry;
    if (a.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        // Asking again would bring the same oversized reply.
        m_status = kFailed;
        return Stage::kFailed;
    }
    if (m_stage == Stage::kBody) return BodyEnd(a, result);
    // The reply's header decided, and the transfer was aborted on purpose.
    if (m_stage != Stage::kConnecting) return m_stage;
    // No usable reply: a network error, or a name that did not resolve.
    if (result == CURLE_COULDNT_RESOLVE_HOST) m_status = kNameNotResolved;
    return Stage::kRetry;
}

// The body ended: by a clean close, a connection cut short, or a write failure.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::BodyEnd(Attempt& a, CURLcode result) {
    // The owner's last progress call carries the final figure.
    if (m_lastProgress != m_bytesInFile) PostProgress(true);
    if (a.writeFailed || !FlushWrite(a)) {
        m_status = kFileError;
        return Stage::kRetry;
    }
    if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) return Stage::kRetry;  // a network error mid-body
    if (m_total >= 0 && m_total != m_bytesInFile) {
        m_status = kIncomplete;
        return Stage::kRetry;
    }
    m_status = kOk;
    return Stage::kDone;
}

std::size_t CHttpDownload::Transfer::HeaderCallback(char* data, std::size_t size, std::size_t n, void* p) {
    auto& a = *static_cast<Attempt*>(p);
    std::size_t len = size * n;
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (StartsWithNoCase(line, "HTTP/")) {
        a.location.clear();  // a new header block (after a 1xx)
        return len;
    }
    if (StartsWithNoCase(line, "Location:")) {
        a.location = Trim(line.substr(9));
        return len;
    }
    if (!line.empty()) return len;
    long code = 0;
    curl_easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;
    a.httpStatus = code;
    return a.owner->OnHeadersDone(a) ? len : 0;
}

// Decides what the reply means once its headers are complete; false aborts the transfer.
bool CHttpDownload::Transfer::OnHeadersDone(Attempt& a) {
    curl_off_t length = -1;
    curl_easy_getinfo(a.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    m_total = length;
    Post(kNotifyResponse, [](CHttpDownloadUIInterface& o) { o.OnResponse(); });
    Enter(ReplyStage(a, length));
    if (m_stage != Stage::kBody) return false;
    BeginBody(a);
    return true;
}

// What the reply's status makes of this request: kBody when its body is to be written.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::ReplyStage(Attempt& a, curl_off_t length) {
    switch (a.httpStatus) {
        case 200: return TakeFullReply(a);
        case 206: return TakePartialReply(a, length);
        case 302:
        case 303:
        case 307: return FollowRedirect(a);
        case 304:
            m_status = kNotModified;
            return Stage::kDone;
        case 401:
        case 407:
            // There is no system credentials dialog to ask here: give up.
            return Stage::kFailed;
        case 404:
            m_status = kNotFound;
            return Stage::kFailed;
        case 416:
            // Once more from the top, without a Range; a second 416 ends the transfer.
            m_status = kFailed;
            if (m_had416) return Stage::kFailed;
            m_had416 = true;
            return Stage::kRetry;
        case 503:
            m_status = kUnavailable;
            return Stage::kFailed;
        default:
            m_status = kFailed;
            return Stage::kRetry;
    }
}

// A 200: the whole file, written from byte 0 even when a Range asked for the rest.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::TakeFullReply(Attempt& a) {
    a.offset = 0;
    return PlaceFile(a);
}

// A 206: the rest of the file, appended at the offset asked for.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::TakePartialReply(Attempt& a, curl_off_t length) {
    if (a.offset == 0) return Stage::kRetry;  // a part nobody asked for
    // A declared size that cannot follow the offset is no reply to append; leave the file.
    if (length > std::numeric_limits<std::int64_t>::max() - a.offset) {
        m_status = kFailed;
        return Stage::kRetry;
    }
    m_total = length >= 0 ? a.offset + length : -1;
    return PlaceFile(a);
}

// Cuts the file at the offset the body is written from.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::PlaceFile(Attempt& a) {
    if (::ftruncate(a.fd, a.offset) != 0 || ::lseek(a.fd, a.offset, SEEK_SET) < 0) {
        m_status = kFileError;
        return Stage::kRetry;
    }
    return Stage::kBody;
}

// A 302, 303 or 307: the next request goes to the Location, with its attempts afresh.
CHttpDownload::Transfer::Stage CHttpDownload::Transfer::FollowRedirect(const Attempt& a) {
    if (a.location.empty()) return Stage::kRetry;
    std::string next = ResolveLocation(m_url, a.location);
    std::string host;
    if (next.empty() || !ParseHttpUrl(next, &host) || ++m_redirects > kMaxRedirects) {
        m_status = kFailed;  // not http://, unparsable, or a redirect loop
        return Stage::kFailed;
    }
    {
        std::lock_guard<std::mutex> lock(m_urlMutex);
        m_url = next;
    }
    m_server = host;
    Post(0, [next](CHttpDownloadUIInterface& o) { o.OnRedirect(next); });
    m_attempts = 0;
    return Stage::kRedirect;
}

void CHttpDownload::Transfer::BeginBody(Attempt& a) {
    m_bytesInFile = a.offset;
    a.buffer.reserve(kWriteBuffer);
    std::int64_t offset = a.offset, total = m_total;
    Post(kNotifyTransferStart, [offset, total](CHttpDownloadUIInterface& o) { o.OnTransferStart(offset, total); });
}

std::size_t CHttpDownload::Transfer::WriteCallback(char* data, std::size_t size, std::size_t n, void* p) {
    auto& a = *static_cast<Attempt*>(p);
    std::size_t len = size * n;
    Transfer& d = *a.owner;
    if (d.m_stage != Stage::kBody) return len;  // a body we do not want (a redirect page, an error page)
    if (len == 0) return 0;
    // The declared length is checked by curl; a body without one is counted here.
    if (d.m_settings.maxFileSize > 0 && d.m_bytesInFile + static_cast<std::int64_t>(len) > d.m_settings.maxFileSize) {
        a.tooLarge = true;
        return 0;
    }
    if (a.buffer.size() + len > kWriteBuffer && !d.FlushWrite(a)) {
        a.writeFailed = true;
        return 0;
    }
    a.buffer.insert(a.buffer.end(), data, data + len);
    d.m_bytesInFile += static_cast<std::int64_t>(len);
    d.PostProgress(false);
    return len;
}

bool CHttpDownload::Transfer::FlushWrite(Attempt& a) {
    const char* p = a.buffer.data();
    std::size_t left = a.buffer.size();
    while (left > 0) {
        ssize_t w = ::write(a.fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    a.buffer.clear();
    return true;
}
