#include "transcript.h"

#include <algorithm>
#include <cstdio>

namespace demo {

std::string n(long long v) { return std::to_string(v); }

std::string describe(const std::string& name, const Args& args) {
    std::string out = name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += args[i].empty() ? "\"\"" : args[i];
    }
    return out + ")";
}

Transcript::Transcript() : started_(std::chrono::steady_clock::now()) {}

void Transcript::say(const std::string& line) { print(line); }

void Transcript::heading(const std::string& title) {
    print("");
    print("== " + title);
}

void Transcript::event(const std::string& host, const std::string& name, Args args) {
    std::string padded = host;
    if (padded.size() < 5) padded.resize(5, ' ');
    print("  [+" + elapsed() + " ms] " + padded + " " + describe(name, args));
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(Kept{host, name, std::move(args)});
    }
    arrived_.notify_all();
}

bool Transcript::expect(const std::string& host, const std::string& name, const Args& want, Args* got) {
    Args args;
    {
        std::unique_lock<std::mutex> guard(lock_);
        size_t& taken = taken_[{host, name}];
        const bool arrived = arrived_.wait_for(guard, kDeadline, [&] {
            size_t seen = 0;
            for (const Kept& e : events_) {
                if (e.host != host || e.name != name) continue;
                if (seen++ == taken) {
                    args = e.args;
                    return true;
                }
            }
            return false;
        });
        if (!arrived) return fail(host + "'s " + name + " did not arrive within " + n(kDeadline.count()) + " ms");
        ++taken;
    }
    if (got != nullptr) *got = args;
    if (args.size() >= want.size() && std::equal(want.begin(), want.end(), args.begin())) return true;
    Args shown = want;
    if (args.size() > want.size()) shown.push_back("...");
    return fail(host + "'s " + describe(name, args) + " arrived instead of " + describe(name, shown));
}

bool Transcript::fail(const std::string& why) {
    failure_ = why;
    return false;
}

std::string Transcript::elapsed() const {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(steady_clock::now() - started_).count();
    std::string text = n(ms);
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    return text;
}

void Transcript::print(const std::string& line) {
    std::lock_guard<std::mutex> guard(print_lock_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace demo
