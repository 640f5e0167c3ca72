// QLN_SANITIZED: 1 in an address or thread sanitizer build, with g++ (which defines
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__) or clang (which answers __has_feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QLN_SANITIZED 1
#endif
#endif
#ifndef QLN_SANITIZED
#define QLN_SANITIZED 0
#endif
