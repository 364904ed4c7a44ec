#include "base/random.h"

#include <cstdlib>
#include <ctime>

namespace {

bool g_seeded = false;

}  // namespace

int random_number() {
    if (!g_seeded) {
        g_seeded = true;
        std::srand(static_cast<unsigned>(std::time(nullptr)));
    }
    // Fifteen bits on every platform, whatever the C library's RAND_MAX.
    return std::rand() & 0x7FFF;
}
