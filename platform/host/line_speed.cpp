// The kernel's own termios2, kept apart from <termios.h>, whose struct of the
// same name it clashes with.
#include "platform/host/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setLineSpeed(int fd, uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}
