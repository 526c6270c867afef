// Fixed-width integer names used throughout the plug-in and the parser library.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

// Calling convention of thread entry points and callbacks (stdcall on 32-bit Windows).
#if defined(_WIN32) && !defined(_WIN64)
#define JQ_STDCALL __stdcall
#else
#define JQ_STDCALL
#endif

// Wait results shared by events and threads.
constexpr u32 JQ_WAIT_OBJECT_0 = 0;
constexpr u32 JQ_WAIT_TIMEOUT = 258;
constexpr u32 JQ_WAIT_FAILED = 0xFFFFFFFFu;
constexpr u32 JQ_INFINITE = 0xFFFFFFFFu;
