#pragma once
// Zipping lists of files below root folders into one archive, and the self-packed file
// (executable, zip and a fixed 87-byte trailer).
#include <cstdint>
#include <string>
#include <vector>

namespace quor {

class TProgressBar;

// RootDirs and Files have the same length; files of an empty root are stored under their file
// name and pass the exclusion test (name endings compared in upper case). A file that cannot be
// added fails the whole call (false, Error names it). An existing ZipFile is replaced.
bool CreateZipFromFileLists(const std::string& ZipFile, const std::vector<std::string>& RootDirs,
                            const std::vector<std::vector<std::string>>& Files, bool ShowError,
                            TProgressBar* ProgressBar, std::string& Error, bool UsePassword,
                            const std::vector<std::string>* Exclusions, const std::string& Password,
                            int* SystemError = nullptr);
// SystemError, where given, gets the system's error number of a failed call (0 when none).
bool CreateZipFromFileList(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                           bool ShowError, TProgressBar* ProgressBar, std::string& Error, bool UsePassword,
                           const std::vector<std::string>* Exclusions, const std::string& Password,
                           int* SystemError = nullptr);
bool CreateZipFromFileArray(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                            bool ShowError, bool UsePassword, const std::vector<std::string>* Exclusions);
bool CreateZipFromFiles(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                        bool ShowError, bool UsePassword);

// Size of the trailer behind the executable's and the zip's bytes.
inline constexpr int32_t SelfPackTrailerSize = 87;
// EntryCount -1 counts the zip's entries (0 when the zip cannot be opened).
bool CreateSelfPackedExe(const std::string& ExeFile, const std::string& ZipFile, const std::string& OutFile,
                         const std::string& Name, int32_t EntryCount);
bool CreateSelfPackedExeFromZip(const std::string& ExeFile, const std::string& ZipFile, const std::string& OutFile,
                                const std::string& Name);

}  // namespace quor
