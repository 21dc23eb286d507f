// The vault: the program's per-user folder, where it keeps its settings files and the copies of the
// attachments the user opens. It is "velmor" in the user's configuration folder, or in the temporary folder
// when there is no configuration folder. It is made (with its parents) on every use; a failure to make it is
// ignored, and later file operations in it then fail on their own.
#pragma once

#include <filesystem>
#include <optional>

namespace velmor::util {

struct Vault {
  // The vault folder, created if missing. Never fails.
  static std::filesystem::path path_buf();

  // $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config, home being $HOME or the user's entry
  // in the password database; none when there is no home either.
  static std::optional<std::filesystem::path> config_folder();

  // $TMPDIR when set to an absolute path, else /tmp.
  static std::filesystem::path temp_folder();

  // The choice path_buf makes from the two folders. In the temporary folder, which other users can write
  // to, the vault is made private (0700) and a folder that is not a real directory owned by this user is not
  // used: the vault then moves to "velmor-<uid>", and as a last resort to a fresh folder of random name.
  static std::filesystem::path path_in(const std::optional<std::filesystem::path>& config_folder,
                                       const std::filesystem::path& temp_folder);
};

}  // namespace velmor::util
