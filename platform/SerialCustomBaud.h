#pragma once
#include <cstdint>

// Sets a baud rate that has no B constant (250000 for the ECG unit) through
// the Linux custom-rate interface (termios2 with BOTHER), keeping the rest of
// the line as it is. Returns 0, or the system's error code. Kept apart from
// SerialPort.cpp: the kernel's termios2 header clashes with <termios.h>.
int setCustomBaudRate(int fd, std::uint32_t baud);
