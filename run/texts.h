// Every text the conversion shows on the screen, each written once here.
#pragma once

#include <stdint.h>

extern const char SourceDrivePrompt[];
extern const char CatalogueMenu[];
extern const char DestinationDrivePrompt[];
extern const char ImproperChoiceMessage[];
extern const char GoodDiskOperationMessage[];
extern const char DiskErrorMessage[];

// The echoes that answer a key, as they stand before the first prompt: the
// key takes the place of the 'a' at its position.
extern const char DriveEcho[21];
extern const char CatalogueEcho[30];
inline constexpr uint8_t kDriveEchoKeyPosition = 17;
inline constexpr uint8_t kCatalogueEchoKeyPosition = 24;
