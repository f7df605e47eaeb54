// The module's configuration and its two folders.
//
// Every query reads the settings library anew (nothing is cached, so a
// changed setting takes effect at the next use) and never throws for a
// failed read: each falls back as documented below. The folder paths throw
// only when the product data folder cannot be found. Safe from any thread
// at once; the only state is which folders were seen (Known...FolderPath).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zel::utils {
class open_folder;
}

namespace zel::pendra::detail {

// The address of the bundled reference incident server, the default of
// "korvodef://config/Pendra/IncidenceServer".
inline constexpr wchar_t kDefaultIncidenceServer[] = L"127.0.0.1:8714";
inline constexpr int32_t kDefaultTimeoutMinutes = 360;

// scheme "://" host "/" section "/" name, cut off at the first empty part:
// an empty host gives "scheme://", an empty section "scheme://host/", an
// empty name "scheme://host/section/" (an empty scheme gives "").
std::wstring BuildSettingsKey(const std::wstring& scheme, const std::wstring& host,
                              const std::wstring& section, const std::wstring& name);

// "korvodef://config/Pendra/" followed by `name`.
std::wstring PendraConfigKey(const std::wstring& name);

// False when the "IncidenceServer" setting reads as the integer 0, or when
// "korvocfg://korvo5/Pendra/Enabled" reads as 0; true otherwise (also when
// a read fails).
bool IsPendraEnabled();

// False when IsPendraEnabled() is; otherwise false only when
// "korvocfg://korvo5/Common/AutoSandboxEnabled" reads as 0.
bool IsAutoSandboxEnabled();

// True exactly when the "IncidenceServer" setting reads as a nonzero integer.
bool IsIncidenceServerFlagSet();

// The "IncidenceServer" setting as text (default kDefaultIncidenceServer);
// empty when the read fails.
std::wstring IncidenceServer();

// The "FleetToken" setting: the token the back end wants from every
// endpoint of its fleet, sent with each result query; empty when it is not
// configured or the read fails. A secret: never logged.
std::wstring FleetToken();

// The "TimeoutMinutes" setting; kDefaultTimeoutMinutes when it is not
// configured or the read fails.
int32_t TimeoutMinutes();

// The "pendra" (entry files) and "submit" (submissions) folders directly
// under the product data folder. Each call creates the folder chain when
// the folder is missing, without checking that it worked: the file
// operation that follows reports the failure. Throws exceptions::error when
// the product data folder cannot be found.
std::wstring PendraFolderPath();
std::wstring SubmitFolderPath();

// The same folders, looked at on the disk only until this process has seen
// the folder at its current path: for the paths of entry files, which are
// read (no folder needed) or saved (a save makes a removed folder again),
// and for the submitter's launch, which starts nothing for a missing folder.
// Listings and request files use the functions above.
std::wstring KnownPendraFolderPath();
std::wstring KnownSubmitFolderPath();
// KnownPendraFolderPath's folder held open, for opening entry files by
// name; shared by the threads that use it and closed when the last lets it
// go after the folder changed.
std::shared_ptr<const utils::open_folder> KnownPendraFolder();

// The staging folder of the entry files, which saves and removals use;
// neither it nor the pendra folder is created. Throws as PendraFolderPath.
std::wstring PendraStagingFolderPath();
// The staging folder in which request files are written before they take
// their names; created by neither. Throws as SubmitFolderPath.
std::wstring SubmitStagingFolderPath();

}  // namespace zel::pendra::detail
