// The fixed texts the dialogue shows.
#pragma once

extern const char SourceDrivePrompt[];
extern const char DestinationDrivePrompt[];
extern const char ImproperChoiceMessage[];
