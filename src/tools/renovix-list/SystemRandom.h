// Random bytes from the operating system's random source, for list IVs.
#pragma once

#include <cstddef>

bool SystemRandomBytes(unsigned char* out, size_t size);
