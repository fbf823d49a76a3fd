// The file name under which a download from the page (an export) is saved in the user's download folder.
#pragma once
#include <string>

namespace norvane {

// Cleaned file name for a download: no folders, no control characters or characters other systems refuse
// in names, no leading dots or spaces, at most 200 bytes of the end of the name (so the extension stays),
// valid UTF-8; never empty.
std::string clean_download_name(const std::string& suggested);

}  // namespace norvane
