/*
 * Turns access URLs into one JSON POST and sends it until a 2xx answer, a final failure, a cancel
 * or the last allowed retry. One client serves all attempts, while each attempt gets a new request
 * and a new AnswerExchange, whose results the loop reads after Run. The answer is set only on
 * success; error may still hold a failed attempt's reason when a later one succeeds.
 */
#include "service_request.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <TavrinURLServices.h>

#include "http/http_client.h"
#include "policy/record_state.h"
#include "policy/request_rules.h"

namespace tavrin::downloads::detail {

namespace {

using Services = TavrinURLServices<std::string>;

// Collects an answer's body up to a cap.
class AnswerExchange : public HttpExchange {
public:
    explicit AnswerExchange(unsigned long long cap) : cap_(cap) {}
    void OnResponse(int code) override {
        // A new response head drops the body gathered so far, so the bytes of two responses never
        // mix.
        status = code;
        body.clear();
    }
    void OnHeader(std::string_view, std::string_view) override {}
    bool OnBody(const char* data, std::size_t size) override {
        // Checked before appending: with a cap of 10 and 8 bytes held, 2 more fit, while 3 are
        // refused whole.
        if (body.size() + size > cap_) {
            tooLong = true;
            return false;
        }
        body.append(data, size);
        return true;
    }
    void OnDone(const HttpOutcome& o) override { outcome = o; }

    int status = 0;
    std::string body;
    bool tooLong = false;
    HttpOutcome outcome;

private:
    unsigned long long cap_;
};

}  // namespace

bool RequestBatchAnswer(const ServiceRequestData& get, const RunSettings& settings, std::string& answer,
                        std::string& error) {
    const auto stop = [&settings] { return settings.Cancelled(); };
    std::string url;
    std::string body;
    if (Services::CreateBatchURLAndBody(get.urls, url, body, get.options) != tavrin::kOk) {
        error = "the access URLs make no batch request (each needs \"api/v1/rep?\")";
        return false;
    }
    if (!IsHttpURL(url)) {
        error = "the batch request URL is neither http nor https";
        return false;
    }
    HttpClientSettings http = SharedClientSettings(settings);
    http.parallel = 1;
    http.timeoutSeconds = settings.timeoutSeconds;
    http.maxRedirects = 0;
    HttpClient client(http);
    for (unsigned attempt = 0;; ++attempt) {
        HttpRequest request;
        request.url = url;
        request.post = true;
        // Copied, not moved, since a retry sends the same body again.
        request.body = body;
        request.followRedirects = false;
        request.headers.push_back("Content-Type: application/json");
        for (const auto& [name, value] : get.headers) {
            request.headers.push_back(HeaderLine(name, value));
        }
        AnswerExchange exchange(get.maxAnswerBytes);
        client.Add(std::move(request), &exchange);
        client.Run({}, stop);
        const HttpOutcome& o = exchange.outcome;
        bool retry = false;
        // As a download backs off: the server's Retry-After, else growing waits.
        double wait = BackoffSeconds(attempt + 1);
        // Tested before the transport outcome, so an oversized answer ends the call instead of
        // being retried.
        if (exchange.tooLong) {
            error = "the service's answer is longer than " + std::to_string(get.maxAnswerBytes) + " bytes";
            return false;
        }
        if (o.transportFailed) {
            error = "the batch request failed: " + o.error;
            retry = true;
        } else if (exchange.status >= 200 && exchange.status < 300) {
            answer = std::move(exchange.body);
            return true;
        } else {
            error = "the service answered HTTP " + std::to_string(exchange.status);
            // Any other status, such as 404 or an unfollowed 302, ends the call at once.
            retry = exchange.status == 408 || exchange.status == 429 || exchange.status >= 500;
            if (o.retryAfterSeconds >= 0) {
                wait = static_cast<double>(o.retryAfterSeconds);
            }
        }
        // attempt starts at 0, so retries = 2 allows three sends.
        if (!retry || attempt >= settings.retries || stop()) {
            return false;
        }
        // The cap binds the server's Retry-After too: 600 seconds with a maximum of 60 waits 60.
        wait = std::min(wait, static_cast<double>(settings.maxRetryWaitSeconds));
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
        // Short sleeps let a cancel cut the wait within about 20 ms.
        while (std::chrono::steady_clock::now() < until && !stop()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace tavrin::downloads::detail
