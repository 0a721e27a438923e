// Input-buffer poisoning for the fuzz builds: the part of InBuffer beyond InHeld (the bytes
// ever loaded; InFill may stop short of them at an entry's room), and a guard
// field behind the buffer, are marked unreadable for AddressSanitizer, so a read past the
// filled bytes is reported instead of quietly taking stale bytes or the next field of the
// engine state. Everywhere else (the launcher, the tool, the tests) every macro is empty.
//
// Use: QB_INPUT_GUARD as a field right after InBuffer; QB_UNPOISON_INPUT() before anything
// loads bytes into the buffer; QB_POISON_UNFILLED_INPUT() after every load (each takes the engine).
//
// AddressSanitizer keeps one shadow byte per 8-byte granule, saying how many of its first
// bytes are readable. Poison may therefore start anywhere, but it must end on a granule
// boundary or at a granule whose later bytes are unreadable too. The guard is 8-aligned and
// 8 bytes long, so the poisoned stretch [InBuffer + InHeld, guard end) ends on a boundary and
// is covered byte for byte, the filler between the buffer and the guard included.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QB_POISON_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QB_POISON_HAS_ASAN 1
#endif

#if defined(QB_FUZZ_POISON) && defined(QB_POISON_HAS_ASAN)
#include <sanitizer/asan_interface.h>
#include <stdint.h>

constexpr int32_t InGuardSize = 8;

// Marks [buffer + fill, guardEnd) unreadable; a fill outside 0..capacity poisons nothing
// past the buffer's end, so a damaged count never unpoisons or poisons a neighbour.
inline void PoisonInputTail(const volatile uint8_t* buffer, int32_t fill, int32_t capacity,
                            const volatile uint8_t* guardEnd) {
  if (fill < 0) fill = 0;
  if (fill > capacity) fill = capacity;
  ASAN_POISON_MEMORY_REGION(buffer + fill, static_cast<size_t>(guardEnd - (buffer + fill)));
}

#define QB_INPUT_GUARD alignas(8) uint8_t InGuard[InGuardSize];
#define QB_UNPOISON_INPUT(e) ASAN_UNPOISON_MEMORY_REGION((e).Stream.InBuffer, sizeof (e).Stream.InBuffer)
#define QB_POISON_UNFILLED_INPUT(e) \
  PoisonInputTail((e).Stream.InBuffer, (e).Stream.InHeld, InBufferSize, (e).Stream.InGuard + InGuardSize)
#else
#define QB_INPUT_GUARD
#define QB_UNPOISON_INPUT(e) ((void)0)
#define QB_POISON_UNFILLED_INPUT(e) ((void)0)
#endif
