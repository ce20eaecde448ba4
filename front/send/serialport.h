// serialport.h - the serial port a GRBL controller sits behind: opened raw
// and held alone, given back with the modes it had.
//
//     SerialPort port;
//     if (std::optional<std::string> why = OpenSerialPort(port, "/dev/ttyUSB0", 115200)) ...
//     ...read and write port.fd, which never blocks...
//     CloseSerialPort(port);
#ifndef SERIALPORT_H
#define SERIALPORT_H

#include <termios.h>

#include <optional>
#include <string>

// A serial port held open, the modes it had before and the modes it runs in.
struct SerialPort {
    int fd = -1;
    std::string path;
    termios before{};
    termios ours{};
};

// Opens path as a serial port for a controller: raw, 8 data bits, no parity,
// one stop bit, at baud, without flow control, and held exclusively (no other
// program can open it meanwhile). Nothing when it is open; else why not, to
// follow the port's name in a message.
std::optional<std::string> OpenSerialPort(SerialPort& port, const std::string& path, int baud);

// Sets the port's modes again where another program changed them, as one
// that opens the port as root may, whom the exclusive hold does not keep
// out. Gives whether they were changed; errno when they cannot be set
// again, else 0.
int KeepPortModes(SerialPort& port, bool& changed);

// The other programs that have the port open, "minicom (pid 4242)", where
// the system tells; empty when it tells of none.
std::string ProgramsUsing(const SerialPort& port);

// Gives the port back with the modes it had, and closes it.
void CloseSerialPort(SerialPort& port);

#endif
