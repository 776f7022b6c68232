// Any baud rate on a serial line, standard or not (Linux's TCSETS2).
#pragma once

#include <cstdint>

// Sets both speeds of the line open on `fd` to `baud`; false when the
// driver refuses.
bool setLineSpeed(int fd, uint32_t baud);
