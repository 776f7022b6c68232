// How every image reader words the place of a fault and the numbers in it.
#include "image/fault_place.h"

// Builds fragments of error text from plain numbers, with sectorPlace extending trackPlace so that
// both name a track alike.
std::string trackPlace(unsigned cylinder, unsigned head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

std::string sectorPlace(unsigned cylinder, unsigned head, unsigned sectorId) {
    return trackPlace(cylinder, head) + " sector " + std::to_string(sectorId);
}

std::string hexValue(unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The loop runs at least once, so zero still gives a digit: with two digits asked, 0 becomes
    // "0x00", while 0xCA6F keeps all four.
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(text.size()) < digits) {
        text.insert(text.begin(), '0');
    }
    return "0x" + text;
}

std::string bytesShort(std::size_t needed, std::size_t remaining) {
    return "needs " + std::to_string(needed) + " bytes but the file has only " +
           std::to_string(remaining) + " left";
}
