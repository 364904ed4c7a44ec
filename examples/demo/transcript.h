// The demo's transcript: lines printed whole and in order from any thread,
// and the events of every host, each printed as it arrives with its host's
// name and kept, so that the story can wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace demo {

using Args = std::vector<std::string>;

// How long the story waits for each event it expects.
constexpr std::chrono::milliseconds kDeadline(5000);

std::string n(long long v);

class Transcript {
public:
    Transcript();

    void say(const std::string& line);
    // A blank line, then "== title".
    void heading(const std::string& title);

    // One event of a host: printed at once, then kept. Any thread.
    void event(const std::string& host, const std::string& name, Args args);

    // Waits (at most kDeadline) for the host's next event of that name, each
    // event being taken once and in order; it must begin with the arguments
    // want, and all its arguments go to *got. false, with failure() saying
    // why, when none arrives in time or it carries others.
    bool expect(const std::string& host, const std::string& name, const Args& want = {}, Args* got = nullptr);
    // Records a failure of the story's own, for failure().
    bool fail(const std::string& why);
    const std::string& failure() const { return failure_; }

private:
    struct Kept {
        std::string host;
        std::string name;
        Args args;
    };

    std::string elapsed() const;
    void print(const std::string& line);

    const std::chrono::steady_clock::time_point started_;
    std::mutex print_lock_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Kept> events_;
    // Per host and event name: how many the story has taken.
    std::map<std::pair<std::string, std::string>, size_t> taken_;
    std::string failure_;  // the story's thread only
};

// "name(arg, arg)" with empty texts shown as "".
std::string describe(const std::string& name, const Args& args);

}  // namespace demo
