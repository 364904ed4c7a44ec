// The library's pseudo-random numbers (report sampling, discovery ports).
#pragma once

// 0 to 32767. The generator is seeded with the calendar time in seconds on the
// first call. Network thread only: the seed flag has no lock.
int random_number();
