// The log facility: one call, log_write, and the ring of the last 1000 kept lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Levels: 1 detail, 2 normal, 4 error.
enum : int { LOG_DETAIL = 1, LOG_NORMAL = 2, LOG_ERROR = 4 };

// The module code every caller passes; the facility carries it and ignores it.
constexpr int LOG_MODULE = 100;

// Formats with printf rules, cuts the text at 511 characters and hands it on:
// to the process-wide instance's onLog when it has a callback, else to standard
// output unless the console is switched off. Lines of level 2 and above also
// enter the ring.
void log_write(int level, int module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Whether a line of this level would reach anyone (the ring keeps level 2
// and above; a host callback or the console may read any level). Callers
// test it before building costly arguments of detail lines.
bool log_wanted(int level);

// The ring as text: "<seq> <text>\n" per entry, oldest first, up to the first
// entry that would take the text past max_bytes (that one and the newer ones
// are left out: a request must stay small enough to send). last is set to the
// newest entry taken; an empty ring gives "" and leaves last unchanged.
std::string log_ring_dump(uint32_t& last, size_t max_bytes = std::string::npos);

// Drops the entries numbered below seq.
void log_ring_trim(uint32_t seq);

namespace base {

// The "nolog" console switch: true silences standard output only.
void log_set_console_off(bool off);
bool log_console_off();

// The hand-over to a host callback, installed by the API layer. It returns true
// when a host callback object took the line. Unset, lines go to the console.
using LogCallbackHook = bool (*)(const std::string& text);
void log_set_callback_hook(LogCallbackHook hook);

}  // namespace base
