/*
 * Keeps cache records on an HTTP server, read with GET and written with PUT under URL/kind/digest.
 * Get and Put both go through Request, which borrows a curl handle from a pool, runs one transfer
 * and gives the handle back; they then turn the HTTP status into their result. Threads can share
 * the pool, which has a lock, and an atomic flag that turns later calls away once the server has
 * failed to answer.
 */
#include "Extprog/CompileCacheStore.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// No answer bigger than this is taken: a server answering garbage must not
// fill the memory.
constexpr size_t kLargestRecord = size_t(512) << 20;

// curl calls this for each piece of an answer. Returning less than it handed over makes curl stop
// with CURLE_WRITE_ERROR, which Request tells apart from a server that is gone.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* bytes = static_cast<std::string*>(user);
    const size_t total = size * count;
    if (bytes->size() + total > kLargestRecord)
        return 0;
    bytes->append(data, total);
    return total;
}

struct CUpload {
    const std::string* m_Bytes;
    size_t m_At = 0;
};

size_t Feed(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<CUpload*>(user);
    const size_t room = size * count;
    const size_t left = upload->m_Bytes->size() - upload->m_At;
    // Once all is sent `now` is 0, which tells curl that the body has ended. With 100 bytes and
    // room for 64, the calls give 64, 36 and then 0.
    const size_t now = left < room ? left : room;
    upload->m_Bytes->copy(buffer, now, upload->m_At);
    upload->m_At += now;
    return now;
}

class CHttpStore : public CCompileCacheStore {
public:
    CHttpStore(std::string url, std::string token) : m_Url(std::move(url)), m_Token(std::move(token))
    {
        // Address adds its own slash, so one left at the end would double.
        while (!m_Url.empty() && m_Url.back() == '/')
            m_Url.pop_back();
        // curl's global setup has to be done once, before the first handle is made.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Got Get(const std::string& kind, const std::string& digest, std::string& bytes, std::string& fault) override
    {
        // A server that is down counts as a miss here, so later lookups add no faults of their
        // own.
        if (m_Down)
            return Got::absent;
        long status = 0;
        if (!Request(kind, digest, nullptr, bytes, status, fault))
            return Got::fault;
        if (status == 200)
            return Got::found;
        // On a 404 `bytes` may hold the server's error text; only `found` makes it a record.
        // libcurl follows no redirects unless told to, so a 301 ends as a fault below.
        if (status == 404)
            return Got::absent;
        fault = "GET " + Address(kind, digest) + " answered " + std::to_string(status);
        return Got::fault;
    }

    bool Put(const std::string& kind, const std::string& digest, const std::string& bytes,
             std::string& fault) override
    {
        if (m_Down) {
            fault = "the server did not answer before";
            return false;
        }
        std::string answer;
        long status = 0;
        if (!Request(kind, digest, &bytes, answer, status, fault))
            return false;
        if (status >= 200 && status < 300)
            return true;
        fault = "PUT " + Address(kind, digest) + " answered " + std::to_string(status);
        return false;
    }

    std::string Describe() const override { return m_Url; }

private:
    std::string Address(const std::string& kind, const std::string& digest) const
    {
        return m_Url + "/" + kind + "/" + digest;
    }

    // One request; false with `fault` when there was no answer (the server
    // then counts as down for the rest of the build, so a dead server costs
    // one timeout, not one per compile).
    bool Request(const std::string& kind, const std::string& digest, const std::string* upload, std::string& answer,
                 long& status, std::string& fault)
    {
        CURL* curl = TakeHandle();
        if (curl == nullptr) {
            fault = "cannot start an HTTP request";
            return false;
        }
        const std::string address = Address(kind, digest);
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
        // A server that stops sending for a second has stopped.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_slist* headers = nullptr;
        if (!m_Token.empty())
            headers = curl_slist_append(headers, ("Authorization: Bearer " + m_Token).c_str());
        // Has to live until curl_easy_perform returns, as curl keeps only its address.
        CUpload feed{upload};
        if (upload != nullptr) {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Feed);
            curl_easy_setopt(curl, CURLOPT_READDATA, &feed);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
            headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
            // No waiting for "100 Continue".
            headers = curl_slist_append(headers, "Expect:");
        }
        if (headers != nullptr)
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Collect appends, so whatever the caller's string held must go first.
        answer.clear();
        const CURLcode code = curl_easy_perform(curl);
        // Read before GiveBack: from then on another thread may take the handle and reset it. The
        // header list is freed only after the transfer, as curl does not copy it.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        GiveBack(curl);
        if (code != CURLE_OK) {
            fault = std::string(upload != nullptr ? "PUT " : "GET ") + address + ": " + curl_easy_strerror(code);
            // A write error means that Collect refused an answer as too big: the server is alive,
            // so later requests still go to it.
            if (code != CURLE_WRITE_ERROR)
                m_Down = true;
            return false;
        }
        return true;
    }

    // Handles keep their connections open: the compiles of a build reuse
    // them one after the other.
    CURL* TakeHandle()
    {
        {
            std::lock_guard<std::mutex> hold(m_HandlesLock);
            if (!m_Handles.empty()) {
                CURL* curl = m_Handles.back();
                m_Handles.pop_back();
                // Clears the last request's options, its upload and headers among them, but keeps
                // the open connections.
                curl_easy_reset(curl);
                return curl;
            }
        }
        return curl_easy_init();
    }

    void GiveBack(CURL* curl)
    {
        std::lock_guard<std::mutex> hold(m_HandlesLock);
        m_Handles.push_back(curl);
    }

public:
    // Frees the handles in the pool, so no request may still be running.
    ~CHttpStore() override
    {
        for (CURL* curl : m_Handles)
            curl_easy_cleanup(curl);
    }

private:
    std::string m_Url;
    std::string m_Token;
    std::atomic<bool> m_Down{false};
    std::mutex m_HandlesLock;
    std::vector<CURL*> m_Handles;
};

}  // namespace

std::unique_ptr<CCompileCacheStore> MakeHttpCacheStore(const std::string& url, const std::string& token)
{
    return std::make_unique<CHttpStore>(url, token);
}

bool IsCacheUrl(const std::string& location)
{
    // With position 0 rfind tests just the beginning. The match is case-sensitive: a scheme in
    // capitals is not taken for a URL.
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}
