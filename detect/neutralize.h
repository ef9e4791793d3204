// The virus's copies in a file image: found by their landmarks and neutralised in place.
//
// A copy is known by three landmarks in this order: the text "uses windows" (marker 0), a routine
// prologue 55 8B EC after it, and the text "source\rtl\sys\sysconst" (marker 1) after that. The
// virus's routine is the last prologue before marker 1 (never the first one after marker 0); the
// call into it lies within 512 bytes after marker 1. Everything from "uses windows" up to the
// routine that holds the call is zeroed and the call becomes five NOPs; the search goes on behind
// the call, so every copy in the image goes. The searches are window searches over [start, end):
// the first occurrence forwards, the last prologue backwards, each stopping at its answer, so an
// image full of copies is neutralised in time linear in its size. Letters a-z match A-Z, as in the
// matcher. Nothing here reads or writes a file: the file check does.
#pragma once

#include <cstdint>

// Neutralises every copy of the virus in the image; true when the image changed.
bool NeutralizeInfection(uint8_t* buffer, int32_t size);

// Lowest p with start <= p and p + length <= end where the pattern occurs (case-folded), or -1.
int32_t FindFirstFrom(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern, int32_t length);
// Highest p with start <= p and p + 3 <= end where the routine prologue 55 8B EC occurs, or -1.
int32_t FindLastPrologue(int32_t start, int32_t end, const uint8_t* buffer);
