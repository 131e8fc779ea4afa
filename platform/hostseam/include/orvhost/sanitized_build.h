// Whether this translation unit is built with AddressSanitizer or
// ThreadSanitizer (gcc and clang say it differently). Host tests use it to
// scale their runs: a sanitized program runs several times slower.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_SANITIZED_BUILD 1
#endif
#endif
#ifndef ORV_SANITIZED_BUILD
#define ORV_SANITIZED_BUILD 0
#endif

namespace orvhost {
inline constexpr bool kSanitizedBuild = ORV_SANITIZED_BUILD != 0;
}  // namespace orvhost
