// Whether this build runs under AddressSanitizer or ThreadSanitizer: their
// allocators keep memory of their own, so heap and resident figures mean
// little, and they slow every step about tenfold. GCC says so by macros,
// clang by __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUVRO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUVRO_TEST_SANITIZED 1
#endif
#endif
#ifndef ZUVRO_TEST_SANITIZED
#define ZUVRO_TEST_SANITIZED 0
#endif

namespace testing_support {

constexpr bool kSanitized = ZUVRO_TEST_SANITIZED != 0;

}  // namespace testing_support
