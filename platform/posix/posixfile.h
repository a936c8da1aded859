#pragma once

#include <string>

// Small file-system services of Linux that the core needs beyond std::filesystem.
namespace TolvPlatform {

// Creates the file only when no entry of that name exists (O_CREAT | O_EXCL), so two
// processes can never both claim one name. Returns false with errno in *error otherwise.
bool createNewFile(const std::string& path, int* error = nullptr);

// The temporary folder ($TMPDIR, else /tmp), always ending in '/'; empty when $TMPDIR is
// set to a path that is not an existing folder and /tmp is missing too.
std::string temporaryFolder();

}  // namespace TolvPlatform
