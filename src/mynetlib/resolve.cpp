#include "mynetlib/resolve.h"

#include <netdb.h>
#include <netinet/in.h>
#include <uv.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "mynetlib/address.h"
#include "mynetlib/timer.h"

namespace mynet {

// One resolution, shared by the libuv completion and the time-out: the first
// of the two calls back, the second frees the record.
struct ResolveReq {
    uv_getaddrinfo_t req;
    std::string host;
    ResolveCallback callback;
    int done = 0;
};

}  // namespace mynet

namespace {

void call_back(mynet::ResolveReq* r, int code, const std::string& error, std::vector<std::string>& addresses) {
    // A copy: the callback may start another resolution, and its captures must
    // stay alive for the whole call.
    const ResolveCallback fn = r->callback;
    if (fn) fn(code, error, addresses);
}

// The answer of a resolution, from libuv or for an IP literal: logged, then
// handed to the callback unless the time-out came first.
void complete(mynet::ResolveReq* r, int status, std::vector<std::string>& addresses) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] uv_on_getaddrinfo_done2 status: %s %d", now_ms(),
              r->host.c_str(), status);
    if (r->done == 1) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] uv_on_getaddrinfo_done2 already timeout: %s",
                  now_ms(), r->host.c_str());
        delete r;
        return;
    }
    if (status != 0) {
        addresses.clear();
        call_back(r, status, mynet::error_text(status), addresses);
    } else {
        call_back(r, 0, std::string(), addresses);
    }
    r->done = 1;
}

void uv_on_getaddrinfo_done2(uv_getaddrinfo_t* req, int status, addrinfo* res) {
    auto* r = static_cast<mynet::ResolveReq*>(req->data);
    std::vector<std::string> addresses;
    if (status == 0 && r->done != 1) {
        for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
            char text[256] = {};
            if (ai->ai_family == AF_INET) {
                uv_inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, text,
                             sizeof(text));
            } else if (ai->ai_family == AF_INET6) {
                uv_inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, text,
                             sizeof(text));
            } else {
                log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] UNREACHABLE uv_on_getaddrinfo_done2 ai_family %d",
                          now_ms(), ai->ai_family);
                continue;
            }
            addresses.emplace_back(text);
        }
    }
    // A failed request may still carry a list; libuv accepts null here.
    uv_freeaddrinfo(res);
    complete(r, status, addresses);
}

// The one address a resolver gives for an IP literal, as the resolver writes
// it; false for any other text.
bool literal_answer(const std::string& host, std::string& text) {
    char out[256] = {};
    sockaddr_in6 in6{};
    sockaddr_in in4{};
    if (uv_ip6_addr(host.c_str(), 0, &in6) == 0) {
        uv_inet_ntop(AF_INET6, &in6.sin6_addr, out, sizeof(out));
    } else if (uv_ip4_addr(host.c_str(), 0, &in4) == 0) {
        uv_inet_ntop(AF_INET, &in4.sin_addr, out, sizeof(out));
    } else {
        return false;
    }
    text = out;
    return true;
}

}  // namespace

int resolve_hostname(const std::string& host, ResolveCallback callback, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] resolve_hostname : \"%s\" ", now_ms(), host.c_str());
    if (host.empty()) return -1;

    auto* r = new mynet::ResolveReq();
    r->host = host;
    r->callback = std::move(callback);
    r->req.data = r;

    mynet::run_after(timeout_ms, [r]() {
        if (r->done != 0) {
            delete r;
            return;
        }
        r->done = 1;
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] getaddrinfo timeout: %s ", now_ms(), r->host.c_str());
        std::vector<std::string> none;
        call_back(r, -1, "timeout", none);
    });

    // An IP literal is its own answer: no trip through libuv's thread pool
    // (which a first resolution would start, four threads of it). The answer
    // still comes later, from the loop, as a resolver's would.
    std::string literal;
    if (literal_answer(host, literal)) {
        mynet::run_after(0, [r, literal]() {
            std::vector<std::string> addresses{literal};
            complete(r, 0, addresses);
        });
        return 0;
    }
    const int rc = uv_getaddrinfo(mynet::default_loop(), &r->req, &uv_on_getaddrinfo_done2, r->host.c_str(),
                                  nullptr, &hints);
    if (rc != 0) {
        const char* name = mynet::error_name(rc);
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] getaddrinfo error: %s %d %s ", now_ms(), host.c_str(),
                  rc, name);
        std::vector<std::string> none;
        call_back(r, rc, name, none);
        r->done = 1;
    }
    return rc;
}
