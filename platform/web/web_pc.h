// The emulated PC the converter runs on in a web page: the page's keyboard
// and 80 x 25 text screen, images and DOS drives A to L as folders of the
// in-memory file system, and a run that ends by handing the page its report.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "emulated_pc/emulated_pc.h"
#include "emulated_pc/text_screen.h"
#include "platform/web/web_device.h"

class WebPc final : public EmulatedPc {
  public:
    WebPc();

    // Puts the image `name`, a file of the in-memory folder `folder`, in
    // diskette drive `drive`. A refused image leaves the drive empty;
    // `message` then names the file and says what is wrong.
    bool mount(DriveIndex drive, const std::string& folder, const std::string& name,
               std::string& message);

    // Puts the disk in the drive `driveChoice` (A, B, 0 to 3) on the flux
    // reader the page opened in diskette drive `drive`; false with `message`
    // when the choice is no drive or no reader answers.
    bool mountDevice(DriveIndex drive, const std::string& driveChoice, std::string& message);

    [[noreturn]] void terminate() override;

  private:
    std::optional<uint8_t> nextKey() override;
    void show(uint8_t character) override;
    void fileCompleted(const DosDrives::Completed& file) override;

    TextScreen screen_;
    std::unique_ptr<WebDevice> device_;  // the flux reader, when one was chosen
    std::string printedSinceKey_;        // in UTF-8, for the page to announce
};
